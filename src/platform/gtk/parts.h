#pragma once
// The pieces of the GTK backend, shared between its files only.

#include "../loop_backend.h"
#include "../platform.h"

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::gtk {

using platform::MenuCallback;

// The event loop. Events are queued and handed to the loop handler one at a time from an idle
// callback of the GLib main context; one delivered on the UI thread while the handler is free
// (a page message) is handled at once. A dialog run by the handler spins a nested main loop;
// events arriving meanwhile stay queued until the handler returns, so the handler is never
// re-entered.
class Loop final : public QueuedLoop, public std::enable_shared_from_this<Loop> {
  private:
    bool wake() override;
    bool arm(std::chrono::milliseconds delay) override;
    bool on_ui_thread() const override;
    void run_native() override;
    void end_native(int status) override;

    // The UI thread only, while the loop runs.
    GMainLoop* main_loop_ = nullptr;
};

// The program's single-instance registration on the session bus (instance.cpp).
class Instance {
  public:
    explicit Instance(std::shared_ptr<Loop> loop);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    // Registers under `app_id`. When another copy holds the name, sends it the arguments and
    // answers true; when this copy is the first (or no bus is reachable) answers false, and
    // later starts' command lines arrive as events::CommandLine.
    bool hand_over(const std::string& app_id, const std::vector<std::string>& args);

  private:
    static void on_command_line(GSimpleAction*, GVariant* parameter, gpointer self) noexcept;
    static void on_activate(GApplication*, gpointer self) noexcept;
    static void on_open(GApplication*, gpointer files, gint count, gchar* hint,
                        gpointer self) noexcept;

    std::shared_ptr<Loop> loop_;
    GApplication* app_ = nullptr;
};

// The window with its vertical box: the menu bar goes on top, the web view fills the rest.
class Window final : public platform::Window {
  public:
    Window(const WindowSpec& spec, std::shared_ptr<Loop> loop, std::shared_ptr<MenuCallback> menu);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void set_title(const std::string& utf8) override;
    void set_theme(Theme theme) override;
    std::unique_ptr<platform::MenuBar> make_menu_bar(const MenuNode& bar) override;

    GtkWindow* widget() const { return GTK_WINDOW(window_); }
    GtkBox* box() const { return GTK_BOX(box_); }
    // Puts the window on screen, in its theme; it is made hidden.
    void show();

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept;

    Theme theme_;
    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    std::shared_ptr<Loop> loop_;
    std::shared_ptr<MenuCallback> menu_;
};

// Makes GTK draw windows and menus in the dark or light variant of the theme. GTK keeps one such
// setting for the whole process.
void apply_theme(Theme theme);

std::unique_ptr<platform::MenuBar> make_menu_bar(GtkBox* box, const MenuNode& bar,
                                                 std::shared_ptr<MenuCallback> callback);

// The view, or why the engine cannot make it.
Result<std::unique_ptr<platform::WebView>> make_webview(Window& window, WebViewConfig config,
                                                        const std::string& extension_dir,
                                                        std::shared_ptr<Loop> loop);

// The program's icon in the icon theme, for the windows and the About box.
inline constexpr const char* program_icon = "quenvale";
// The program's name, which titles the boxes that have no headline of their own.
inline constexpr const char* program_name = "Quenvale";
// Makes the program icon every window's icon; a tree unpacked anywhere brings its icons beside
// the program, an installed program finds them in the desktop's icon theme.
void use_program_icon();

// Takes drags of files from other programs off the web view: dropped files are posted as
// events::Dropped (drop.cpp).
void take_file_drops(GtkWidget* view, std::shared_ptr<Loop> loop);

// The main window's GTK widget, for dialogs owned by it; null when there is none yet.
GtkWindow* main_window();
void set_main_window(GtkWindow* window);

std::unique_ptr<platform::Dialogs> make_dialogs(bool display);

// A file-chooser filter (floating reference) that matches the extensions in any case.
GtkFileFilter* file_filter(const FileFilter& filter);

} // namespace platform::gtk
