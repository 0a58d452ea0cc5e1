#pragma once
// The small COM pieces the WebView2 binding is written with: event and completion handlers made
// from functions, interface queries by the IIDs the SDK header defines, and the texts the engine
// hands out in task memory. mingw-w64 has no WRL implementation classes, and its headers give the
// SDK's interfaces no __uuidof, so these stand in for both.

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace platform::win32::webview2 {

using Microsoft::WRL::ComPtr;

// Every WebView2 handler interface has exactly one method, Invoke; a Handler implements it with a
// function of the same parameters. No exception leaves Invoke: the engine would not survive one.
template <class Interface, class Method = decltype(&Interface::Invoke)> class Handler;

template <class Interface, class Owner, class... Args>
class Handler<Interface, HRESULT (Owner::*)(Args...)> final : public Interface {
  public:
    using Function = std::function<HRESULT(Args...)>;

    Handler(REFIID iid, Function function) : iid_(iid), function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) noexcept override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
        try {
            return function_(args...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

  private:
    ~Handler() = default;

    IID iid_;
    Function function_;
    std::atomic<ULONG> references_{1};
};

// Takes over the one reference a new object of ours starts with. Not ComPtr::Attach: mingw-w64's
// adds a reference of its own, where the Windows SDK's takes the pointer over, so an object made
// that way is never let go of (a completion's captures, an answer's body).
template <class Interface> ComPtr<Interface> adopt(Interface* made) {
    ComPtr<Interface> owner;
    *owner.GetAddressOf() = made;
    return owner;
}

// A new handler, owned by the pointer returned.
template <class Interface>
ComPtr<Interface> handler(REFIID iid, typename Handler<Interface>::Function function) {
    return adopt<Interface>(new Handler<Interface>(iid, std::move(function)));
}

// Another interface of the same object; null when it has none.
template <class Interface> ComPtr<Interface> query(IUnknown* object, REFIID iid) {
    ComPtr<Interface> found;
    if (object) (void)object->QueryInterface(iid, reinterpret_cast<void**>(found.GetAddressOf()));
    return found;
}

// A text the engine allocated with CoTaskMemAlloc, freed when this goes.
class TaskText {
  public:
    TaskText() = default;
    ~TaskText() { ::CoTaskMemFree(text_); }
    TaskText(const TaskText&) = delete;
    TaskText& operator=(const TaskText&) = delete;

    LPWSTR* out() { return &text_; }
    LPCWSTR get() const { return text_; }
    // The text in UTF-8; none when the engine gave none.
    std::optional<std::string> utf8() const;

  private:
    LPWSTR text_ = nullptr;
};

// An engine failure as the user is shown it: the system's text for the code, and the code.
std::string describe(HRESULT result);

} // namespace platform::win32::webview2
