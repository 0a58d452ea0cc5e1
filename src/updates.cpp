// The update service. (Being built.)

#include "updates.h"

namespace updates::sparkle {
void start(std::shared_ptr<platform::Proxy>, const std::string&) {}
void check() {}
bool available() { return false; }
} // namespace updates::sparkle
