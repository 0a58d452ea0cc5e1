#pragma once
// The link to the companion application: files in a link folder, and starting the companion.

#include "documents/docs.h"
#include "json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesker {

namespace fs = std::filesystem;

fs::path link_root();
bool is_link_id(std::string_view text);
std::optional<fs::path> link_folder(std::string_view link_id);
std::optional<fs::path> installed();
void open(const fs::path& envelope);

struct EnvelopeError {
    std::string text;
};
// The envelope's path, or why none was written.
std::variant<fs::path, EnvelopeError> write_envelope(const fs::path& model, const json& link);

// The destination of a companion send; `state` is the locked shared record.
std::optional<fs::path> send_destination(documents::SharedState& state,
                                         const documents::Expected& record);

} // namespace vesker
