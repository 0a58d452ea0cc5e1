#pragma once
// What the users of each desktop expect of a program's menus and keys: the wording of a few menu
// items, the accelerators shown on them, and the chords that close the window; and where the web
// engine comes from, as the start-up questions say when it is missing or cannot make the page. The build links
// the one file of the platform it builds for (conventions/linux.cpp or conventions/windows.cpp);
// everything else reads the desktop's conventions from here.

#include <span>
#include <string_view>
#include <utility>

namespace conventions {

struct Desktop {
    // The File menu's last item, which ends the program through the close request.
    std::string_view quit_label;
    std::string_view quit_accel; // empty: none shown
    // The accelerator shown on Edit › Redo.
    std::string_view redo_accel;
    // Chords caught while the page has the keyboard, beyond the host's own table: chord text and
    // command name, as in that table.
    std::span<const std::pair<std::string_view, std::string_view>> chords;
    // The start-up texts when the web engine is missing and when it cannot make the page ("{}"
    // stands for the engine's error), and the page that answering Yes opens; without a page the
    // texts only say what to do, with an OK button.
    std::string_view engine_missing;
    std::string_view engine_broken;
    std::string_view engine_page;
};

// The conventions of the desktop this program is built for.
const Desktop& desktop();

} // namespace conventions
