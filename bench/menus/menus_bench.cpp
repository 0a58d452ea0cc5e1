// What a menu refresh costs the host: building the whole bar from a page model of 1,000 items,
// a refresh whose model has not changed, the same refresh when the bar is stale and is rebuilt,
// and a state report for every command, beside the cost of creating the same number of bare GTK
// menu items.
//
// The core's figures stop at the platform seam: the bar handed to the window is a null bar, so
// they show the host's own work (reading the model, laying out the tree, registering actions,
// applying states). The GTK figure is the floor any native bar of that size pays on top.
//
// Two more figures put the whole build on the real GTK bar beside a bare GTK bar of the same shape
// built in plain GTK, each followed by the work GTK has queued for it.

#include "platform/native.h"
#include "support/fakes.h"

#include "backend.h"
#include "parts.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int menu_count = 10, sections_per_menu = 10, items_per_section = 10;
constexpr int item_count = menu_count * sections_per_menu * items_per_section;

class NullBar final : public platform::MenuBar {
  public:
    void attach(platform::Theme) override {}
    void detach() override {}
    void set_theme(platform::Theme) override {}
    void set_enabled(const std::string&, bool) override {}
    void set_checked(const std::string&, bool) override {}
};

class NullWindow final : public platform::Window {
  public:
    void set_title(const std::string&) override {}
    void set_theme(platform::Theme) override {}
    std::unique_ptr<platform::MenuBar> make_menu_bar(const platform::MenuNode& tree) override {
        benchmark::DoNotOptimize(tree.children.size());
        return std::make_unique<NullBar>();
    }
};

class NullWebView final : public platform::WebView {
  public:
    bool eval(const std::string& script) override {
        benchmark::DoNotOptimize(script.size());
        return true;
    }
    bool ask(const std::string& script, std::uint64_t) override { return eval(script); }
    bool reply(std::string_view id, bool, std::string value) override {
        benchmark::DoNotOptimize(id.size() + value.size());
        return true;
    }
    void set_background(platform::Rgba) override {}
};

// Ten menus of ten sections of ten items, every tenth command a checked toggle.
json model() {
    json menus = json::array(), order = json::array();
    int n = 0;
    for (int m = 0; m < menu_count; ++m) {
        json sections = json::array();
        for (int s = 0; s < sections_per_menu; ++s) {
            json items = json::array();
            for (int i = 0; i < items_per_section; ++i, ++n)
                items.push_back({{"cmd", "command" + std::to_string(n)},
                                 {"label", "Command " + std::to_string(n) + " & more"}});
            sections.push_back(std::move(items));
        }
        const std::string title = "Menu" + std::to_string(m);
        menus.push_back({{"title", title}, {"sections", std::move(sections)}});
        order.push_back(title);
    }
    return {{"menus", std::move(menus)}, {"order", std::move(order)}, {"settings", "command0"}};
}

json state() {
    json enabled = json::object(), checked = json::object();
    for (int n = 0; n < item_count; ++n) {
        enabled["command" + std::to_string(n)] = n % 3 != 0;
        if (n % 10 == 0) checked["command" + std::to_string(n)] = n % 20 == 0;
    }
    return {{"enabled", std::move(enabled)}, {"checked", std::move(checked)}};
}

// An App on null platform pieces, its data folder in a temporary folder of its own.
struct Host {
    fakes::TempDir dir;
    fakes::System system;
    platform::ScopedSystem scoped{system};
    NullWindow window;
    NullWebView webview;
    fakes::Dialogs dialogs;
    App app;

    Host()
        : app((system.config = dir / "config", system.data = dir / "data",
               Ui{window, webview, dialogs}),
              std::make_shared<fakes::Proxy>(), std::make_shared<documents::Shared>(), "1.0.0",
              documents::Docs::starting(std::nullopt), Look{}) {}

