// Feeds arbitrary page messages to App, against fakes. Whatever the page posts, the host must not
// crash, hang or leave a host call unanswered.

#include "support/fakes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fakes::TestApp* t = new fakes::TestApp();
    std::string text(reinterpret_cast<const char*>(data), size);

    const auto scripts_before = t->webview.scripts.size();
    const bool was_call = text.find("\"call\"") != std::string::npos;
    t->app.page_message(text);

    bool replied = false;
    for (auto i = scripts_before; i < t->webview.scripts.size(); ++i)
        if (t->webview.scripts[i].starts_with("window.__quenvaleNativeReply(")) replied = true;

    // A well-formed host call is always answered.
    auto parsed = jsonx::parse(text);
    if (parsed && parsed->is_object() && jsonx::text(*parsed, "kind") == "call" && was_call) {
        auto op = jsonx::text(*parsed, "op");
        // A save answers only when its conversation ends; every other op answers at once.
        if (op != "save" && !replied) __builtin_trap();
    }
    // So is a call the host cannot read, once it begins as the page's bridge writes one.
    constexpr std::string_view head = "{\"kind\":\"call\",\"id\":";
    if (!parsed && text.starts_with(head)) {
        std::size_t end = head.size();
        while (end < text.size() && end < head.size() + 19 && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > head.size() && end < text.size() && text[end] == ',' && !replied)
            __builtin_trap();
    }

    // Keep the fake's record from growing without bound over a long run.
    if (t->webview.scripts.size() > 10000) t->webview.scripts.clear();
    if (t->dialogs.messages.size() > 10000) t->dialogs.messages.clear();
    return 0;
}
