#pragma once
// The applied appearance and the file that remembers it between launches.

#include "json.h"

#include <filesystem>
#include <optional>
#include <string>

struct Look {
    std::string theme = "dark"; // "light" or "dark"; anything but exactly "light" counts as dark
    std::string pref = "dark";  // "light", "dark" or "system"

    bool operator==(const Look&) const = default;
    bool light() const { return theme == "light"; }

    // The appearance a page state reports, if it reports one.
    static std::optional<Look> from_state(const json& state);
};

namespace look {

Look remembered();
void remember(const Look& look);
std::filesystem::path store();
bool system_is_dark();
void set_menu_mode(bool dark);

} // namespace look
