#pragma once
// The menu-bar record and the user commands.

#include "platform/platform.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <utility>
#include <vector>

namespace actions {
struct Run {
    std::string command;
    bool operator==(const Run&) const = default;
};
struct Open { bool operator==(const Open&) const = default; };
struct Import { bool operator==(const Import&) const = default; };
struct Recent {
    std::size_t index;
    bool operator==(const Recent&) const = default;
};
struct Save { bool operator==(const Save&) const = default; };
struct SaveAs { bool operator==(const SaveAs&) const = default; };
struct Revert { bool operator==(const Revert&) const = default; };
struct Exit { bool operator==(const Exit&) const = default; };
struct Undo { bool operator==(const Undo&) const = default; };
struct Redo { bool operator==(const Redo&) const = default; };
struct Clipboard {
    std::string name; // "Cut", "Copy" or "Paste"
    bool operator==(const Clipboard&) const = default;
};
struct Delete { bool operator==(const Delete&) const = default; };
struct SelectAll { bool operator==(const SelectAll&) const = default; };
struct Deselect { bool operator==(const Deselect&) const = default; };
struct Help { bool operator==(const Help&) const = default; };
struct About { bool operator==(const About&) const = default; };
struct Updates { bool operator==(const Updates&) const = default; };
} // namespace actions

// What a registered menu item, or a keyboard chord, does.
using Action =
    std::variant<actions::Run, actions::Open, actions::Import, actions::Recent, actions::Save,
                 actions::SaveAs, actions::Revert, actions::Exit, actions::Undo, actions::Redo,
                 actions::Clipboard, actions::Delete, actions::SelectAll, actions::Deselect,
                 actions::Help, actions::About, actions::Updates>;

// A native item made for a page command: its kind and its handle (the id it was built with).
struct Item {
    enum class Kind { plain, check };
    Kind kind = Kind::plain;
    std::string handle;
};

// The native menu bar and the last model the page gave. A default-constructed value is the
// empty record the program starts with.
struct Menus {
    std::string model_text;
    std::optional<std::string> settings;
    std::map<std::string, Action> actions;
    std::map<std::string, std::vector<Item>> items;
    std::map<std::string, bool> enabled;
    std::map<std::string, bool> checked;
    std::unique_ptr<platform::MenuBar> bar;
    // The recent documents the Open Recent submenu shows, in its order.
    std::vector<std::filesystem::path> recent;
    // The id of File › Revert to Saved, which is enabled only while the document has a file.
    std::string revert;

    // The recent list changed since the bar was built: the bar is built again once the event at
    // hand is handled and the page has booted.
    void stale() { stale_ = true; }
    bool is_stale() const { return stale_; }
    // Whether the bar is to be built again; it is not from then on, until the next change.
    bool take_stale() { return std::exchange(stale_, false); }

  private:
    bool stale_ = false;
};

namespace menus {

// The command name a chord runs, none when the chord is not in the table (exact comparison).
std::optional<std::string> chord_command(const std::string& chord);
// The chords the bridge script intercepts, in table order.
const std::vector<std::string>& chords();
// The action for a command name; none when the name maps to no action.
std::optional<Action> command_action(const std::string& name, const Menus& menus);

} // namespace menus
