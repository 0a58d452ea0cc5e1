// Light or dark: what the page reports, what the window around it shows, and the small file that
// lets the next launch open in the right colours before the page has loaded.

#include "look.h"

#include "app.h"
#include "documents/documents.h"

#include "text.h"

namespace {

bool is_pref(const std::string& text) {
    return text == "system" || text == "light" || text == "dark";
}

constexpr std::string_view store_name = "appearance.json";

} // namespace

std::optional<Look> Look::from_state(const json& state) {
    auto appearance = jsonx::text(state, "appearance");
    if (!appearance || (*appearance != "light" && *appearance != "dark")) return std::nullopt;
    auto pref = jsonx::text(state, "appearancePref");
    return Look{.theme = *appearance, .pref = pref && is_pref(*pref) ? *pref : *appearance};
}

namespace look {

Look remembered() {
    const json file = documents::read_state(store_name).value_or(nullptr);
    Look look;
    auto pref = jsonx::text(file, "pref");
    look.pref = pref && is_pref(*pref) ? *pref : "dark";
    if (look.pref == "system")
        look.theme = system_is_dark() ? "dark" : "light";
    else
        look.theme = jsonx::text(file, "theme") == "light" ? "light" : "dark";
    return look;
}

platform::Theme theme(const Look& look) {
    return look.theme == "light" ? platform::Theme::light : platform::Theme::dark;
}

platform::Rgba background(platform::Theme theme) {
    return theme == platform::Theme::light ? platform::Rgba{214, 217, 221, 255}
                                           : platform::Rgba{10, 13, 16, 255};
}

Look resolved(const Look& reported, std::optional<bool> desktop_dark) {
    if (reported.pref != "system" || !desktop_dark) return reported;
    return Look{.theme = *desktop_dark ? "dark" : "light", .pref = "system"};
}

void remember(const Look& look) {
    const json wanted = {{"pref", look.pref}, {"theme", look.theme}};
    // Reading and comparing is cheaper than a write on every state report, and it leaves the
    // file alone when only its spelling differs.
    if (auto current = documents::read_state(store_name);
        current && current->is_object() && *current == wanted)
        return;
    // A failed write is ignored: the file only picks the first colours of the next launch, and
    // the replace leaves the old file whole when it fails.
    (void)documents::write_state(store_name, wanted);
}

std::filesystem::path store() {
    return documents::state_file(store_name);
}

bool system_is_dark() {
    return platform::sys().system_is_dark();
}

void set_menu_mode(bool dark) {
    platform::sys().set_menu_mode(dark);
}

} // namespace look

void App::desktop_scheme(bool dark) {
    desktop_dark = dark;
    // Following the desktop: the page learns of the change from the engine, whose colour scheme
    // follows the window's theme, and its next report then agrees.
    const Look wanted = look::resolved(look, desktop_dark);
    if (wanted != look) apply_look(wanted);
}

void App::page_look(const json& state) {
    auto reported = Look::from_state(state);
    if (!reported) return;
    const Look wanted = look::resolved(*reported, desktop_dark);
    if (wanted != look) apply_look(wanted);
    look::remember(wanted);
}

void App::apply_look(const Look& l) {
    const platform::Theme theme = look::theme(l);
    look::set_menu_mode(theme == platform::Theme::dark);
    window.set_theme(theme);
    webview.set_background(look::background(theme));
    if (menus.bar) menus.bar->set_theme(theme);
    look = l;
}
