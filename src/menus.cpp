// The menu bar. (Being built.)

#include "app.h"

void App::refresh_menus() {}
void App::refresh_menus_now() {
    menus.model_text.clear();
    refresh_menus();
}
void App::build_menus(const json&) {}
void App::apply_menu_states(const json&) {}
void App::menu_action(const std::string&) {}
void App::act(const Action&) {}
void App::field_or_page(const std::string&, const std::string&) {}
