#pragma once
// Choosing items of the host's native menu bar as a person at the keyboard would: the title's
// mnemonic opens a menu, the arrow keys walk to the item and Return chooses it. The walk is
// worked out from the bar the host logged when it built it and the enabled states it applied
// since, because GTK's keyboard navigation passes over separators and disabled items.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace e2e {

inline bool menu_call(const json& entry, const std::string& call) {
    return is(entry, "menu") && entry.value("call", "") == call;
}

// The newest bar the host built, as a reverse iterator into the log (rend() when none was).
inline auto newest_build(const std::vector<json>& log) {
    return std::find_if(log.rbegin(), log.rend(), [](const json& e) { return is(e, "menu-bar"); });
}

// The tree of the bar built last, once the host has attached it and applied the page's states.
inline json attached_bar(Host& host) {
    std::vector<json> log;
    host.wait_until(
        [&](const std::vector<json>& entries) {
            log = entries;
            auto built = newest_build(entries);
            return built != entries.rend() &&
                   std::any_of(entries.rbegin(), built,
                               [](const json& e) { return menu_call(e, "attach"); });
        },
        "an attached menu bar");
    auto built = newest_build(log);
    return built == log.rend() ? json::object() : (*built)["tree"];
}

// Where the web view lies in the window, [x, y, width, height], once it has moved down below the
// attached bar. GTK lays the window out again a moment after the bar is attached, and on a busy
// machine a click can come first; a click aimed at a window point lands on the page point under
// it only once the view has settled, and the two clicks of a double-click then meet one point.
inline json placed_below_bar(Host& host) {
    attached_bar(host);
    json rect = nullptr;
    host.wait_until(
        [&](const std::vector<json>& log) {
            auto attached = std::find_if(log.rbegin(), log.rend(),
                                         [](const json& e) { return menu_call(e, "attach"); });
            auto placed = std::find_if(log.rbegin(), attached,
                                       [](const json& e) { return is(e, "webview-place"); });
            if (placed == attached) return false;
            rect = (*placed)["rect"];
            return rect.is_array() && rect.size() == 4 && rect[1].get<int>() > 0;
        },
        "the web view placed below the menu bar");
    return rect;
}

inline std::vector<std::string> labels(const json& menu) {
    std::vector<std::string> out;
    for (const json& child : menu.value("children", json::array()))
        out.push_back(child.value("kind", "") == "separator" ? "-" : child.value("label", ""));
    return out;
}

// The child of `menu` with this label; null when there is none.
inline json child(const json& menu, const std::string& label) {
    for (const json& c : menu.value("children", json::array()))
        if (c.value("label", "") == label) return c;
    return nullptr;
}

// The node at a path of labels from the bar; null when the path leads nowhere.
inline json node_at(const json& bar, const std::vector<std::string>& path) {
    json node = bar;
    for (const std::string& label : path) {
        node = child(node, label);
        if (node.is_null()) return nullptr;
    }
    return node;
}

// An item's `field` now: as built (a new bar's items are made with the states the page last
// reported), then as the host last set it with `call` after the build.
inline bool state_now(const std::vector<json>& log, const json& node, const char* field,
                      const char* call) {
    bool value = node.value(field, false);
    const std::string id = node.value("id", "");
    if (id.empty()) return value;
    for (auto it = newest_build(log).base(); it != log.end(); ++it)
        if (menu_call(*it, call) && it->value("id", "") == id) value = it->value("value", value);
    return value;
}

inline bool enabled_now(const std::vector<json>& log, const json& node) {
    return state_now(log, node, "enabled", "set_enabled");
}

inline bool checked_now(const std::vector<json>& log, const json& node) {
    return state_now(log, node, "checked", "set_checked");
}

