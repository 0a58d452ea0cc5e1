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
// The appearance to show for what the page reports. A preference of "system" follows the
// desktop's colour scheme where the host knows it (it follows the desktop itself where the
// engine does not); otherwise the page's report stands as it is.
Look resolved(const Look& reported, std::optional<bool> desktop_dark);
void remember(const Look& look);
std::filesystem::path store();
bool system_is_dark();
void set_menu_mode(bool dark);

} // namespace look
