// Feeds arbitrary state reports (the page's "state" call, identity included) to a booted host.
// Whatever the page reports, the call is answered, the title stays valid text ending in the
// program's name, and a report never starts a save or changes the file on its own: the current
// file is only ever kept or dropped, never replaced by a path the page made up.

#include "support/fakes.h"

#include "text.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fakes::TestApp* t = [] {
        auto* app = new fakes::TestApp();
        app->state({{"identity", {{"serial", 1}, {"suggested", "Chair"}}}});
        return app;
    }();
    const std::string report(reinterpret_cast<const char*>(data), size);
    // A report the host cannot read (nested too deep, say) is still answered, as a failure.
    const bool readable = jsonx::parse(report).has_value();

    // Each report meets a host that holds a file for the page's document.
    const std::filesystem::path current = t->dir / "Chair.quenvale";
    fakes::record(*t).path = current;
    fakes::record(*t).serial = 1;
    fakes::record(*t).path_load.reset();
    const auto scripts = t->webview.scripts.size();
    t->app.page_message("{\"kind\":\"call\",\"id\":7,\"op\":\"state\",\"arg\":" + report + "}");

    const char* answer = readable ? "window.__quenvaleNativeReply(7, true, null)"
                                  : "window.__quenvaleNativeReply(7, ";
    bool answered = false;
    for (auto i = scripts; i < t->webview.scripts.size(); ++i)
        if (t->webview.scripts[i].starts_with(answer)) answered = true;
    if (!answered) __builtin_trap();
    const std::string title = t->window.title();
    if (text::lossy(title) != title || !title.ends_with("Quenvale")) __builtin_trap();
    if (t->app.session.saving()) __builtin_trap();
    if (fakes::record(*t).path && *fakes::record(*t).path != current) __builtin_trap();

    // Keep the fake's records from growing without bound over a long run.
    if (t->webview.scripts.size() > 10000) t->webview.scripts.clear();
    if (t->window.titles.size() > 10000) t->window.titles.clear();
    if (t->window.menu_log.size() > 10000) t->window.menu_log.clear();
    return 0;
}
