// The two COM classes of the DLL: the class object and the thumbnail object.
#pragma once

#include <windows.h>

namespace thumbs {

// Creates a class object for the thumbnail class and queries it for `iid`.
[[nodiscard]] HRESULT create_factory(REFIID iid, void** out) noexcept;

} // namespace thumbs
