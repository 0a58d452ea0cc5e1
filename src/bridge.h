#pragma once
// The script that gives every page its side of the channel to the host.

#include <string>

namespace bridge {

std::string page_script(const std::string& version, bool dev);

} // namespace bridge
