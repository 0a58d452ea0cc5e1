// The companion link. (Being built.)

#include "vesker.h"

namespace vesker {
std::optional<fs::path> installed() { return std::nullopt; }
} // namespace vesker
