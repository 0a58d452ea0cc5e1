// Work posted by the engine's handlers, run from the thread's message loop once they returned.

#include "binding.h"

namespace platform::win32::webview2 {

Tasks::Tasks() {
    static const ATOM registered = [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = &Tasks::procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = class_name;
        return ::RegisterClassExW(&type);
    }();
    if (registered)
        window_ = ::CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (window_) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Tasks::~Tasks() {
    if (window_) ::DestroyWindow(window_);
}

bool Tasks::post(std::function<void()> task) {
    if (!window_) return false;
    queue_.push_back(std::move(task));
    if (::PostMessageW(window_, WM_APP, 0, 0)) return true;
    queue_.pop_back();
    return false;
}

LRESULT CALLBACK Tasks::procedure(HWND window, UINT message, WPARAM w, LPARAM l) noexcept {
    if (message != WM_APP) return ::DefWindowProcW(window, message, w, l);
    auto* self = reinterpret_cast<Tasks*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || self->queue_.empty()) return 0;
    std::function<void()> task = std::move(self->queue_.front());
    self->queue_.pop_front();
    try {
        task();
    } catch (...) {
        // A task is one engine decision; the engine has its answer either way (see downloads).
    }
    return 0;
}

} // namespace platform::win32::webview2
