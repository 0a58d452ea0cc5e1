// Dark menus. Windows has no published call that themes a process's native menus; uxtheme.dll
// exports two unnamed functions that do it, bound by ordinal: 135 sets the process's preferred
// mode (2 forces dark, 3 forces light) and 136 makes menus that already exist take it. Systems
// without them (older Windows, Wine) keep the default menus.

#include "win32.h"

namespace platform::win32 {

namespace {
constexpr WORD preferred_mode_ordinal = 135;
constexpr WORD flush_menus_ordinal = 136;
constexpr int force_dark = 2;
constexpr int force_light = 3;
} // namespace

bool apply_menu_mode(HMODULE uxtheme, bool dark) {
    if (!uxtheme) return false;
    using PreferredMode = int(WINAPI*)(int);
    using FlushMenus = void(WINAPI*)();
    auto preferred = reinterpret_cast<PreferredMode>(reinterpret_cast<void*>(
        ::GetProcAddress(uxtheme, MAKEINTRESOURCEA(preferred_mode_ordinal))));
    auto flush = reinterpret_cast<FlushMenus>(
        reinterpret_cast<void*>(::GetProcAddress(uxtheme, MAKEINTRESOURCEA(flush_menus_ordinal))));
    if (!preferred || !flush) return false;
    // The previous mode it returns is of no use here.
    (void)preferred(dark ? force_dark : force_light);
    flush();
    return true;
}

} // namespace platform::win32
