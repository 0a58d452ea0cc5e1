#pragma once
// The page's files: where they lie, the page's version and address, and the app protocol.

#include "documents/docs.h"
#include "platform/platform.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace files {

inline constexpr std::string_view page_file = "quenvale3d.html";
inline constexpr std::string_view protocol = "quenvale";

std::filesystem::path app_root();
std::optional<std::string> page_version(const std::filesystem::path& app_root);
std::string page_origin();
std::string page_url();
bool is_ours(std::string_view address);

// How a served file's bytes come back: read into the answer's body, or named in its body_file
// for the backend to read into its engine's buffer (after checking that it is a file; a backend
// that cannot read it asks for the read answer, which says why).
enum class Bodies { read, named };

// The app-protocol handler: the request's address in, the answer out.
platform::Response serve(const std::filesystem::path& app_root, documents::Shared& shared,
                         const std::string& url, Bodies bodies = Bodies::read);

// The part of an address after the host and before any query or fragment; "/" when empty.
std::string request_path(std::string_view url);
// The Content-Type for a file name, by its extension.
std::string content_type(std::string_view file_name);

} // namespace files

namespace documents {

bool reserved_device(std::string_view name);

} // namespace documents
