#pragma once
// The events of the one event loop. Platform callbacks never touch App: they post one of these.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace events {

// One message text exactly as the page posted it (page origin only).
struct Page {
    std::string text;
};
// The id of a chosen native menu item.
struct Menu {
    std::string id;
};
// A download began, whether it was allowed or refused.
struct DownloadStarted {};
// A download finished successfully at this path.
struct Downloaded {
    std::filesystem::path path;
};
// The update library asks the application to close.
struct Quit {};
// The web view refused scripts while too many waited for the web process, and now has room again.
struct Drained {};
// A download ended, whichever way: the page hears of it, so it can say so. `cancelled` is set for
// a download the host refused (the user cancelled its Save dialog).
struct DownloadEnded {
    std::string name;
    bool ok = false;
    bool cancelled = false;
};

} // namespace events

using UserEvent = std::variant<events::Page, events::Menu, events::DownloadStarted,
                               events::Downloaded, events::Quit, events::Drained,
                               events::DownloadEnded>;

namespace events {

// The window's close button (or the window manager) asks to close; the window stays open.
struct CloseRequested {};
// A new document starts in the web view's main frame: the old page can no longer answer.
struct PageReset {};
// The program was started again while this one runs: that start's arguments (its program path
// first, as on any command line) and the folder it was started in, which its relative paths
// name files in.
struct CommandLine {
    std::vector<std::string> args;
    std::filesystem::path folder;
};
// Files dropped on the window, in the order the drag gave them.
struct Dropped {
    std::vector<std::filesystem::path> paths;
};
// The desktop's colour-scheme preference, once when the program starts following it and again
// whenever the user changes it.
struct DesktopScheme {
    bool dark = false;
};

} // namespace events

// Everything the loop handler is given: the window's close request, the start of a new main-frame
// document, the user events posted through the proxy, and what the desktop hands the program
// (another start's command line, a drop, the colour scheme).
using LoopEvent = std::variant<events::CloseRequested, events::PageReset, UserEvent,
                               events::CommandLine, events::Dropped, events::DesktopScheme>;
