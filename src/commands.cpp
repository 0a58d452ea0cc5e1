// The chord table and the command names behind it.

#include "app.h"
#include "menus.h"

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
    return std::nullopt;
}

const std::vector<std::string>& chords() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> v;
        for (auto& [c, command] : chord_table) v.emplace_back(c);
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
    if (name == "settings") {
        if (menus.settings) return actions::Run{*menus.settings};
        return std::nullopt;
    }
    if (name.starts_with("run:")) return actions::Run{name.substr(4)};
    return std::nullopt;
}

} // namespace menus

void App::key(const json& chord) {
    if (!chord.is_string()) return;
    auto command = menus::chord_command(chord.get<std::string>());
    if (!command) return;
    if (auto action = menus::command_action(*command, menus)) act(*action);
}
