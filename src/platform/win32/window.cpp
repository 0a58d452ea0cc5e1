// The main window.

#include "parts.h"

#include <dwmapi.h>

namespace platform::win32 {

namespace {

constexpr const wchar_t* window_class = L"QuenvaleWindow";
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_ex_style = 0;
constexpr UINT logical_dpi = USER_DEFAULT_SCREEN_DPI;

HWND the_main_window = nullptr;

// The desktop window manager's attribute that gives a window the dark title bar: 20 on Windows 10
// from 20H1 (build 19041) and Windows 11, 19 on the builds from 1809 (17763) before it. Older
// headers, these among them, name neither.
constexpr DWORD immersive_dark_mode = 20;
constexpr DWORD immersive_dark_mode_before_20h1 = 19;

int scaled(int logical, UINT dpi) {
    return ::MulDiv(logical, static_cast<int>(dpi), static_cast<int>(logical_dpi));
}

// The outer size of a window whose client area is `width` × `height` logical pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi, bool menu) {
    RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
    // Fails only for a DPI the system does not know; the client size alone is then used.
    (void)::AdjustWindowRectExForDpi(&rect, window_style, menu ? TRUE : FALSE, window_ex_style,
                                     dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

bool register_window_class(WNDPROC procedure) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.style = CS_HREDRAW | CS_VREDRAW;
    type.lpfnWndProc = procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The view covers the client area; until it is there the system's window colour shows.
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    type.lpszClassName = window_class;
    return ::RegisterClassExW(&type) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

HWND main_window() {
    return the_main_window;
}

void set_dark_title_bar(HWND window, bool dark, SetWindowAttribute set) {
    const BOOL value = dark ? TRUE : FALSE;
    // A build that does not know an attribute refuses it; a build before 1809 refuses both and
    // keeps its light title bar, which is all that can be done there. dwmapi is no known library
    // of the system, so it is loaded from System32 by its full name rather than imported, which
    // would look beside the program first.
    static const auto system_set =
        system_function<decltype(::DwmSetWindowAttribute)>(L"dwmapi.dll", "DwmSetWindowAttribute");
    if (!set) set = system_set;
    if (!set) return;
    if (SUCCEEDED(set(window, immersive_dark_mode, &value, sizeof value))) return;
    (void)set(window, immersive_dark_mode_before_20h1, &value, sizeof value);
}

Window::Window(std::shared_ptr<Loop> loop, std::shared_ptr<MenuCallback> menu)
    : loop_(std::move(loop)), menu_(std::move(menu)),
      view_slot_(std::make_shared<HostedView*>(nullptr)) {}

std::unique_ptr<Window> Window::make(const WindowSpec& spec, std::shared_ptr<Loop> loop,
                                     std::shared_ptr<MenuCallback> menu) {
    if (!register_window_class(&Window::procedure)) return nullptr;
    std::unique_ptr<Window> self(new Window(std::move(loop), std::move(menu)));
    // Sized for the primary monitor's scale first; the window may open on another monitor, whose
    // scale it then learns from the system right after creation.
    const UINT system_dpi = ::GetDpiForSystem();
    const SIZE size = outer_size(spec.width, spec.height, system_dpi, false);
    const std::wstring title = wide(spec.title);
    HWND window = ::CreateWindowExW(window_ex_style, window_class, title.c_str(), window_style,
                                    CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), self.get());
    if (!window) return nullptr;
    const UINT dpi = ::GetDpiForWindow(window);
    if (dpi != 0 && dpi != system_dpi) {
        const SIZE actual = outer_size(spec.width, spec.height, dpi, false);
        (void)::SetWindowPos(window, nullptr, 0, 0, actual.cx, actual.cy,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    set_dark_title_bar(window, spec.theme == Theme::dark);
    self->theme_ = spec.theme;
    // Visible from the start; the return value is the previous visibility, not an error.
    (void)::ShowWindow(window, SW_SHOWNORMAL);
    (void)::UpdateWindow(window);
    the_main_window = window;
    return self;
}

Window::~Window() {
    if (!window_) return;
    if (the_main_window == window_) the_main_window = nullptr;
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    (void)::DestroyWindow(window_); // the process is ending; nothing is left to act on a failure
}

LRESULT CALLBACK Window::procedure(HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Window*>(create->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(self));
    }
    auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
    return self->handle_message(message, wparam, lparam);
}

LRESULT Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CLOSE:
        // The window stays open: only App decides to quit, and the loop then ends.
        loop_->post(events::CloseRequested{});
        return 0;
    case WM_SIZE:
        // A minimised window's view is told it cannot be seen, and told again when it can.
        if (HostedView* view = *view_slot_) {
            const bool minimised = wparam == SIZE_MINIMIZED;
            if (minimised != minimised_) view->set_visible(!minimised);
        }
        minimised_ = wparam == SIZE_MINIMIZED;
        fit_view();
        return 0;
    case WM_MOVE:
    case WM_MOVING:
        if (HostedView* view = *view_slot_) view->moved();
        break;
    case WM_DPICHANGED: {
        // The system proposes the window's rectangle at the new scale; the view follows through
        // the WM_SIZE that moving it sends.
        const auto* proposed = reinterpret_cast<const RECT*>(lparam);
        (void)::SetWindowPos(window_, nullptr, proposed->left, proposed->top,
                             proposed->right - proposed->left, proposed->bottom - proposed->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
        fit_view();
        return 0;
    }
    case WM_ACTIVATE:
        // The keyboard goes to the view; without one the system gives it to the window itself.
        if (HostedView* view = *view_slot_; view && LOWORD(wparam) != WA_INACTIVE) {
            view->focus();
            return 0;
        }
        break;
    case WM_SETFOCUS:
        if (HostedView* view = *view_slot_) {
            view->focus();
            return 0;
        }
        break;
    case WM_SETTINGCHANGE:
        // The user switched Windows between light and dark app mode (Settings › Personalisation ›
        // Colours): the change is announced under this name, and the value is read again.
        if (lparam && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) ==
                          L"ImmersiveColorSet")
            loop_->post(events::DesktopScheme{apps_use_dark_theme()});
        break;
    case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
        if (item->CtlType == ODT_MENU && bar_ && bar_->measure(*item)) return TRUE;
        break;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        if (item->CtlType == ODT_MENU && bar_ && bar_->draw(*item)) return TRUE;
        break;
    }
    case WM_COMMAND:
        // A menu item: the notification code is 0 and no control sends it. Accelerator tables
        // are not used (the page has the keys), so code 1 never comes.
        if (HIWORD(wparam) == 0 && lparam == 0 && bar_ && bar_->chosen(LOWORD(wparam))) return 0;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window_, message, wparam, lparam);
}

void Window::host(HostedView* view) {
    *view_slot_ = view;
    if (view) view->set_theme(theme_);
    fit_view();
}

void Window::fit_view() {
    HostedView* view = *view_slot_;
    if (!view) return;
    RECT client{};
    if (!::GetClientRect(window_, &client)) return;
    view->resize(client);
}

void Window::set_title(const std::string& utf8) {
    // A failure leaves the old title, which is all that can be done.
    (void)::SetWindowTextW(window_, wide(utf8).c_str());
}

void Window::set_theme(Theme theme) {
    theme_ = theme;
    if (HostedView* view = *view_slot_) view->set_theme(theme);
    set_dark_title_bar(window_, theme == Theme::dark);
    // The frame is drawn again only when it changes; make it change now.
    (void)::SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                             SWP_FRAMECHANGED);
}

std::unique_ptr<platform::MenuBar> Window::make_menu_bar(const MenuNode& bar) {
    return std::make_unique<MenuBar>(*this, bar, menu_);
}

} // namespace platform::win32
