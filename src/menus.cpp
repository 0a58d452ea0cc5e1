// The native menu bar: asking the page for its model, laying out the bar from the host's own
// frame and the page's menus, and keeping the page's enabled and checked states on the items.

#include "menus.h"
#include "app.h"
#include "conventions.h"
#include "menu_layout.h"
#include "text.h"
#include "updates.h"
#include "vesker.h"

#include <utility>

namespace {

using Node = platform::MenuNode;
using Kind = platform::MenuNode::Kind;

// The page's menus by title, each a list of sections. The sections point into the model, which
// outlives the build; sections that are not arrays count as empty ones.
using Sections = std::vector<const json*>;
using Titles = std::map<std::string, Sections>;

const json& empty_section() {
    static const json none = json::array();
    return none;
}

Titles read_titles(const json& model) {
    Titles titles;
    const json* menus = jsonx::member(model, "menus");
    if (!menus || !menus->is_array()) return titles;
    for (const json& menu : *menus) {
        auto title = jsonx::text(menu, "title");
        const json* sections = jsonx::member(menu, "sections");
        if (!title || !sections || !sections->is_array()) continue;
        Sections list;
        for (const json& section : *sections)
            list.push_back(section.is_array() ? &section : &empty_section());
        titles[*title] = std::move(list); // a later menu with the same title wins
    }
    return titles;
}

std::vector<std::string> text_elements(const json& model, std::string_view key) {
    std::vector<std::string> out;
    const json* list = jsonx::member(model, key);
    if (!list || !list->is_array()) return out;
    for (const json& element : *list)
        if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
}

std::string label_of(const json& item, const std::string& command) {
    return jsonx::text(item, "label").value_or(command);
}

// Labels that come from the page or from file names must show literally: a single "&" would
// otherwise underline the next letter and vanish.
std::string literal(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (char c : label) {
        out.push_back(c);
        if (c == '&') out.push_back('&');
    }
    return out;
}

// The page commands that the keyboard chords also reach carry the chord as their accelerator,
// so the menu shows what works while the page has the keyboard.
std::string page_accel(const std::string& command) {
    if (command == "New") return "Ctrl+N";
    if (command == "Save") return "Ctrl+Shift+E";
    if (command == "VeskerApp") return "Ctrl+Shift+R";
    return {};
}

Node make(Kind kind, std::string label = {}, std::string id = {}, std::string accel = {}) {
    Node node;
    node.kind = kind;
    node.label = std::move(label);
    node.id = std::move(id);
    node.accel = std::move(accel);
    return node;
}

Node separator() {
    return make(Kind::separator);
}

Node submenu(std::string label) {
    return make(Kind::submenu, std::move(label));
}

// One build of the bar: the item counter, the registered actions and the page items made so far.
class Builder {
  public:
    // The states the page last reported: each page item is made with them, so that a bar is
    // never shown, even for a moment, with items that do not yet say what the page said.
    Builder(const std::map<std::string, bool>& enabled, const std::map<std::string, bool>& checked)
        : enabled_(enabled), checked_(checked) {}

    // A fixed host item with its action.
    Node host(std::string label, Action action, std::string accel = {}) {
        return make(Kind::plain, std::move(label), enter(std::move(action)), std::move(accel));
    }

    // An item for a page command. Whether it is a check item is settled here, by the checked
    // states known when the build began; a command that gains a checked state later stays plain
    // until the next build.
    Node page(const std::string& command, std::string_view label) {
        Node node =
            make(Kind::plain, literal(label), enter(actions::Run{command}), page_accel(command));
        Item item{Item::Kind::plain, node.id};
        if (auto e = enabled_.find(command); e != enabled_.end()) node.enabled = e->second;
        if (auto c = checked_.find(command); c != checked_.end()) {
            node.kind = Kind::check;
            node.checked = c->second;
            item.kind = Item::Kind::check;
        }
        items_[command].push_back(std::move(item));
        return node;
    }

    // Appends the non-empty sections of a page menu, a separator between consecutive ones.
    void page_sections(Node& menu, const Sections& sections) {
        bool first = true;
        for (const json* section : sections) {
            if (section->empty()) continue;
            if (!first) menu.children.push_back(separator());
            first = false;
            for (const json& item : *section) {
                std::string command = jsonx::text(item, "cmd").value_or("");
                menu.children.push_back(page(command, label_of(item, command)));
            }
        }
    }

    std::map<std::string, Action> take_actions() { return std::move(actions_); }
    std::map<std::string, std::vector<Item>> take_items() { return std::move(items_); }

  private:
    std::string enter(Action action) {
        std::string id = "m" + std::to_string(++counter_);
        actions_.emplace(id, std::move(action));
        return id;
    }