    // The page's answer to the newest script, as the bridge delivers it.
    void answer(const std::string& value_text) {
        app.page_message("{\"id\":" + std::to_string(app.conversations.last()) +
                         ",\"kind\":\"hostReply\",\"ok\":true,\"v\":" + value_text + "}");
    }
};

void core_build(benchmark::State& s) {
    Host host;
    const json m = model();
    host.app.page_state(state());
    for (auto _ : s)
        host.app.build_menus(m);
    s.SetItemsProcessed(s.iterations() * item_count);
}

void core_unchanged_refresh(benchmark::State& s) {
    Host host;
    const std::string answer = jsonx::compact({{"model", model()}, {"state", state()}});
    host.app.refresh_menus();
    host.answer(answer);
    for (auto _ : s) {
        host.app.refresh_menus();
        host.answer(answer);
    }
    s.SetItemsProcessed(s.iterations() * item_count);
    s.counters["answer_bytes"] = static_cast<double>(answer.size());
}

// The same answer after the bar was marked stale: parsing the answer, then a full rebuild.
void core_refresh_with_rebuild(benchmark::State& s) {
    Host host;
    const std::string answer = jsonx::compact({{"model", model()}, {"state", state()}});
    for (auto _ : s) {
        host.app.refresh_menus_now();
        host.answer(answer);
    }
    s.SetItemsProcessed(s.iterations() * item_count);
}

void core_state_report(benchmark::State& s) {
    Host host;
    host.app.page_state(state());
    host.app.build_menus(model());
    const json report = state();
    for (auto _ : s)
        host.app.page_state(report);
    s.SetItemsProcessed(s.iterations() * item_count);
}

bool have_display = false;

void gtk_bare_items(benchmark::State& s) {
    if (!have_display) {
        s.SkipWithError("GTK could not be initialised (no display: run under xvfb-run -a)");
        return;
    }
    std::vector<std::string> labels;
    for (int n = 0; n < item_count; ++n)
        labels.push_back("Command " + std::to_string(n));
    for (auto _ : s) {
        GtkWidget* menu = gtk_menu_new();
        g_object_ref_sink(menu);
        for (const std::string& label : labels)
            gtk_menu_shell_append(GTK_MENU_SHELL(menu),
                                  gtk_menu_item_new_with_label(label.c_str()));
        gtk_widget_destroy(menu);
        g_object_unref(menu);
    }
    s.SetItemsProcessed(s.iterations() * item_count);
}

// Runs what GTK has queued (style, size and drawing work a build leaves behind), so that each
// build is measured with the work it causes.
void settle() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// A window of the real backend, which also keeps a copy of the first tree it is asked to show,
// so that the bare bar below can be built in exactly the same shape.
class KeepingWindow final : public platform::Window {
  public:
    // Without a display there is no window, and the benchmarks that need one are skipped.
    // On screen, as the program puts its window once the page has begun loading, and as the bare
    // bar's window is.
    explicit KeepingWindow(Result<std::unique_ptr<platform::Window>> made)
        : real_(made ? std::move(*made) : nullptr) {
        if (real_) static_cast<platform::gtk::Window&>(*real_).show();
    }
    void set_title(const std::string& utf8) override { real_->set_title(utf8); }
    void set_theme(platform::Theme theme) override { real_->set_theme(theme); }
    std::unique_ptr<platform::MenuBar> make_menu_bar(const platform::MenuNode& tree) override {
        if (!kept) kept = tree;
        return real_->make_menu_bar(tree);
    }
    std::optional<platform::MenuNode> kept;

  private:
    std::unique_ptr<platform::Window> real_;
};

// The host's whole bar on the real GTK window: the core's tree, the GTK bar made from it, put in
// the window and given the page's states, as a page's menu model arriving makes it.
struct RealBar {
    fakes::TempDir dir;
    fakes::System system;
    platform::ScopedSystem scoped{system};
    platform::gtk::Backend backend{{}};
    KeepingWindow window{backend.make_window({.title = "Quenvale", .width = 1440, .height = 900})};
    NullWebView webview;
    fakes::Dialogs dialogs;
    App app;
    json menu_model = model();

