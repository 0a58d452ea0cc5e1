// The web view of a build without a web engine: a plain child window that says so. It evaluates
// no script, so the page never boots; the window, its loop, dialogs and close request still work
// around it. The build uses it only while the tree holds no engine binding.

#include "parts.h"

namespace platform::win32 {

namespace {

constexpr const wchar_t* view_class = L"QuenvaleNoEngine";
constexpr const wchar_t* notice =
    L"This build of Quenvale has no web engine, so the editor page cannot be shown.";

class NoEngineView final : public HostedView {
  public:
    static std::unique_ptr<NoEngineView> make(HWND parent, Rgba background, std::string& error) {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = &NoEngineView::procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        type.lpszClassName = view_class;
        if (!::RegisterClassExW(&type) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            error = error_text(::GetLastError());
            return nullptr;
        }
        std::unique_ptr<NoEngineView> self(new NoEngineView(background));
        RECT client{};
        (void)::GetClientRect(parent, &client); // an empty rectangle until the first WM_SIZE
        self->window_ =
            ::CreateWindowExW(0, view_class, notice, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                              client.right - client.left, client.bottom - client.top, parent,
                              nullptr, ::GetModuleHandleW(nullptr), self.get());
        if (!self->window_) {
            error = error_text(::GetLastError());
            return nullptr;
        }
        return self;
    }

    ~NoEngineView() override {
        if (!window_) return;
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        (void)::DestroyWindow(window_); // going with its parent is just as good
    }

    // There is no page to run it in.
    bool eval(const std::string&) override { return false; }

    void set_background(Rgba colour) override {
        background_ = colour;
        (void)::InvalidateRect(window_, nullptr, TRUE);
    }

    void resize(const RECT& client) override {
        (void)::MoveWindow(window_, client.left, client.top, client.right - client.left,
                           client.bottom - client.top, TRUE);
    }

    void focus() override { (void)::SetFocus(window_); }

  private:
    explicit NoEngineView(Rgba background) : background_(background) {}

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<NoEngineView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_PAINT) {
            self->paint(window);
            return 0;
        }
        if (message == WM_ERASEBKGND) return 1; // painted whole in WM_PAINT
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    void paint(HWND window) {
        PAINTSTRUCT paint{};
        HDC dc = ::BeginPaint(window, &paint);
        if (!dc) return;
        RECT client{};
        (void)::GetClientRect(window, &client);
        HBRUSH brush = ::CreateSolidBrush(RGB(background_.r, background_.g, background_.b));
        if (brush) {
            (void)::FillRect(dc, &client, brush);
            (void)::DeleteObject(brush);
        }
        // Light text on a dark background and the other way round.
        const int luminance = background_.r * 3 + background_.g * 6 + background_.b;
        (void)::SetTextColor(dc, luminance > 1280 ? RGB(32, 34, 38) : RGB(222, 225, 229));
        (void)::SetBkMode(dc, TRANSPARENT);
        HGDIOBJ old = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
        (void)::DrawTextW(dc, notice, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        (void)::SelectObject(dc, old);
        (void)::EndPaint(window, &paint);
    }

    HWND window_ = nullptr;
    Rgba background_;
};

} // namespace

std::unique_ptr<HostedView> make_view(HWND window, WebViewConfig config, std::string& error) {
    return NoEngineView::make(window, config.background, error);
}

// Nothing is looked for: this build has no engine, and its view says so in the window. Starting
// without a window instead (the answer "absent") would send the user after a runtime that this
// build could not use either.
bool engine_present() {
    return true;
}

} // namespace platform::win32
