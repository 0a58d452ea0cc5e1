// Page state reports and error alerts.

#include "app.h"

void App::page_state(const json& state) {
    if (!state.is_object()) return;
    apply_menu_states(state);
    if (const json* identity = jsonx::member(state, "identity")) page_identity(*identity);
    if (auto reported = Look::from_state(state)) {
        const Look wanted = look::resolved(*reported, desktop_dark);
        if (wanted != look) apply_look(wanted);
        look::remember(wanted);
    }
}

void App::alert(const std::string& title, const std::string& message) {
    (void)dialogs.message({.owned = true,
                           .title = title,
                           .text = message,
                           .level = platform::Level::error,
                           .buttons = {"OK"}});
}
