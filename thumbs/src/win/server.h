// What the DLL's entry points and its COM classes share: the class id they serve and the two
// process-wide counters that decide whether the DLL may be unloaded.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace thumbs::server {

// {5C3E1F0A-7B2D-4D61-9A8E-3F6B2C9D0E41}
inline constexpr CLSID thumb_class = {
    0x5C3E1F0A, 0x7B2D, 0x4D61, {0x9A, 0x8E, 0x3F, 0x6B, 0x2C, 0x9D, 0x0E, 0x41}};

// Thumb objects alive, and locks taken through IClassFactory::LockServer.
inline std::atomic<std::int32_t> live_objects{0};
inline std::atomic<std::int32_t> server_locks{0};

} // namespace thumbs::server
