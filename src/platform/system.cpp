#include "platform.h"

namespace platform {

namespace {
System* current = nullptr;
}

System& sys() { return current ? *current : native_system(); }

ScopedSystem::ScopedSystem(System& replacement) : previous_(current) { current = &replacement; }
ScopedSystem::~ScopedSystem() { current = previous_; }

} // namespace platform
