// The GTK dialogs themselves, in this process on the test display, answered by real key presses:
// what the program's scripted dialogs stand in for everywhere else.

#include "backend.h"
#include "harness.h"
#include "parts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace e2e {
namespace {

class RealDialogs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("DISPLAY", test_display().c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        // The file chooser keeps its settings in memory instead of the desktop's store.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
    }

    void SetUp() override {
        forget_file_chooser_settings();
        backend_ = std::make_unique<platform::gtk::Backend>(platform::gtk::Options{});
        ASSERT_TRUE(backend_->engine_present()) << "no display for GTK";
        // A dialog that no key closes would block the test for good: after the patience of the
        // harness every open dialog is destroyed, which answers it as closed.
        watchdog_ = g_timeout_add(
            static_cast<guint>(patience.count()),
            [](gpointer) -> gboolean {
                ADD_FAILURE() << "a dialog was still open after " << patience.count() << " ms";
                GList* windows = gtk_window_list_toplevels();
                for (GList* w = windows; w; w = w->next)
                    if (GTK_IS_DIALOG(w->data)) gtk_widget_destroy(GTK_WIDGET(w->data));
                g_list_free(windows);
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }

    void TearDown() override {
        g_source_remove(watchdog_);
        if (typist_.joinable()) typist_.join();
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    // The file chooser remembers how it was left (the location bar shown, say); every test
    // starts from GTK's defaults.
    static void forget_file_chooser_settings() {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema =
            source ? g_settings_schema_source_lookup(source, "org.gtk.Settings.FileChooser", TRUE)
                   : nullptr;
        if (!schema) return;
        GSettings* settings = g_settings_new("org.gtk.Settings.FileChooser");
        gchar** keys = g_settings_schema_list_keys(schema);
        for (gchar** key = keys; *key; ++key)
            g_settings_reset(settings, *key);
        g_strfreev(keys);
        g_object_unref(settings);
        g_settings_schema_unref(schema);
    }

    // Types into the window of this name as soon as it shows, while the test waits in the dialog;
    // no keys at all close it as the window manager would.
    void type_when_shown(const std::string& name, std::vector<std::string> keys) {
        typist_ = std::thread([name, keys = std::move(keys)] {
            if (keys.empty())
                EXPECT_TRUE(close_window_named(name)) << "could not close " << name;
            else
                EXPECT_TRUE(type_into(name, keys)) << "could not type into " << name;
        });
    }

    const fs::path& folder() {
        if (folder_.empty()) folder_ = fresh_dir();
        return folder_;
    }

    platform::Dialogs& dialogs() { return backend_->dialogs(); }

  private:
    std::unique_ptr<platform::gtk::Backend> backend_;
    guint watchdog_ = 0;
    std::thread typist_;
    fs::path folder_;
};

struct MessageCase {
    const char* name;
    std::vector<std::string> keys;
    std::optional<std::string> pressed;
};

class MessageBoxes : public RealDialogs, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageBoxes, answer_with_the_label_of_the_pressed_button_or_none_when_closed) {
    const MessageCase& c = GetParam();
    const std::string title = std::string("Quenvale test ") + c.name;
    type_when_shown(title, c.keys);
    auto answer = dialogs().message({.owned = false,
                                     .title = title,
                                     .text = "Do you want to save the changes to “Model”?",
                                     .level = platform::Level::warning,
                                     .buttons = {"Save", "Don't Save", "Cancel"}});
    EXPECT_EQ(answer, c.pressed);
}

INSTANTIATE_TEST_SUITE_P(Keys, MessageBoxes,
                         ::testing::Values(MessageCase{"default", {"Return"}, "Save"},
                                           MessageCase{"closed", {}, std::nullopt},
                                           MessageCase{"next", {"Tab", "space"}, "Don't Save"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealDialogs, the_save_dialog_proposes_the_name_in_the_start_folder) {
    type_when_shown("Save As", {"Return"});
    auto chosen = dialogs().save_file({.owned = false,
                                       .filters = {{"Quenvale document", {"quenvale"}}},
                                       .proposed_name = "Bridge.quenvale",
                                       .start_folder = folder()});
    EXPECT_EQ(chosen, std::optional(folder() / "Bridge.quenvale"));
}

TEST(FileFilters, match_the_extensions_in_any_case_and_nothing_else) {
    GtkFileFilter* filter =
        g_object_ref_sink(platform::gtk::file_filter({"Documents", {"quenvale", "glb"}}));
    struct Case {
        const char* name;
        bool matched;
    };
    for (const Case& c : {Case{"model.quenvale", true}, Case{"MODEL.QuEnVaLe", true},
                          Case{"scan.GLB", true}, Case{"model.quenvale.txt", false},
                          Case{"quenvale", false}, Case{"model.quenval", false}}) {
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) == TRUE, c.matched) << c.name;
    }
    g_object_unref(filter);
}

} // namespace
} // namespace e2e
