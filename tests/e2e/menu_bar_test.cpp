// The GTK menu bar in this process, on the test display: a check item shows the state the page
// reported, never the one GTK toggled by itself when the item was chosen, and a state report
// reaches the item of its id and no other.

#include "harness.h"
#include "parts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace e2e {
namespace {

using platform::MenuNode;
using platform::Theme;

// Runs the real GTK menu bar in process and checks it widget by widget. Each test initialises GTK,
// builds a Stage, describes a bar as nested MenuNodes, and has make_menu_bar place it in the
// Stage's box. Commands go in through set_checked and set_enabled, choices come back through the
// shared callback into Stage::chosen, and the helpers here dig the real widgets out of the box so
// their state can be read directly.
GtkCheckMenuItem* first_check_item(GtkWidget* widget) {
    if (GTK_IS_CHECK_MENU_ITEM(widget)) return GTK_CHECK_MENU_ITEM(widget);
    if (GTK_IS_MENU_ITEM(widget)) {
        // A submenu hangs off its item and is not among the item's container children, so it has
        // to be followed explicitly. A check item is a menu item too, which is why it is tested
        // for first.
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
            return first_check_item(sub);
        return nullptr;
    }
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkCheckMenuItem* found = nullptr;
    for (GList* l = children; l && !found; l = l->next)
        found = first_check_item(GTK_WIDGET(l->data));
    // Frees only the list nodes; the widgets still belong to their container.
    g_list_free(children);
    return found;
}

// The direct children in container order, so an index here can be matched with the order of the
// model.
std::vector<GtkWidget*> menu_items_of(GtkWidget* shell) {
    std::vector<GtkWidget*> items;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l; l = l->next)
        items.push_back(GTK_WIDGET(l->data));
    g_list_free(children);
    return items;
}

// The variables must be set before GTK starts, because GDK reads them when it opens the display.
void init_gtk_on_the_test_display() {
    ::setenv("DISPLAY", test_display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // A failed ASSERT returns from this helper only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display for GTK";
}

// A box for a bar, and the ids the bar reports chosen. Made once GTK is initialised.
struct Stage {
    // A new widget has a floating reference; sinking it makes the Stage an owner, and the
    // destructor gives that reference up.
    Stage() : box(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))) {
        // The lambda holds this Stage's address, so a Stage must not be copied.
        callback->chosen = [this](const std::string& id) { chosen.push_back(id); };
    }
    ~Stage() { g_object_unref(box); }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    GtkWidget* box;
    std::shared_ptr<platform::gtk::MenuCallback> callback =
        std::make_shared<platform::gtk::MenuCallback>();
    // In the order chosen, repeats included.
    std::vector<std::string> chosen;
};

TEST(MenuBar, a_chosen_check_item_shows_the_state_the_page_last_reported) {
    ASSERT_NO_FATAL_FAILURE(init_gtk_on_the_test_display());
    Stage stage;
    MenuNode grid{.kind = MenuNode::Kind::check, .label = "&Grid", .id = "m1", .checked = false};
    MenuNode view{.kind = MenuNode::Kind::submenu, .label = "&View", .children = {grid}};
    MenuNode bar{.kind = MenuNode::Kind::submenu, .children = {view}};
    {
        auto menus = platform::gtk::make_menu_bar(GTK_BOX(stage.box), bar, stage.callback);
        menus->attach(Theme::light);
        GtkCheckMenuItem* item = first_check_item(stage.box);
        ASSERT_NE(item, nullptr);

        // Chosen as a click chooses it: GTK's own handler flips the tick first.
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        EXPECT_EQ(stage.chosen, std::vector<std::string>{"m1"});
        // GTK's flip took the tick from false to true, so false here means the bar put it back.
        EXPECT_FALSE(gtk_check_menu_item_get_active(item)) << "the page reported unchecked";

        // Setting a check item active in GTK emits the same activate signal as a click, so the
        // count must stay at 1.
        menus->set_checked("m1", true);
        EXPECT_TRUE(gtk_check_menu_item_get_active(item));
        EXPECT_EQ(stage.chosen.size(), 1u) << "the page's own report is no choice";

        // The same from the other side: GTK flips true to false, and the tick must return to true.
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        EXPECT_EQ(stage.chosen.size(), 2u);
        EXPECT_TRUE(gtk_check_menu_item_get_active(item)) << "the page reported checked";
        menus->detach();
    }
}

TEST(MenuBar, a_state_report_reaches_the_item_of_its_id_and_no_other) {
    ASSERT_NO_FATAL_FAILURE(init_gtk_on_the_test_display());
    Stage stage;
    // Ids out of order, one a prefix of another, and an item without one.
    const std::vector<std::string> ids = {"edit.paste", "edit", "a", "edit.copy", "", "z.last"};
    MenuNode file{.kind = MenuNode::Kind::submenu, .label = "&File"};
    for (const std::string& id : ids)
        file.children.push_back({.kind = MenuNode::Kind::plain, .label = "Item " + id, .id = id});
    MenuNode bar{.kind = MenuNode::Kind::submenu, .children = {file}};
    {
        auto menus = platform::gtk::make_menu_bar(GTK_BOX(stage.box), bar, stage.callback);
        menus->attach(Theme::light);
        const std::vector<GtkWidget*> top = menu_items_of(stage.box);
        ASSERT_EQ(top.size(), 1u);
        // The box holds the bar, the bar holds File, and File's submenu holds the items.
        GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menu_items_of(top[0])[0]));
        ASSERT_NE(menu, nullptr);
        const std::vector<GtkWidget*> items = menu_items_of(menu);
        // Equal sizes let items[j] stand for ids[j] below.
        ASSERT_EQ(items.size(), ids.size());

        // In sorted order these fall between and around the real ids: "edit.cut" between
        // "edit.copy" and "edit.paste", "zz" after "z.last".
        for (const char* unknown : {"nothing.of.ours", "0", "edit.cut", "zz"})
            menus->set_enabled(unknown, false);
        for (std::size_t j = 0; j < ids.size(); ++j)
            EXPECT_TRUE(gtk_widget_get_sensitive(items[j])) << "an unknown id disabled item " << j;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The item without an id is never addressed, but the inner loop still checks that it
            // stays enabled.
            if (ids[i].empty()) continue;
            menus->set_enabled(ids[i], false);
            for (std::size_t j = 0; j < ids.size(); ++j)
                EXPECT_EQ(gtk_widget_get_sensitive(items[j]) != FALSE, j != i)
                    << "after disabling " << ids[i] << ", item " << j;
            // Each round expects exactly one disabled item, so this one is enabled again first.
            menus->set_enabled(ids[i], true);
        }

        // Items 3 and 4 are "edit.copy" and the one with the empty id; only the first may add to
        // chosen.
        gtk_menu_item_activate(GTK_MENU_ITEM(items[3]));
        gtk_menu_item_activate(GTK_MENU_ITEM(items[4]));
        EXPECT_EQ(stage.chosen, std::vector<std::string>{"edit.copy"}) << "an item without an id";
        menus->detach();
    }
}

} // namespace
} // namespace e2e
