// Page state reports and error alerts.

#include "app.h"

// A report that is not a JSON object is dropped whole. A missing identity skips only its own step,
// and the look is still updated from the same report.
void App::page_state(const json& state) {
    if (!state.is_object()) return;
    apply_menu_states(state);
    if (const json* identity = jsonx::member(state, "identity")) page_identity(*identity);
    page_look(state);
}

void App::alert(const std::string& title, const std::string& message) {
    (void)dialogs.message({.owned = true,
                           .title = title,
                           .text = message,
                           .level = platform::Level::error,
                           .buttons = {"OK"}});
}
