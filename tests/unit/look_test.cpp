/*
 * Follows the light or dark look from the remembered file and the page's reports to the window. A
 * Look pairs the theme shown with a preference, which may also be system. look::remembered() reads
 * the pair from appearance.json, page_state() takes it from a report, applies it when it differs
 * from the current one and keeps the file in step, and apply_look() passes it to menus, window,
 * web view and bar. Each test starts with a fakes::TestApp, because the file's path depends on its
 * fake system, and then reads what the fake window and web view recorded.
 */
#include "support/fakes.h"

#include "documents/documents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Opening a stream does not create folders, so the parents are made first. The stream is a
// temporary that closes at the end of its statement, so the content is in the file when this
// returns.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file gives no value, while an empty one gives an empty string, so a test can tell "not
// written" from "written empty".
std::optional<std::string> read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Look, the_file_sits_in_the_data_folder) {
    fakes::TestApp t;
    EXPECT_EQ(look::store(), *t.system.config / "Quenvale" / "appearance.json");
}

// The stored theme normally wins, even over an explicit preference: pref light with theme dark
// gives a dark theme. With pref system the stored theme is ignored and the desktop decides. The
// two members fall back to dark separately, so pref "Light" with theme "light" keeps the light
// theme and loses just the preference.
TEST(Look, remembered_falls_back_to_dark_and_resolves_system_against_the_desktop) {
    struct Case {
        std::optional<std::string> file;
        bool desktop_dark;
        Look expected;
    };
    const Case cases[] = {
        {std::nullopt, false, {"dark", "dark"}},
        {std::nullopt, true, {"dark", "dark"}},
        {"not json", false, {"dark", "dark"}},
        {"[\"light\"]", false, {"dark", "dark"}},
        {R"({"pref":"system","theme":"light"})", true, {"dark", "system"}},
        {R"({"pref":"system","theme":"dark"})", false, {"light", "system"}},
        {R"({"pref":"light","theme":"dark"})", false, {"dark", "light"}},
        {R"({"pref":"light","theme":"light"})", true, {"light", "light"}},
        {R"({"pref":"Light","theme":"light"})", false, {"light", "dark"}},
        {R"({"pref":"dark","theme":"Light"})", false, {"dark", "dark"}},
        {R"({"theme":"light","size":3})", false, {"light", "dark"}},
        {R"({"pref":1,"theme":true})", false, {"dark", "dark"}},
    };
    for (const Case& c : cases) {
        // A new app for each case brings its own data folder, so a case without a file does not
        // find the one written before it.
        fakes::TestApp t;
        t.system.dark = c.desktop_dark;
        if (c.file) write(look::store(), *c.file);
        const Look got = look::remembered();
        EXPECT_EQ(got, c.expected) << c.file.value_or("(none)") << " desktop dark "
                                   << c.desktop_dark << ": " << got.theme << "/" << got.pref;
    }
}

