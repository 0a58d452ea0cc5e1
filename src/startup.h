#pragma once
// Start-up: from the command line to the running event loop.

#include "look.h"
#include "platform/platform.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace documents {
class Shared;
}

namespace startup {

// The document named on the command line: the first argument after the program's own path that
// is neither an option ("--…") nor an option's value and ends in ".quenvale" (any case). A
// "file:" address counts as the path it names, as desktops hand documents over that way. A path
// that names a device or a pipe rather than a place on a file system is never the document.
std::optional<std::filesystem::path> document_argument(const std::vector<std::string>& args);

// What a command line asks the program to open.
struct Request {
    std::optional<std::filesystem::path> document;
    // Without a document: the arguments that name something the program cannot open, as given.
    std::vector<std::string> unopenable;
    // With a document: the other arguments, which are not opened, as given.
    std::vector<std::string> passed_over = {};
};
Request read_command_line(const std::vector<std::string>& args);

// What the program says on standard error about a command line: the arguments it passes over
// and those it cannot open, a line each; empty when it opens all it was given.
std::string command_line_notes(const Request& request);

// The text that answers --help or --version, printed instead of starting; none otherwise.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args,
                                               const std::string& version);

// The local path a "file:" address names (`locations::from_address_path`: on Windows only a
// drive's, file:///C:/…); none for any other address, for one on another computer, and for one
// whose escapes would hide a separator or a NUL.
std::optional<std::filesystem::path> file_uri_path(const std::string& uri);

// The alert for an argument the program cannot open: its title and its text.
std::pair<std::string, std::string> unopenable_alert(const std::string& argument);

// The start-up failure dialog: a warning with Yes/No where the desktop has a page to get the
// web engine from (Yes opens it), with OK alone where the text says what to do.
void need_help(platform::Dialogs& dialogs, const std::string& message);

// The web view's user-data folder.
std::filesystem::path webview_data_dir();

// The web view's settings and callbacks, as start-up gives them to the engine: the page and its
// bridge, the app protocol over `root` and `shared`, and callbacks that reach the application only
// through `proxy` (messages from the page's own origin, download notifications).
platform::WebViewConfig webview_config(const std::filesystem::path& root,
                                       const std::string& version, const Look& look,
                                       std::shared_ptr<documents::Shared> shared,
                                       std::shared_ptr<platform::Proxy> proxy,
                                       platform::Dialogs& dialogs);

// Runs the program on a backend; returns the exit status.
int run(platform::Backend& backend, const std::vector<std::string>& args);

} // namespace startup
