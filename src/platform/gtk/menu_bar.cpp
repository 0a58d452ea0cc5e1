// The menu bar, realised from the core's plain tree.

#include "menu_text.h"
#include "parts.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace platform::gtk {

namespace {

class MenuBar final : public platform::MenuBar {
  public:
    MenuBar(GtkBox* box, const MenuNode& tree, std::shared_ptr<MenuCallback> callback)
        : box_(box), callback_(std::move(callback)) {
        // Held so that a bar outliving its window never points at a freed box.
        g_object_ref(box_);
        bar_ = gtk_menu_bar_new();
        g_object_ref_sink(bar_);
        fill(GTK_MENU_SHELL(bar_), tree.children);
        by_id_.reserve(chosen_.size());
        for (Chosen& chosen : chosen_)
            by_id_.push_back(&chosen);
        // Stable, so that of items with the same id the last one made is the one found.
        std::stable_sort(by_id_.begin(), by_id_.end(),
                         [](const Chosen* a, const Chosen* b) { return a->id < b->id; });
    }

    ~MenuBar() override {
        detach();
        gtk_widget_destroy(bar_);
        g_object_unref(bar_);
        g_object_unref(box_);
    }

    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    void attach(Theme theme) override {
        apply_theme(theme);
        if (attached()) return;
        gtk_box_pack_start(box_, bar_, FALSE, FALSE, 0);
        gtk_box_reorder_child(box_, bar_, 0);
        gtk_widget_show_all(bar_);
    }

    void detach() override {
        if (!attached()) return;
        // The bar keeps its own reference, so it survives being taken out of the box.
        gtk_container_remove(GTK_CONTAINER(box_), bar_);
    }

    void set_theme(Theme theme) override { apply_theme(theme); }

    void set_enabled(const std::string& id, bool enabled) override {
        Chosen* chosen = find(id);
        if (!chosen) return;
        // A new bar already shows the states it was built with; only a change reaches GTK, which
        // otherwise restyles the item for nothing.
        if ((gtk_widget_get_sensitive(chosen->widget) != FALSE) == enabled) return;
        gtk_widget_set_sensitive(chosen->widget, enabled ? TRUE : FALSE);
    }

    void set_checked(const std::string& id, bool checked) override {
        Chosen* chosen = find(id);
        if (!chosen || !GTK_IS_CHECK_MENU_ITEM(chosen->widget)) return;
        chosen->checked = checked;
        // A new bar already shows the states it was built with; only a change reaches GTK.
        if ((gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(chosen->widget)) != FALSE) ==
            checked)
            return;
        show_checked(GTK_CHECK_MENU_ITEM(chosen->widget), chosen);
    }

  private:
    // Asked of GTK rather than remembered: destroying the window empties the box on its own.
    bool attached() const { return gtk_widget_get_parent(bar_) == GTK_WIDGET(box_); }

    // What an item's activation carries to the callback, and for a check item the state the
    // page last reported. Held by the bar, which destroys its items before these.
    struct Chosen {
        MenuCallback* callback; // the bar's own
        std::string id;
        GtkWidget* widget;
        bool checked = false;
    };

    Chosen* find(const std::string& id) const {
        const auto after = std::upper_bound(
            by_id_.begin(), by_id_.end(), id,
            [](const std::string& wanted, const Chosen* chosen) { return wanted < chosen->id; });
        if (after == by_id_.begin() || (*std::prev(after))->id != id) return nullptr;
        return *std::prev(after);
    }

    // Setting the state activates the item in GTK; that is the program speaking, not the user,
    // so the choice must not reach the callback.
    static void show_checked(GtkCheckMenuItem* item, Chosen* chosen) {
        g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(on_activate), chosen);
        gtk_check_menu_item_set_active(item, chosen->checked ? TRUE : FALSE);
        g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(on_activate), chosen);
    }

    static void on_activate(GtkMenuItem* item, gpointer data) noexcept {
        auto* chosen = static_cast<Chosen*>(data);
        // GTK has already flipped a check item by itself. The tick is the page's to set: it goes
        // back to what the page last reported, and changes when the page reports the new state.
        if (GTK_IS_CHECK_MENU_ITEM(item)) show_checked(GTK_CHECK_MENU_ITEM(item), chosen);
        // Copied first: the choice may build a new bar, and this one goes with its entries.
        MenuCallback* callback = chosen->callback;
        const std::string id = chosen->id;
        if (callback->chosen) callback->chosen(id);
    }

    void fill(GtkMenuShell* shell, const std::vector<MenuNode>& nodes) {
        for (const MenuNode& node : nodes) {
            GtkWidget* item = nullptr;
            const std::string label = mnemonic_label(node.label);
            switch (node.kind) {
            case MenuNode::Kind::separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuNode::Kind::submenu: {
                item = gtk_menu_item_new_with_mnemonic(label.c_str());
                GtkWidget* menu = gtk_menu_new();
                fill(GTK_MENU_SHELL(menu), node.children);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
                break;
            }
            case MenuNode::Kind::plain:
                item = gtk_menu_item_new_with_mnemonic(label.c_str());
                break;
            case MenuNode::Kind::check:
                item = gtk_check_menu_item_new_with_mnemonic(label.c_str());
                // New items are unchecked and sensitive: only the other states are set.
                if (node.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
                break;
            }
            if (node.kind != MenuNode::Kind::separator) {
                if (!node.enabled) gtk_widget_set_sensitive(item, FALSE);
                show_accelerator(item, node.accel);
            }
            if (!node.id.empty() && node.kind != MenuNode::Kind::separator &&
                node.kind != MenuNode::Kind::submenu) {
                Chosen& chosen =
                    chosen_.emplace_back(Chosen{callback_.get(), node.id, item, node.checked});
                g_signal_connect(item, "activate", G_CALLBACK(on_activate), &chosen);
            }
            gtk_menu_shell_append(shell, item);
        }
    }

    // Shows the accelerator beside the label only. It is deliberately not registered with an
    // accelerator group: the keys (Ctrl+C, Ctrl+S, …) belong to the page while it has the
    // keyboard, and the page's bridge forwards the host's own chords.
    static void show_accelerator(GtkWidget* item, const std::string& accel) {
        auto text = accelerator(accel);
        if (!text) return;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
        if (!GTK_IS_ACCEL_LABEL(child)) return;
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(text->c_str(), &key, &mods);
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
    }

    GtkBox* box_;
    GtkWidget* bar_ = nullptr;
    std::shared_ptr<MenuCallback> callback_;
    // The items' entries, which their handlers point to: kept together rather than given to
    // each handler, a thousand small blocks that were freed while GTK destroyed the old bar and
    // that the allocator then merged at each of GLib's table resizes in between.
    std::deque<Chosen> chosen_;
    // The entries by id, for the state reports.
    std::vector<Chosen*> by_id_;
};

} // namespace

std::unique_ptr<platform::MenuBar> make_menu_bar(GtkBox* box, const MenuNode& bar,
                                                 std::shared_ptr<MenuCallback> callback) {
    return std::make_unique<MenuBar>(box, bar, std::move(callback));
}

} // namespace platform::gtk