    const std::map<std::string, bool>& enabled_;
    const std::map<std::string, bool>& checked_;
    unsigned counter_ = 0;
    std::map<std::string, Action> actions_;
    std::map<std::string, std::vector<Item>> items_;
};

Node file_menu(Builder& b, const Sections& sections, bool companion,
               const std::vector<std::filesystem::path>& recent, bool filed) {
    // The page's File items that the host shows: those with a command, except "Open" (the host's
    // own dialog takes its place) and "VeskerApp" while the companion is not installed.
    std::vector<std::vector<std::pair<std::string, std::string>>> kept;
    bool has_new = false;
    for (const json* section : sections) {
        auto& list = kept.emplace_back();
        for (const json& item : *section) {
            auto command = jsonx::text(item, "cmd");
            if (!command || *command == "Open") continue;
            if (*command == "VeskerApp" && !companion) continue;
            if (*command == "New") {
                has_new = true;
                continue;
            }
            list.emplace_back(*command, label_of(item, *command));
        }
    }

    Node menu = submenu("&File");
    if (has_new) menu.children.push_back(b.page("New", "New"));
    menu.children.push_back(b.host("&Open…", actions::Open{}, "Ctrl+O"));
    Node recents = submenu("Open &Recent");
    for (std::size_t i = 0; i < recent.size(); ++i)
        recents.children.push_back(
            b.host(literal(text::stem(text::file_name(recent[i]))), actions::Recent{i}));
    if (recent.empty()) {
        Node none = make(Kind::plain, "No recent documents");
        none.enabled = false;
        recents.children.push_back(std::move(none));
    }
    menu.children.push_back(std::move(recents));
    menu.children.push_back(b.host("&Import…", actions::Import{}, "Ctrl+Shift+I"));
    menu.children.push_back(separator());
    menu.children.push_back(b.host("&Save", actions::Save{}, "Ctrl+S"));
    menu.children.push_back(b.host("Save &As…", actions::SaveAs{}, "Ctrl+Shift+S"));
    // A scene that was never saved has nothing to go back to.
    Node revert = b.host("Re&vert to Saved", actions::Revert{});
    revert.enabled = filed;
    menu.children.push_back(std::move(revert));
    for (auto& list : kept) {
        if (list.empty()) continue;
        menu.children.push_back(separator());
        for (auto& [command, label] : list)
            menu.children.push_back(b.page(command, label));
    }
    menu.children.push_back(separator());
    const auto& desktop = conventions::desktop();
    menu.children.push_back(
        b.host(std::string(desktop.quit_label), actions::Exit{}, std::string(desktop.quit_accel)));
    return menu;
}

bool holds_command(const Sections& sections, std::string_view command) {
    for (const json* section : sections)
        for (const json& item : *section)
            if (jsonx::text(item, "cmd") == command) return true;
    return false;
}

Node edit_menu(Builder& b, const Titles& titles) {
    static const Sections none;
    auto edit = titles.find("Edit");
    const auto& sections = edit == titles.end() ? none : edit->second;

    Node menu = submenu("&Edit");
    menu.children.push_back(b.host("&Undo", actions::Undo{}, "Ctrl+Z"));
    menu.children.push_back(
        b.host("&Redo", actions::Redo{}, std::string(conventions::desktop().redo_accel)));
    menu.children.push_back(separator());
    // The page's Edit menu only decides which clipboard commands it supports; the rest of the
    // Edit menu is the host's own.
    if (holds_command(sections, "Cut"))
        menu.children.push_back(b.host("Cu&t", actions::Clipboard{"Cut"}, "Ctrl+X"));
    if (holds_command(sections, "Copy"))
        menu.children.push_back(b.host("&Copy", actions::Clipboard{"Copy"}, "Ctrl+C"));
    if (holds_command(sections, "Paste"))
        menu.children.push_back(b.host("&Paste", actions::Clipboard{"Paste"}, "Ctrl+V"));
    menu.children.push_back(b.host("&Delete", actions::Delete{}, "Delete"));
    menu.children.push_back(b.host("Select &All", actions::SelectAll{}, "Ctrl+A"));
    menu.children.push_back(b.host("Deselect All", actions::Deselect{}, "Ctrl+Shift+A"));
    if (auto select = titles.find("Select"); select != titles.end()) {
        menu.children.push_back(separator());
        Node sub = submenu("Se&lect");
        b.page_sections(sub, select->second);
        menu.children.push_back(std::move(sub));
    }
    return menu;
}

Node help_menu(Builder& b, bool updates) {
    Node menu = submenu("&Help");
    menu.children.push_back(b.host("Quenvale &Help", actions::Help{}, "F1"));
    menu.children.push_back(separator());
    Node check = b.host("Check for &Updates…", actions::Updates{});
    check.enabled = updates;
    menu.children.push_back(std::move(check));
    menu.children.push_back(b.host("&About Quenvale", actions::About{}));
    return menu;
}

// Puts the stored enabled and checked states on every page item. Host items, "&Settings…" and
// the recent documents are not page items and keep the state they were built with.
void show_states(Menus& menus) {
    if (!menus.bar) return;
    for (auto& [command, list] : menus.items) {
        auto e = menus.enabled.find(command);
        auto c = menus.checked.find(command);
        const bool on = e == menus.enabled.end() || e->second;
        const bool ticked = c != menus.checked.end() && c->second;
        for (const Item& item : list) {
            menus.bar->set_enabled(item.handle, on);
            if (item.kind == Item::Kind::check) menus.bar->set_checked(item.handle, ticked);
        }
    }
}

} // namespace

