#pragma once
// The pieces of the Windows backend, shared between its files and its tests only.

#include "../loop_backend.h"
#include "view.h"
#include "win32.h"

#include <dwmapi.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// windows.h names MessageBox as a macro for MessageBoxA or MessageBoxW; the seam's own
// MessageBox type is meant wherever the backend writes the name.
#undef MessageBox

namespace platform::win32 {

using platform::MenuCallback;

// The event loop on the thread's Win32 message queue. Events wait in a queue of our own; a
// message to a message-only window wakes the loop, and its window procedure hands the queued
// events to the handler one at a time. A modal dialog run by the handler pumps the same queue, so
// the wake-up can arrive while the handler is still running: it is then left alone, and the
// running dispatch takes the new events once the handler returns. The handler is never
// re-entered.
class Loop final : public QueuedLoop {
  public:
    // On the UI thread: the loop belongs to the thread that makes it.
    Loop();
    ~Loop() override;

    // Whether this loop has been made and can take posts (false when the window could not be).
    bool ready() const override { return wake_window_ != nullptr; }

  private:
    static LRESULT CALLBACK wake_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) noexcept;
    bool wake() override;
    bool arm(std::chrono::milliseconds delay) override;
    void run_native() override;
    void end_native(int status) override;

    HWND wake_window_ = nullptr;
    UINT_PTR next_timer_ = 1;
};

// One copy per user and session (instance.cpp): the first copy publishes a window that takes
// later starts' command lines, which arrive as events::CommandLine.
class Instance {
  public:
    explicit Instance(std::shared_ptr<QueuedLoop> loop);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // True when a running copy took this command line; false when this copy is the first (it
    // then takes later starts' command lines) or no running copy could be reached.
    bool hand_over(const std::vector<std::string>& args);

    // The name of one of the program's objects for a user (a SID's string form) in the caller's
    // session.
    static std::wstring object_name(std::wstring_view user, std::wstring_view what);

    // Whether the window belongs to a process that runs as the user (a SID's string form): a
    // copy of another user's in this session is never handed this user's documents, and never
    // has this copy open one. False when the window's process or its user cannot be read.
    static bool sent_by(HWND sender, const std::wstring& user);

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept;
    bool send(HWND receiver, const std::wstring& user, const std::vector<std::string>& args);
    void publish(const std::wstring& name);

    std::shared_ptr<QueuedLoop> loop_;
    HWND receiver_ = nullptr;
    HANDLE published_ = nullptr;
    std::wstring user_; // this copy's user, a SID's string form
};

class MenuBar;

// The main window: a top-level window whose client area the web view fills, below the menu bar.
class Window final : public platform::Window {
  public:
    // Null when the window cannot be created.
    static std::unique_ptr<Window> make(const WindowSpec& spec, std::shared_ptr<Loop> loop,
                                        std::shared_ptr<MenuCallback> menu);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void set_title(const std::string& utf8) override;
    void set_theme(Theme theme) override;
    std::unique_ptr<platform::MenuBar> make_menu_bar(const MenuNode& bar) override;

    HWND handle() const { return window_; }
    // The view that fills the client area; the window tells it about size and focus. The slot is
    // shared with the view's owner, which empties it when the view goes.
    void host(HostedView* view);
    std::shared_ptr<HostedView*> view_slot() const { return view_slot_; }
    // The bar whose items WM_COMMAND reports, or none.
    void set_bar(MenuBar* bar) { bar_ = bar; }
    MenuBar* bar() const { return bar_; }

  private:
    Window(std::shared_ptr<Loop> loop, std::shared_ptr<MenuCallback> menu);
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept;
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void fit_view();

    HWND window_ = nullptr;
    std::shared_ptr<Loop> loop_;
    std::shared_ptr<MenuCallback> menu_;
    std::shared_ptr<HostedView*> view_slot_;
    MenuBar* bar_ = nullptr;
    Theme theme_ = Theme::light;
    bool minimised_ = false;
};

// A realised menu bar: the native menus and the item ids they report.
class MenuBar final : public platform::MenuBar {
  public:
    MenuBar(Window& window, const MenuNode& tree, std::shared_ptr<MenuCallback> callback);
    ~MenuBar() override;
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    void attach(Theme theme) override;
    void detach() override;
    void set_theme(Theme theme) override;
    void set_enabled(const std::string& id, bool enabled) override;
    void set_checked(const std::string& id, bool checked) override;

    // WM_COMMAND from this bar: the chosen item's command number. False when it is none of ours.
    bool chosen(UINT command);
    HMENU handle() const { return menu_; }

    // The bar's own titles, drawn by us in the dark theme (WM_MEASUREITEM, WM_DRAWITEM).
    bool measure(MEASUREITEMSTRUCT& item);
    bool draw(const DRAWITEMSTRUCT& item);

  private:
    void fill(HMENU menu, const std::vector<MenuNode>& nodes);
    bool attached() const;
    void paint_titles(Theme theme);

    Window& window_;
    HMENU menu_ = nullptr;
    std::shared_ptr<MenuCallback> callback_;
    std::map<std::string, UINT> commands_; // item id → command number
    std::map<UINT, std::string> ids_;      // command number → item id
    UINT next_command_ = 1;
    std::vector<std::wstring> titles_; // the bar's own entries, without accelerators
    HBRUSH dark_brush_ = nullptr;
};

// A label of the core ("&" marks a mnemonic, "&&" is a literal "&") with its accelerator ("Ctrl+
// Shift+S", "Ctrl+Comma", "F1", "Delete") as a Win32 menu item's text: the accelerator in the
// system's notation after a tab.
std::wstring menu_item_text(std::string_view label, std::string_view accel);

// The main window, for dialogs owned by it; null when there is none.
HWND main_window();

// Native dialogs over `owner()` when a box is owned.
std::unique_ptr<platform::Dialogs> make_dialogs(std::function<HWND()> owner);

// A message box with custom labels as a task dialog: the pressed button's label, or none when the
// box was closed without one. The button of label i has the command number first_button + i.
inline constexpr int first_button = 100;

// Whether the window title bar should be dark: the immersive dark mode attribute of the desktop
// window manager, which older headers do not name, set through `set` (none: the system's
// DwmSetWindowAttribute, loaded from System32; a test passes its own).
using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
void set_dark_title_bar(HWND window, bool dark, SetWindowAttribute set = nullptr);

} // namespace platform::win32
