#pragma once
// A large page message as the web process hands it over: a memory file it wrote once and sealed.

#include "events.h"

#include <cstdint>
#include <optional>

namespace platform::gtk {

// The first `size` bytes of the memory file `fd`, mapped read-only and unmapped when the last
// copy of the text goes; at least a page past the text may be read (`readable_after`). None when
// the file is not sealed against being written, shrunk or grown (the web process runs the page's
// scripts: a file it could still cut would fault this process while the text is read, one it could
// still write would change under the reader), or holds fewer bytes than `size`, or cannot be
// mapped. The descriptor stays the caller's.
std::optional<SharedText> sealed_text(int fd, std::uint64_t size);

} // namespace platform::gtk
