// The chord table, the command names behind it, and the dispatcher that carries out every user
// command, whether chosen from the menu bar or pressed while the page has the keyboard.

#include "app.h"
#include "build_config.h"
#include "conventions.h"
#include "documents/documents.h"
#include "menus.h"
#include "overloaded.h"
#include "text.h"
#include "updates.h"

#include <array>
#include <utility>

namespace menus {

namespace {

// The shortcuts that work while the page has the keyboard. The bridge script intercepts exactly
// these chords, so the native menu never sees them.
constexpr std::array<std::pair<const char*, const char*>, 10> chord_table{{
    {"Ctrl+N", "run:New"},
    {"Ctrl+O", "open"},
    {"Ctrl+Shift+I", "import"},
    {"Ctrl+S", "save"},
    {"Ctrl+Shift+S", "saveas"},
    {"Ctrl+Shift+E", "run:Save"},
    {"Ctrl+Shift+R", "run:VeskerApp"},
    {"Ctrl+Comma", "settings"},
    {"F1", "help"},
    {"Ctrl+Shift+A", "deselect"},
}};

} // namespace

std::optional<std::string> chord_command(const std::string& chord) {
    for (auto& [c, command] : chord_table)
        if (chord == c) return std::string(command);
    for (auto& [c, command] : conventions::desktop().chords)
        if (chord == c) return std::string(command);
    return std::nullopt;
}

const std::vector<std::string>& chords() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> v;
        for (auto& [c, command] : chord_table)
            v.emplace_back(c);
        for (auto& [c, command] : conventions::desktop().chords)
            v.emplace_back(c);
        return v;
    }();
    return list;
}

std::optional<Action> command_action(const std::string& name, const Menus& menus) {
    if (name == "open") return actions::Open{};
    if (name == "import") return actions::Import{};
    if (name == "save") return actions::Save{};
    if (name == "saveas") return actions::SaveAs{};
    if (name == "help") return actions::Help{};
    if (name == "deselect") return actions::Deselect{};
    // The desktop's own chords for closing the window (Ctrl+Q, Ctrl+W on Linux).
    if (name == "quit") return actions::Exit{};
    if (name == "settings") {
        if (menus.settings) return actions::Run{*menus.settings};
        return std::nullopt;
    }
    if (name.starts_with("run:")) return actions::Run{name.substr(4)};
    return std::nullopt;
}

} // namespace menus

void App::key(const std::string& chord) {
    auto command = menus::chord_command(chord);
    if (!command) return;
    if (auto action = menus::command_action(*command, menus)) act(*action);
}

void App::act(const Action& action) {
    std::visit(
        util::overloaded{
            [this](const actions::Run& a) { js_run(page_api::Run{.command = a.command}); },
            [this](const actions::Open&) { open_panel({"quenvale"}, false); },
            [this](const actions::Import&) { open_panel(documents::import_extensions(), false); },
            [this](const actions::Recent& a) {
                // The index is the entry's place when the bar was built. Documents whose files
                // have gone drop out of the list, so the same index may now name another file:
                // only the document the user saw under that entry is opened. What stands under
                // the name now is checked like a file handed in from outside.
                auto list = recents();
                if (a.index < list.size() && a.index < menus.recent.size() &&
                    list[a.index] == menus.recent[a.index])
                    open_outside(list[a.index]);
            },
            [this](const actions::Save&) {
                if (!session.saving()) save(SaveMode::current, [](App&, bool) {});
            },
            [this](const actions::SaveAs&) {
                if (!session.saving()) save(SaveMode::as_new, [](App&, bool) {});
            },
            [this](const actions::Revert&) {
                if (session.filed()) revert();
            },
            [this](const actions::Exit&) { close_requested(); },
            [this](const actions::Undo&) { field_or_page("undo", "quenvaleHost.undo()"); },
            [this](const actions::Redo&) { field_or_page("redo", "quenvaleHost.redo()"); },
            [this](const actions::Clipboard& a) {
                // The name is one of the three fixed clipboard commands of the Edit menu.
                field_or_page(text::ascii_lower(a.name), "quenvaleHost.run('" + a.name + "')");
            },
            [this](const actions::Delete&) {
                field_or_page("delete", "quenvaleHost.deleteSelected()");
            },
            [this](const actions::SelectAll&) {
                field_or_page("selectAll", "quenvaleHost.selectAll()");
            },
            [this](const actions::Deselect&) { js_run(page_api::Deselect{}); },
            [this](const actions::Help&) { js_run(page_api::OpenHelp{}); },
            [this](const actions::About&) {
                dialogs.about({.name = "Quenvale",
                               .version = page_version,
                               .web_address = build::web_address});
            },
            [](const actions::Updates&) { updates::sparkle::check(); },
        },
        action);
}

void App::field_or_page(const std::string& command, const std::string& page_call) {
    js_run(page_api::Edit{.command = command, .page_call = page_call});
}
