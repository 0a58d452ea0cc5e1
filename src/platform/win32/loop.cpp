// The event loop's native half on the thread's Win32 message queue; the queue and its dispatch
// are platform::QueuedLoop's.

#include "parts.h"

#include <utility>

namespace platform::win32 {

namespace {

constexpr UINT wake_message = WM_APP + 1;
constexpr const wchar_t* wake_class = L"QuenvaleLoop";

bool register_wake_class(WNDPROC procedure) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = wake_class;
    // A second loop in the same process finds the class already there.
    return ::RegisterClassExW(&type) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

Loop::Loop() {
    if (!register_wake_class(&Loop::wake_procedure)) return;
    // A message-only window: never shown, never enumerated, only a target for the wake-up.
    wake_window_ = ::CreateWindowExW(0, wake_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
    if (wake_window_) ::SetWindowLongPtrW(wake_window_, GWLP_USERDATA, LONG_PTR(this));
}

Loop::~Loop() {
    if (!wake_window_) return;
    // The window forgets the loop at once, on whichever thread the loop goes: a wake-up or a
    // timer still queued for it then finds nothing to act on.
    ::SetWindowLongPtrW(wake_window_, GWLP_USERDATA, 0);
    // Only the thread that made the window may destroy it; from another thread (the last proxy
    // held by a worker) the window is asked to close, which its own thread does.
    if (::GetWindowThreadProcessId(wake_window_, nullptr) == ::GetCurrentThreadId())
        (void)::DestroyWindow(wake_window_); // nothing is left to act on a failure here
    else
        (void)::PostMessageW(wake_window_, WM_CLOSE, 0, 0); // else it stays to the process's end
}

bool Loop::wake() {
    // One wake-up at a time keeps the thread's message queue far from its limit however many
    // events are posted; the queue of our own holds them in order.
    return ::PostMessageW(wake_window_, wake_message, 0, 0) != FALSE;
}

bool Loop::arm(std::chrono::milliseconds delay) {
    // A timer of its own for each timed event, ended when it first fires.
    const UINT_PTR id = next_timer_++;
    return ::SetTimer(wake_window_, id, static_cast<UINT>(delay.count()), nullptr) != 0;
}

LRESULT CALLBACK Loop::wake_procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
    // The barrier between the window manager's callback and the handler: an exception escaping
    // App ends the process here rather than unwinding through system frames.
    if (message == wake_message) {
        if (auto* loop = reinterpret_cast<Loop*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            loop->pump();
        return 0;
    }
    if (message == WM_TIMER) {
        (void)::KillTimer(window, wparam); // a timer that cannot be ended fires again: harmless
        if (auto* loop = reinterpret_cast<Loop*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            loop->expire();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

void Loop::run_native() {
    MSG message{};
    // GetMessageW fails (-1) only for an invalid window filter, and there is none.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void Loop::end_native(int status) {
    ::PostQuitMessage(status);
}

} // namespace platform::win32
