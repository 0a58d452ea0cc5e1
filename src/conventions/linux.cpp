// Linux: the wording and keys GNOME's programs share, which users of every Linux desktop know.
// The program has one window, so closing it (Ctrl+W) and quitting (Ctrl+Q) are the same close
// request, with the usual question about unsaved changes.

#include "conventions.h"

#include <array>

namespace conventions {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> linux_chords{{
    {"Ctrl+Q", "quit"},
    {"Ctrl+W", "quit"},
}};

} // namespace

const Desktop& desktop() {
    static const Desktop linux_desktop{
        .quit_label = "&Quit",
        .quit_accel = "Ctrl+Q",
        // Ctrl+Y works as well (the page takes both); the menu shows the desktop's own chord.
        .redo_accel = "Ctrl+Shift+Z",
        .chords = linux_chords,
    };
    return linux_desktop;
}

} // namespace conventions
