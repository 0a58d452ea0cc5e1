#pragma once
// Which paths handed to the program from outside name places on this computer's file systems,
// and which path the path of a "file:" address names, by the rules of the system the program is
// built for. The build links the one file of that system (locations/linux.cpp or
// locations/windows.cpp).

#include <filesystem>
#include <optional>
#include <string_view>

namespace locations {

// The path that a "file:" address's path names on this computer, given decoded (it begins with
// "/"); none when it names no path here.
std::optional<std::filesystem::path> from_address_path(std::string_view decoded);

// Whether a path names a place on one of the file systems this computer reaches, as opposed to a
// device, a pipe or another of the system's objects, which the system opens under path names as
// well. Only such a place can hold a document, and nothing else is opened, not even to look.
bool on_file_system(const std::filesystem::path& path);

} // namespace locations
