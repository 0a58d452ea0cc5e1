#pragma once
// The events of the one event loop. Platform callbacks never touch App: they post one of these.

#include <filesystem>
#include <string>
#include <variant>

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

} // namespace events

using UserEvent = std::variant<events::Page, events::Menu, events::DownloadStarted,
                               events::Downloaded, events::Quit, events::Drained>;

namespace events {

// The window's close button (or the window manager) asks to close; the window stays open.
struct CloseRequested {};
// A new document starts in the web view's main frame: the old page can no longer answer.
struct PageReset {};

} // namespace events

// Everything the loop handler is given: the window's close request, the start of a new main-frame
// document, and the user events posted through the proxy.
using LoopEvent = std::variant<events::CloseRequested, events::PageReset, UserEvent>;
