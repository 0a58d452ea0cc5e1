// The GTK dialogs themselves, in this process on the test display, answered by real key presses:
// what the program's scripted dialogs stand in for everywhere else.

#include "backend.h"
#include "harness.h"
#include "documents/documents.h"
#include "parts.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace e2e {

// The X window id of a shown widget's window, in decimal (at the end of the file: Xlib's macros
// would meet gtest's names).
std::string x11_id(GtkWidget* widget);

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

    // Types into the X window of this id from a thread of its own, while the test waits in the
    // dialog; no keys at all close it as the window manager would.
    void type_into_box(const std::string& id, std::vector<std::string> keys) {
        if (typist_.joinable()) typist_.join();
        typist_ = std::thread([id, keys = std::move(keys)] {
            if (keys.empty()) {
                std::this_thread::sleep_for(300ms);
                EXPECT_EQ(run_program({E2E_CLOSE_TOOL, id}).status, 0) << "could not close " << id;
            } else {
                EXPECT_TRUE(type_into_window(id, keys)) << "could not type into " << id;
            }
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

// A message box as it showed on the display: its title and texts, its buttons from left to right,
// the default one (which Return presses), the one that had the keyboard, and those styled as
// destructive.
struct Shown {
    std::string title, primary, secondary;
    std::vector<std::string> buttons;
    std::string default_button, focused;
    std::vector<std::string> destructive;
};

std::string label_of(GtkWidget* widget) {
    if (!widget || !GTK_IS_BUTTON(widget)) return {};
    const gchar* label = gtk_button_get_label(GTK_BUTTON(widget));
    return label ? label : "";
}

Shown shown_box(GtkWidget* dialog) {
    Shown shown;
    const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
    shown.title = title ? title : "";
    gchar* primary = nullptr;
    gchar* secondary = nullptr;
    g_object_get(dialog, "text", &primary, "secondary-text", &secondary, nullptr);
    shown.primary = primary ? primary : "";
    shown.secondary = secondary ? secondary : "";
    g_free(primary);
    g_free(secondary);
    // The buttons in the order the user sees them: by where GTK placed them.
    std::vector<std::pair<int, GtkWidget*>> placed;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
    G_GNUC_END_IGNORE_DEPRECATIONS
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* c = children; c; c = c->next) {
        GtkAllocation at;
        gtk_widget_get_allocation(GTK_WIDGET(c->data), &at);
        placed.emplace_back(at.x, GTK_WIDGET(c->data));
    }
    g_list_free(children);
    std::sort(placed.begin(), placed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [x, button] : placed) {
        shown.buttons.push_back(label_of(button));
        if (gtk_style_context_has_class(gtk_widget_get_style_context(button),
                                        GTK_STYLE_CLASS_DESTRUCTIVE_ACTION))
            shown.destructive.push_back(label_of(button));
    }
    shown.default_button = label_of(gtk_window_get_default_widget(GTK_WINDOW(dialog)));
    shown.focused = label_of(gtk_window_get_focus(GTK_WINDOW(dialog)));
    return shown;
}

class MessageBoxes : public RealDialogs {
  protected:
    // Shows the box and, once it is on the display with its buttons placed, reads how it looks
    // and types the keys into it.
    template <class Show> auto watched(Show show, std::vector<std::string> keys) {
        keys_ = std::move(keys);
        const guint watch = g_timeout_add(50, &MessageBoxes::look, this);
        auto result = show();
        g_source_remove(watch);
        return result;
    }

    std::optional<std::string> answer(const platform::MessageBox& box,
                                      std::vector<std::string> keys) {
        return watched([&] { return dialogs().message(box); }, std::move(keys));
    }

    Shown shown_;

  private:
    static gboolean look(gpointer self) {
        auto* test = static_cast<MessageBoxes*>(self);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* box = nullptr;
        for (GList* w = windows; w && !box; w = w->next)
            if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
                box = GTK_WIDGET(w->data);
        g_list_free(windows);
        if (!box) return G_SOURCE_CONTINUE;
        test->shown_ = shown_box(box);
        test->type_into_box(x11_id(box), test->keys_);
        return G_SOURCE_REMOVE;
    }

    std::vector<std::string> keys_;
};

// Every box the program shows, as the desktop's own boxes are: the headline as the primary text
// and the explanation under it, no title, Cancel first and the affirmative answer last, an answer
// that throws work away styled as such and never the default.
struct BoxCase {
    const char* name;
    platform::MessageBox box;
    std::string primary, secondary;
    std::vector<std::string> order;
    std::string default_button;
    std::vector<std::string> destructive;
    std::optional<std::string> escape; // what Escape answers
};

const std::vector<BoxCase>& box_cases() {
    static const std::vector<BoxCase> cases{
        {"close", documents::close_question("Model"),
         "Do you want to save the changes to “Model”?", "",
         {"Cancel", "Don't Save", "Save"}, "Save", {"Don't Save"}, "Cancel"},
        {"revert", documents::revert_question("Model"), "Revert to the saved “Model”?",
         "The changes since the last save are put aside; Undo does not bring them back.",
         {"Cancel", "Revert"}, "Cancel", {"Revert"}, "Cancel"},
        {"conflict", documents::conflict_question("/home/u/Model.quenvale"),
         "“Model.quenvale” was changed by another application since you opened it.",
         "Saving here replaces those changes.", {"Cancel", "Save Anyway", "Save As…"},
         "Save As…", {"Save Anyway"}, "Cancel"},
        // An alert carries its headline as its title (App::alert).
        {"alert",
         {.owned = false,
          .title = "“missing.quenvale” could not be opened",
          .text = "There is no file of that name.",
          .level = platform::Level::error,
          .buttons = {"OK"}},
         "“missing.quenvale” could not be opened", "There is no file of that name.", {"OK"},
         "OK", {}, std::nullopt},
    };
    return cases;
}

void PrintTo(const BoxCase& c, std::ostream* out) {
    *out << c.name;
}

class EveryBox : public MessageBoxes, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(EveryBox, reads_as_the_desktops_own_and_return_takes_the_default_and_escape_cancels) {
    const BoxCase& c = GetParam();
    platform::MessageBox box = c.box;
    box.owned = false;
    EXPECT_EQ(answer(box, {"Return"}), std::optional(c.default_button));
    EXPECT_EQ(shown_.title, "");
    EXPECT_EQ(shown_.primary, c.primary);
    EXPECT_EQ(shown_.secondary, c.secondary);
    EXPECT_EQ(shown_.buttons, c.order);
    EXPECT_EQ(shown_.default_button, c.default_button);
    EXPECT_EQ(shown_.focused, c.default_button);
    EXPECT_EQ(shown_.destructive, c.destructive);
    EXPECT_EQ(answer(box, {"Escape"}), c.escape);
}

INSTANTIATE_TEST_SUITE_P(Boxes, EveryBox, ::testing::ValuesIn(box_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageBoxes, answer_with_the_label_of_the_pressed_button_and_cancel_when_closed) {
    platform::MessageBox box = documents::close_question("Model");
    box.owned = false;
    // Tab from Save wraps round to the first button.
    EXPECT_EQ(answer(box, {"Tab", "space"}), std::optional<std::string>("Cancel"));
    EXPECT_EQ(answer(box, {"shift+Tab", "space"}), std::optional<std::string>("Don't Save"));
    // The window manager's close button is Cancel too.
    EXPECT_EQ(answer(box, {}), std::optional<std::string>("Cancel"));
}

// The start-up question about the engine: Yes opens the engine's page, so only Escape is
// pressed, which answers No and opens nothing.
TEST_F(MessageBoxes, the_start_up_notice_has_its_one_ok_button_as_default) {
    // Linux has no page to get the engine from: the text says what to do, and OK closes it.
    watched(
        [&] {
            startup::need_help(dialogs(), "The web engine could not be started.");
            return 0;
        },
        {"Escape"});
    EXPECT_EQ(shown_.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(shown_.default_button, "OK");
    EXPECT_EQ(shown_.primary, "The web engine could not be started.");
}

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

#include <gdk/gdkx.h>

std::string e2e::x11_id(GtkWidget* widget) {
    return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
}
