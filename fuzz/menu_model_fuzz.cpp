// Feeds arbitrary answers to the host's menu request through the page's reply channel. Every
// answer ends the request, readable or not. Whatever the page's model holds, the bar that comes
// out must be consistent: every registered item has one
// id that no other item shares, every id has its action and every action its item, and every page
// item the host keeps a handle to is in the bar.

#include "support/fakes.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace {

void collect(const platform::MenuNode& node, std::multiset<std::string>& ids) {
    if (!node.id.empty()) ids.insert(node.id);
    for (const auto& child : node.children)
        collect(child, ids);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fakes::TestApp* t = [] {
        auto* app = new fakes::TestApp();
        app->app.page.boot();
        return app;
    }();
    // Any text at all: an answer the host cannot read (not JSON, nested too deep, not valid
    // Unicode) must still end its conversation.
    const std::string answer(reinterpret_cast<const char*>(data), size);

    t->app.refresh_menus_now();
    const std::uint64_t n = t->app.conversations.last();
    t->app.page_message("{\"kind\":\"hostReply\",\"id\":" + std::to_string(n) +
                        ",\"ok\":true,\"v\":" + answer + "}");
    if (t->app.conversations.waiting(n))
        __builtin_trap(); // the answer did not reach its continuation

    const Menus& menus = t->app.menus;
    if (auto* bar = dynamic_cast<const fakes::MenuBar*>(menus.bar.get())) {
        std::multiset<std::string> ids;
        collect(bar->tree, ids);
        std::set<std::string> unique(ids.begin(), ids.end());
        if (unique.size() != ids.size()) __builtin_trap();
        std::set<std::string> actions;
        for (const auto& [id, action] : menus.actions)
            actions.insert(id);
        if (actions != unique) __builtin_trap();
        for (const auto& [command, items] : menus.items)
            for (const Item& item : items)
                if (!unique.count(item.handle)) __builtin_trap();
    }

    // Keep the fake's records from growing without bound over a long run.
    if (t->webview.scripts.size() > 10000) t->webview.scripts.clear();
    if (t->window.menu_log.size() > 10000) t->window.menu_log.clear();
    if (t->window.titles.size() > 10000) t->window.titles.clear();
    return 0;
}