// The appearance is required and must be exactly light or dark, or there is no look at all. A
// missing or unknown preference is no failure: it takes the value of the appearance, so light with
// "System" gives light and light. This differs from the file, where a bad preference falls back to
// dark.
TEST(Look, from_state_reads_only_exact_appearances) {
    struct Case {
        json state;
        std::optional<Look> expected;
    };
    const Case cases[] = {
        {{{"appearance", "light"}}, Look{"light", "light"}},
        {{{"appearance", "dark"}, {"appearancePref", "system"}}, Look{"dark", "system"}},
        {{{"appearance", "light"}, {"appearancePref", "dark"}}, Look{"light", "dark"}},
        {{{"appearance", "dark"}, {"appearancePref", "auto"}}, Look{"dark", "dark"}},
        {{{"appearance", "light"}, {"appearancePref", "System"}}, Look{"light", "light"}},
        {{{"appearance", "light"}, {"appearancePref", 1}}, Look{"light", "light"}},
        {{{"appearance", "Light"}, {"appearancePref", "light"}}, std::nullopt},
        {{{"appearance", "system"}}, std::nullopt},
        {{{"appearance", true}}, std::nullopt},
        {{{"appearancePref", "light"}}, std::nullopt},
        {"light", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Look::from_state(c.state), c.expected) << c.state;
}

// The comparison is between parsed values, not text, so other spacing or member order counts as
// equal. An extra member such as size makes the object different, and the rewrite drops it. Text
// that does not parse, or is not an object, is replaced as well.
TEST(Look, remember_rewrites_the_file_only_when_its_object_would_change) {
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    // Members are written sorted by name, which puts pref before theme although Look declares them
    // the other way round.
    const std::string compact = R"({"pref":"system","theme":"dark"})";
    const Case cases[] = {
        {std::nullopt, compact},
        {compact, compact},
        // The same object spelt differently is left as it is.
        {"{ \"theme\": \"dark\",\n  \"pref\": \"system\" }\n", "{ \"theme\": \"dark\",\n  "
                                                               "\"pref\": \"system\" }\n"},
        {R"({"pref":"system","theme":"dark","size":3})", compact},
        {R"({"pref":"dark","theme":"dark"})", compact},
        {R"(["system","dark"])", compact},
        {"{\"pref\":\"system\",", compact},
    };
    for (const Case& c : cases) {
        fakes::TestApp t;
        if (c.before) write(look::store(), *c.before);
        look::remember({.theme = "dark", .pref = "system"});
        EXPECT_EQ(read(look::store()), c.after) << c.before.value_or("(none)");
    }
}

TEST(Look, the_file_is_written_through_the_atomic_replace_so_a_failed_write_keeps_the_old_one) {
    // A write that fails on its way (a crash, a full disk) must leave the old file whole: the
    // new content goes to a temporary file first and replaces the file in one step.
    fakes::TestApp t;
    const std::string before = R"({"pref":"light","theme":"light"})";
    write(look::store(), before);
    // Makes the fake system's replace step fail, the last step of the write, when the new content
    // already exists elsewhere.
    t.system.replace_error = "No space left on device";
    look::remember(Look{.theme = "dark", .pref = "dark"});
    EXPECT_EQ(read(look::store()), before);
    // The folder should hold appearance.json and nothing else; a second entry would be the
    // temporary file of the failed write.
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(look::store().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";

    // The same call now succeeds, so the failure left nothing behind that blocks a later write and
    // the look was not taken as already saved.
    t.system.replace_error.reset();
    look::remember(Look{.theme = "dark", .pref = "dark"});
    EXPECT_EQ(read(look::store()), R"({"pref":"dark","theme":"dark"})");
}

// Any theme other than exactly "light" is applied as dark, as the case "Light" shows. Comparing
// whole lists also proves that each setter was called once, not just that the last value was
// right.
TEST(Look, apply_look_sets_menus_window_background_and_bar) {
    struct Case {
        std::string theme;
        platform::Theme applied;
        platform::Rgba background;
    };
    const Case cases[] = {
        {"light", platform::Theme::light, {214, 217, 221, 255}},
        {"dark", platform::Theme::dark, {10, 13, 16, 255}},
        {"Light", platform::Theme::dark, {10, 13, 16, 255}},
    };
    for (const Case& c : cases) {
        fakes::TestApp t;
        // The bar has to exist before apply_look() runs, since the check of its theme below reads
        // through the pointer.
        t.app.build_menus(nullptr);
        const Look look{.theme = c.theme, .pref = "system"};
        t.app.apply_look(look);
        EXPECT_EQ(t.system.menu_modes, std::vector<bool>{c.applied == platform::Theme::dark})
            << c.theme;
        EXPECT_EQ(t.window.themes, std::vector<platform::Theme>{c.applied}) << c.theme;
        EXPECT_EQ(t.webview.backgrounds, std::vector<platform::Rgba>{c.background}) << c.theme;
        EXPECT_EQ(t.window.bar->theme, c.applied) << c.theme;
        // The look is kept as it was given: the app holds "Light" here although dark was applied.
        EXPECT_EQ(t.app.look, look);
    }

    // Without a bar the rest still changes.
    fakes::TestApp t;
    t.app.apply_look({.theme = "light", .pref = "light"});
    EXPECT_EQ(t.window.themes, std::vector<platform::Theme>{platform::Theme::light});
    EXPECT_TRUE(t.window.menu_log.empty());
}

TEST(Look, state_reports_apply_changes_and_keep_the_file_current) {
    fakes::TestApp t; // starts dark, preference dark, with no file
    auto report = [&](const json& state) { t.app.page_state(state); };

    // The same look as the one applied: nothing to apply, but the missing file is written.
    report({{"appearance", "dark"}, {"appearancePref", "dark"}});
    EXPECT_TRUE(t.window.themes.empty());
    EXPECT_EQ(read(look::store()), R"({"pref":"dark","theme":"dark"})");

    // Repeated identical reports touch neither the window nor the file.
    const std::string spelt = "{ \"theme\": \"dark\", \"pref\": \"dark\" }";
    // The file is spelt unlike the compact form on purpose, so that any rewrite would show as
    // changed text.
    write(look::store(), spelt);
    // Without a preference the report takes it from the appearance, which gives dark and dark, the
    // look already in place.
    report({{"appearance", "dark"}});
    report({{"appearance", "dark"}, {"appearancePref", "dark"}});
    EXPECT_TRUE(t.window.themes.empty());
    EXPECT_TRUE(t.webview.backgrounds.empty());
    EXPECT_EQ(read(look::store()), spelt);

    // A change of preference alone applies the unchanged theme again and rewrites the file.
    report({{"appearance", "dark"}, {"appearancePref", "system"}});
    EXPECT_EQ(t.window.themes, std::vector<platform::Theme>{platform::Theme::dark});
    EXPECT_EQ(t.app.look, (Look{"dark", "system"}));
    EXPECT_EQ(read(look::store()), R"({"pref":"system","theme":"dark"})");

    // Unknown or missing appearances change nothing and write nothing.
    fs::remove(look::store());
    for (const json& state : {json{{"appearance", "Light"}, {"appearancePref", "light"}},
                              json{{"appearancePref", "light"}}, json{{"identity", nullptr}}})
        report(state);
    EXPECT_EQ(t.window.themes.size(), 1u);
    EXPECT_FALSE(fs::exists(look::store()));

    // A valid report after the ignored ones works as before. Its theme is taken as reported, with
    // preference system too, and the missing file is written again.
    report({{"appearance", "light"}, {"appearancePref", "system"}});
    EXPECT_EQ(t.window.themes.back(), platform::Theme::light);
    EXPECT_EQ(read(look::store()), R"({"pref":"system","theme":"light"})");
}

TEST(Look, the_bar_follows_a_reported_change_of_theme) {
    fakes::TestApp t;
    t.state({{"appearance", "dark"}});
    t.answer({{"model", nullptr}, {"state", {{"appearance", "light"}}}});
    // The state came with the refresh answer and was applied before the bar was built.
    EXPECT_EQ(t.window.menu_log, (std::vector<std::string>{"attach light"}));
    // A bar that is already attached gets the new theme in place: the log gains a theme entry,
    // with no detach and attach.
    t.state({{"appearance", "dark"}});
    EXPECT_EQ(t.window.menu_log, (std::vector<std::string>{"attach light", "theme dark"}));
}

} // namespace
