#pragma once
// The events of the one event loop. Platform callbacks never touch App: they post one of these.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Text that may live in a buffer of someone else's (an engine's message): the bytes stay valid
// for as long as any copy of this object lives, and copies share them instead of copying them.
class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string text) // NOLINT: a string of its own is the common case
        : owner_(std::make_shared<const std::string>(std::move(text))),
          view_(*static_cast<const std::string*>(owner_.get())) {}
    SharedText(const char* text) : SharedText(std::string(text)) {} // NOLINT: as above
    // Bytes kept alive by `owner`; `readable_after` more bytes past their end may be read (their
    // values are no part of the text), which lets a reader that loads in blocks read the text
    // where it is instead of a padded copy of it.
    SharedText(std::string_view bytes, std::shared_ptr<const void> owner,
               std::size_t readable_after = 0)
        : owner_(std::move(owner)), view_(bytes), readable_after_(readable_after) {}

    std::string_view view() const { return view_; }
    // The `count` bytes from `offset` on, kept alive by the same owner; the bytes past them stay
    // readable.
    SharedText part(std::size_t offset, std::size_t count) const {
        SharedText rest = *this;
        rest.view_ = view_.substr(offset, count);
        rest.readable_after_ += view_.size() - offset - rest.view_.size();
        return rest;
    }
    std::size_t readable_after() const { return readable_after_; }
    operator std::string_view() const { return view_; } // NOLINT: reads as the text it holds
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view_ == b; }

  private:
    std::shared_ptr<const void> owner_;
    std::string_view view_;
    std::size_t readable_after_ = 0;
};

namespace events {

// One message text exactly as the page posted it (page origin only).
struct Page {
    SharedText text;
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

// A conversation the page will not answer: its script failed in the page, or its bound passed.
struct Unanswered {
    std::uint64_t conversation = 0;
};

// One of the web engine's processes failed, and what became of the page.
struct EngineFailed {
    enum class What {
        page_reloaded, // the page's process ended or stopped answering: the page was loaded again
        engine_restarted, // the engine itself ended: it was started again, with the page
        engine_lost,      // the engine ended and could not be started again, for `error`
    };
    What what = What::page_reloaded;
    std::string error;
};

} // namespace events

using UserEvent = std::variant<events::Page, events::Menu, events::DownloadStarted,
                               events::Downloaded, events::Quit, events::Drained,
                               events::DownloadEnded, events::Unanswered, events::EngineFailed>;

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
