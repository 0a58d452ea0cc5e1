// Linux: every path names a place in the one file tree, and a "file:" address's path is the path
// itself. What kind of file lies there (a pipe, a device) is told by the file's own metadata.

#include "locations.h"

#include "text.h"

namespace locations {

std::optional<std::filesystem::path> from_address_path(std::string_view decoded) {
    return text::to_path(decoded);
}

bool on_file_system(const std::filesystem::path&) {
    return true;
}

} // namespace locations