    RealBar()
        : app((system.config = dir / "config", system.data = dir / "data",
               Ui{window, webview, dialogs}),
              std::make_shared<fakes::Proxy>(), std::make_shared<documents::Shared>(), "1.0.0",
              documents::Docs::starting(std::nullopt), Look{}) {
        app.apply_look(Look{});
        app.page_state(state());
        app.build_menus(menu_model);
        settle();
    }
};

RealBar& real_bar() {
    static RealBar bar;
    return bar;
}

void gtk_real_bar(benchmark::State& s) {
    if (!have_display) {
        s.SkipWithError("GTK could not be initialised (no display: run under xvfb-run -a)");
        return;
    }
    RealBar& bar = real_bar();
    for (auto _ : s) {
        bar.app.build_menus(bar.menu_model);
        settle();
    }
    s.SetItemsProcessed(s.iterations() * item_count);
}

void on_bare_activate(GtkMenuItem*, gpointer) {}

// The same tree in plain GTK, with what any working bar of this shape needs: mnemonic labels,
// separators, check items with their state, insensitive items, submenus, the shortcut shown
// beside the label, and a handler for each item's activation.
void fill_bare(GtkMenuShell* shell, const std::vector<platform::MenuNode>& nodes) {
    using Kind = platform::MenuNode::Kind;
    for (const platform::MenuNode& node : nodes) {
        std::string label = node.label;
        std::replace(label.begin(), label.end(), '&', '_');
        GtkWidget* item = nullptr;
        switch (node.kind) {
        case Kind::separator:
            item = gtk_separator_menu_item_new();
            break;
        case Kind::submenu: {
            item = gtk_menu_item_new_with_mnemonic(label.c_str());
            GtkWidget* menu = gtk_menu_new();
            fill_bare(GTK_MENU_SHELL(menu), node.children);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
            break;
        }
        case Kind::plain:
            item = gtk_menu_item_new_with_mnemonic(label.c_str());
            break;
        case Kind::check:
            item = gtk_check_menu_item_new_with_mnemonic(label.c_str());
            if (node.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
            break;
        }
        if (!node.enabled) gtk_widget_set_sensitive(item, FALSE);
        if (node.kind == Kind::plain || node.kind == Kind::check) {
            if (!node.accel.empty())
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))),
                                          GDK_KEY_F1, GdkModifierType{});
            g_signal_connect(item, "activate", G_CALLBACK(on_bare_activate), nullptr);
        }
        gtk_menu_shell_append(shell, item);
    }
}

void gtk_bare_bar(benchmark::State& s) {
    if (!have_display) {
        s.SkipWithError("GTK could not be initialised (no display: run under xvfb-run -a)");
        return;
    }
    const platform::MenuNode& tree = *real_bar().window.kept;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    GtkWidget* bar = nullptr;
    for (auto _ : s) {
        if (bar) gtk_widget_destroy(bar);
        bar = gtk_menu_bar_new();
        fill_bare(GTK_MENU_SHELL(bar), tree.children);
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        gtk_widget_show_all(bar);
        settle();
    }
    gtk_widget_destroy(window);
    settle();
    s.SetItemsProcessed(s.iterations() * item_count);
}

} // namespace

BENCHMARK(core_build)->Unit(benchmark::kMicrosecond);
BENCHMARK(core_unchanged_refresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(core_refresh_with_rebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(core_state_report)->Unit(benchmark::kMicrosecond);
BENCHMARK(gtk_bare_items)->Unit(benchmark::kMicrosecond);
BENCHMARK(gtk_real_bar)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(gtk_bare_bar)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    have_display = gtk_init_check(&argc, &argv);
    platform::ScopedSystem native(platform::native_system());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
