// Turning the decoded PNG bytes into the bitmap the shell asked for, with the Windows Imaging
// Component.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

namespace thumbs {

// Decodes the PNG, scales it by the size rule for `cx` and returns a top-down 32-bit
// premultiplied BGRA DIB section in `bitmap`, which the caller then owns. On failure `bitmap`
// is left untouched and nothing is leaked.
[[nodiscard]] HRESULT draw_picture(std::span<const std::uint8_t> png, UINT cx,
                                   HBITMAP* bitmap) noexcept;

} // namespace thumbs