void App::refresh_menus() {
    js(page_api::MenuModel{}, [](App& app, std::optional<page_api::MenuModel::Value> answer) {
        if (!answer) return;
        // The state goes first, so that the checked states known at build time are current. It
        // is the page's whole state, so the document's identity and the appearance it reports
        // are taken in too, as from the page's own report.
        if (answer->state) {
            app.apply_menu_states(*answer->state);
            if (const json* identity = jsonx::member(*answer->state, "identity"))
                app.page_identity(*identity);
            app.page_look(*answer->state);
        }
        std::string text = jsonx::compact(answer->model);
        if (text == app.menus.model_text) return;
        app.menus.model_text = std::move(text);
        app.build_menus(answer->model);
    });
}

void App::refresh_menus_now() {
    menus.model_text.clear();
    refresh_menus();
}

namespace menus {

Layout layout(const Inputs& in) {
    Builder b(in.enabled, in.checked);
    const Titles titles = read_titles(in.model);
    static const Sections none;
    auto section_list = [&](const std::string& title) -> const Sections& {
        auto it = titles.find(title);
        return it == titles.end() ? none : it->second;
    };

    Layout out;
    Node& tree = out.tree;
    tree = submenu({});
    tree.children.push_back(file_menu(b, section_list("File"), in.companion, in.recent, in.filed));
    tree.children.push_back(edit_menu(b, titles));

    out.settings = jsonx::text(in.model, "settings");
    const std::vector<std::string> unplaced = text_elements(in.model, "unplaced");
    for (const std::string& title : text_elements(in.model, "order")) {
        // The host builds File and Edit itself, and shows Select inside Edit. Help is not
        // skipped: a page Help menu stands beside the host's.
        if (title == "File" || title == "Edit" || title == "Select") continue;
        Sections sections = section_list(title);
        const bool tools = title == "Tools";
        json extra = json::array();
        if (tools && !unplaced.empty()) {
            for (const std::string& command : unplaced)
                extra.push_back({{"cmd", command}, {"label", command}});
            sections.push_back(&extra);
        }
        const bool with_settings = tools && out.settings.has_value();
        bool empty = true;
        for (const json* section : sections)
            empty = empty && section->empty();
        if (empty && !with_settings) continue;

        // The title's own ampersands are shown literally, as in page labels; only the mnemonic
        // the host puts on its first letter underlines anything.
        Node menu = submenu("&" + literal(title));
        b.page_sections(menu, sections);
        if (with_settings) {
            menu.children.push_back(separator());
            // Not entered among the page items: it never follows the page's states.
            menu.children.push_back(
                b.host("&Settings…", actions::Run{*out.settings}, "Ctrl+Comma"));
        }
        tree.children.push_back(std::move(menu));
    }
    tree.children.push_back(help_menu(b, in.updates));

    out.actions = b.take_actions();
    for (const auto& [id, action] : out.actions)
        if (std::holds_alternative<actions::Revert>(action)) out.revert = id;
    out.items = b.take_items();
    return out;
}

} // namespace menus

void App::build_menus(const json& model) {
    std::vector<std::filesystem::path> shown = recents();
    menus::Layout laid = menus::layout({.model = model,
                                        .recent = shown,
                                        .companion = vesker::installed().has_value(),
                                        .filed = session.filed(),
                                        .updates = updates::sparkle::available(),
                                        .enabled = menus.enabled,
                                        .checked = menus.checked});
    if (menus.bar) {
        menus.bar->detach();
        menus.bar.reset();
    }
    menus.bar = window.make_menu_bar(laid.tree);
    if (menus.bar) menus.bar->attach(look::theme(look));
    menus.actions = std::move(laid.actions);
    menus.revert = std::move(laid.revert);
    menus.items = std::move(laid.items);
    menus.settings = std::move(laid.settings);
    menus.recent = std::move(shown);
}

void App::show_revert() {
    if (menus.bar && !menus.revert.empty()) menus.bar->set_enabled(menus.revert, session.filed());
}

void App::apply_menu_states(const json& state) {
    if (const json* enabled = jsonx::member(state, "enabled"); enabled && enabled->is_object()) {
        menus.enabled.clear();
        for (auto& [command, value] : enabled->items())
            menus.enabled[command] = value.is_boolean() ? value.get<bool>() : true;
    }
    if (const json* checked = jsonx::member(state, "checked"); checked && checked->is_object()) {
        menus.checked.clear();
        for (auto& [command, value] : checked->items())
            menus.checked[command] = value.is_boolean() ? value.get<bool>() : false;
    }
    show_states(menus);
}

void App::menu_action(const std::string& id) {
    auto it = menus.actions.find(id);
    if (it == menus.actions.end()) return;
    // A copy: the action may rebuild the bar, which replaces the map it lives in.
    Action action = it->second;
    act(action);
}
