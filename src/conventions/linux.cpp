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
        // The engine is one of the system's packages (the program's package depends on it), and
        // so is the web-process extension the program installs beside itself: the system's
        // package manager mends both. There is no page to download from.
        .engine_missing = "Quenvale runs in the WebKitGTK web engine, which this computer "
                          "doesn't have.\n\nInstall the package libwebkit2gtk-4.1-0 with your "
                          "system's package manager, then open Quenvale again.",
        .engine_broken = "Quenvale couldn't start its page in WebKitGTK ({}).\n\nReinstalling "
                         "Quenvale and the package libwebkit2gtk-4.1-0 with your system's "
                         "package manager usually fixes this.",
        .engine_page = "",
    };
    return linux_desktop;
}

} // namespace conventions
