#pragma once
// Start-up: from the command line to the running event loop.

#include "platform/platform.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace startup {

// The document named on the command line: the first argument after the program's own path that
// is neither an option ("--…") nor an option's value and ends in ".quenvale" (any case).
std::optional<std::filesystem::path> document_argument(const std::vector<std::string>& args);

// The start-up failure dialog: a warning with Yes/No; Yes opens the engine's download page.
void need_help(platform::Dialogs& dialogs, const std::string& message);

// The web view's user-data folder.
std::filesystem::path webview_data_dir();

// Runs the program on a backend; returns the exit status.
int run(platform::Backend& backend, const std::vector<std::string>& args);

} // namespace startup
