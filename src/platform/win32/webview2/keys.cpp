// The keys the engine offers the host before the page.

#include "binding.h"

namespace platform::win32::webview2 {

namespace {

// The menu keys, which the page's bridge never sees as the window's: while the engine has the
// keyboard, the window's menu bar does not hear Alt with a mnemonic, Alt+Space or F10. They are
// handed to the window as the system would have (SC_KEYMENU with the key's character, or none for
// F10 alone); every other key stays with the page, whose bridge script posts the host's chords.
HRESULT on_accelerator(State& state, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) return S_OK;
    if (::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_SHIFT) < 0) return S_OK;
    const bool alt = ::GetKeyState(VK_MENU) < 0;
    LPARAM character = 0;
    if (alt && ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')))
        character = static_cast<LPARAM>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
    else if (alt && key == VK_SPACE)
        character = ' ';
    else if (!(key == VK_F10 && !alt))
        return S_OK;
    HWND top = ::GetAncestor(state.window, GA_ROOT);
    if (!::PostMessageW(top ? top : state.window, WM_SYSCOMMAND, SC_KEYMENU, character))
        return S_OK; // not handed on: the engine keeps the key
    return args->put_Handled(TRUE);
}

} // namespace

void listen_keys(const std::shared_ptr<State>& state) {
    const StateRef ref = state;
    EventRegistrationToken token{};
    // A missing menu-key handler leaves the menu bar to the mouse: not worth stopping for.
    (void)state->controller->add_AcceleratorKeyPressed(
        handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            [ref](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                auto s = ref.lock();
                return s ? on_accelerator(*s, args) : S_OK;
            })
            .Get(),
        &token);
}

} // namespace platform::win32::webview2
