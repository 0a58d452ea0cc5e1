#pragma once
// The menu bar laid out from values alone: the page's model and what the host knows at the time
// of the build. Nothing here reads a file, asks the system or touches App, so the same values
// always give the same bar; App::build_menus gathers them and hands the tree to the backend.

#include "json.h"
#include "menus.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace menus {

struct Inputs {
    const json& model;
    // The recent documents for Open Recent, in order.
    const std::vector<std::filesystem::path>& recent;
    // Whether the companion program is installed: the page's "VeskerApp" item shows only then.
    bool companion = false;
    // Whether the document has a file: Revert to Saved is enabled only then.
    bool filed = false;
    // Whether the update library is there: Check for Updates is enabled only then.
    bool updates = false;
    // The page's last reported states, which its items are made with.
    const std::map<std::string, bool>& enabled;
    const std::map<std::string, bool>& checked;
};

struct Layout {
    platform::MenuNode tree;
    std::map<std::string, Action> actions;
    std::map<std::string, std::vector<Item>> items;
    // The id of File › Revert to Saved.
    std::string revert;
    // The page's settings command, shown as Tools › Settings….
    std::optional<std::string> settings;
};

Layout layout(const Inputs& in);

} // namespace menus
