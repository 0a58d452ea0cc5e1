// Appearance. (Being built.)

#include "app.h"
#include "look.h"

std::optional<Look> Look::from_state(const json&) { return std::nullopt; }

namespace look {
Look remembered() { return Look{}; }
void remember(const Look&) {}
std::filesystem::path store() { return {}; }
bool system_is_dark() { return platform::sys().system_is_dark(); }
void set_menu_mode(bool dark) { platform::sys().set_menu_mode(dark); }
} // namespace look

void App::apply_look(const Look& l) { look = l; }