// Whether the item at `path` is enabled now in the newest bar of the log. The bar is built anew
// whenever what it lists changes (a file joining the recent list), and its items then get new
// ids, so an item read from an earlier bar says nothing about the bar in the window.
inline bool enabled_in_newest_bar(const std::vector<json>& log,
                                  const std::vector<std::string>& path) {
    auto built = newest_build(log);
    if (built == log.rend()) return false;
    const json node = node_at((*built)["tree"], path);
    return node.is_object() && enabled_now(log, node);
}

// The letter after the first single "&" of a title, lower-cased.
inline char mnemonic(const std::string& title) {
    for (std::size_t i = 0; i + 1 < title.size(); ++i) {
        if (title[i] != '&') continue;
        if (title[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::tolower(static_cast<unsigned char>(title[i + 1])));
    }
    return 0;
}

// The first entry after the first `mark` entries of the log that satisfies `match`, waiting for
// it; an empty object (and a failed test) when none comes in time.
inline json first_after(Host& host, std::size_t mark, const std::function<bool(const json&)>& match,
                        const std::string& what) {
    json found = nullptr;
    host.wait_until(
        [&](const std::vector<json>& log) {
            for (std::size_t i = mark; i < log.size(); ++i) {
                if (match(log[i])) {
                    found = log[i];
                    return true;
                }
            }
            return false;
        },
        what);
    return found.is_null() ? json::object() : found;
}

// Chooses the item at `path` (a menu title, any submenus, the item's label) with real key
// presses and waits until the host reports that item's id as chosen. `nth` picks among menus of
// the same title (the page's Help and the host's), counting from 0. Gives the id; empty when
// the path names no enabled item or the choice did not arrive.
inline std::string choose(Host& host, const std::vector<std::string>& path, std::size_t nth = 0) {
    const json bar = attached_bar(host);
    const std::vector<json> log = host.entries();
    const json menus = bar.value("children", json::array());
    std::vector<std::string> keys;

    // The top-level menu: its mnemonic when no other title shares it, else from File onwards.
    std::size_t top = 0;
    for (std::size_t seen = 0; top < menus.size(); ++top)
        if (menus[top].value("label", "") == path.at(0) && seen++ == nth) break;
    if (top == menus.size()) {
        ADD_FAILURE() << "no menu " << path[0] << " on the bar";
        return {};
    }
    const char letter = mnemonic(path[0]);
    const auto sharing = std::count_if(menus.begin(), menus.end(), [&](const json& m) {
        return mnemonic(m.value("label", "")) == letter;
    });
    if (letter && sharing == 1) {
        keys.push_back(std::string("alt+") + letter);
    } else {
        keys.push_back(std::string("alt+") + mnemonic(menus[0].value("label", "")));
        for (std::size_t i = 0; i < top; ++i)
            keys.push_back("Right");
    }

    // Inside each menu the first selectable item is selected when it opens.
    json menu = menus[top];
    json item;
    for (std::size_t depth = 1; depth < path.size(); ++depth) {
        if (depth > 1) keys.push_back("Right");
        int downs = 0;
        item = nullptr;
        for (const json& c : menu.value("children", json::array())) {
            if (c.value("label", "") == path[depth]) {
                item = c;
                break;
            }
            if (c.value("kind", "") != "separator" && enabled_now(log, c)) ++downs;
        }
        if (item.is_null() || !enabled_now(log, item)) {
            ADD_FAILURE() << "no enabled item " << path[depth] << " in " << menu.value("label", "");
            return {};
        }
        for (int i = 0; i < downs; ++i)
            keys.push_back("Down");
        menu = item;
    }
    keys.push_back("Return");

    const std::string id = item.value("id", "");
    const std::size_t mark = host.entries().size();
    host.keys(keys);
    json chosen = first_after(
        host, mark, [](const json& e) { return is(e, "menu-chosen"); },
        "the choice of " + path.back());
    EXPECT_EQ(chosen.value("id", ""), id) << "the keys chose another item than " << path.back();
    return chosen.value("id", "");
}

} // namespace e2e
