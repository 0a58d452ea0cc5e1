// The test host: the real program on the real GTK backend, with the human replaced. Dialogs are
// answered from a script the test gives, and everything the test needs to observe (messages with
// their frame address, scripts evaluated, navigation decisions, dialogs, loop events, the exit
// status) is written as JSON lines to a log file. Not part of the product.
//
//   quenvale-e2e-host --log FILE --root DIR --webext DIR [--answers FILE] [program arguments…]
//
// DIR/app is served as the app folder; the answers file holds one JSON object per line, such as
// {"message": "Save"}, {"message": null}, {"save": "/tmp/x.quenvale"} or {"open": null}, taken in
// order for each kind of dialog. A dialog without a scripted answer is cancelled.
//
// SIGUSR2 asks the window to close as a window manager or a compositor does (GTK's close request,
// the same delete event), for displays where no tool can send one: a Wayland compositor lets no
// client close another's window.

#include "recording.h"

#include "backend.h"
#include "parts.h"
#include "startup.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <glib-unix.h>

namespace {

std::optional<std::string> option(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto log_path = option(args, "--log");
    auto root = option(args, "--root");
    auto webext = option(args, "--webext");
    if (!log_path || !root || !webext) {
        std::cerr
            << "usage: quenvale-e2e-host --log FILE --root DIR --webext DIR [--answers FILE]\n";
        return 2;
    }
    e2e::Log log(*log_path);
    if (option(args, "--traffic") == "off") log.traffic = false;
    e2e::Answers answers;
    if (auto file = option(args, "--answers")) {
        if (!answers.load(*file)) {
            std::cerr << "quenvale-e2e-host: cannot read the answers in " << *file << "\n";
            return 2;
        }
    }

    // The app folder lies beside the program's path; the test's folder stands in for it.
    e2e::RootedSystem system(std::filesystem::path(*root) / "quenvale");
    platform::ScopedSystem scoped(system);

    platform::gtk::Backend real({.extension_dir = *webext});
    e2e::RecordingBackend backend(real, log, answers);
    g_unix_signal_add(
        SIGUSR2,
        [](gpointer) -> gboolean {
            if (GtkWindow* window = platform::gtk::main_window()) gtk_window_close(window);
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    int status = startup::run(backend, args);
    log.write({{"what", "exit"}, {"status", status}});
    return status;
}
