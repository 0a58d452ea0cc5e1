// The app protocol: every request the page makes to its own origin is answered by the host.

#include "binding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace platform::win32::webview2 {

namespace {

// "https://quenvale.localhost/…" → "https://quenvale.localhost/*": every request the page makes
// to its own origin goes to the app protocol.
std::wstring origin_filter(const std::string& start_url) {
    const auto scheme = start_url.find("://");
    const auto path = scheme == std::string::npos ? scheme : start_url.find('/', scheme + 3);
    return wide(start_url.substr(0, path) + "/*");
}

const wchar_t* reason_phrase(int status) {
    switch (status) {
    case 200:
        return L"OK";
    case 403:
        return L"Forbidden";
    case 404:
        return L"Not Found";
    default:
        return L"Internal Server Error";
    }
}

// The body of an answer as the stream the engine reads it from: over the bytes the answer already
// holds, moved in, so that a large file is never copied a second time, with its size in 64 bits
// (a memory stream of the system's counts in 32 and would cut a body past 4 GiB). The engine
// reads it from its own threads; a stream is read by one reader at a time.
class BodyStream final : public IStream {
  public:
    explicit BodyStream(std::string body) : body_(std::move(body)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) noexcept override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) ||
            IsEqualIID(riid, IID_IStream)) {
            *out = static_cast<IStream*>(this);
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

    HRESULT STDMETHODCALLTYPE Read(void* into, ULONG count, ULONG* read) noexcept override {
        if (!into) return STG_E_INVALIDPOINTER;
        const std::size_t left = at_ < body_.size() ? body_.size() - at_ : 0;
        const auto n = static_cast<ULONG>(std::min<std::size_t>(count, left));
        std::memcpy(into, body_.data() + at_, n);
        at_ += n;
        if (read) *read = n;
        return n < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) noexcept override {
        return STG_E_ACCESSDENIED; // an answer is read only
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* now) noexcept override {
        long long base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<long long>(at_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<long long>(body_.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        const long long to = base + move.QuadPart;
        if (to < 0) return STG_E_INVALIDFUNCTION;
        at_ = static_cast<std::size_t>(to);
        if (now) now->QuadPart = static_cast<ULONGLONG>(at_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) noexcept override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) noexcept override {
        if (!to) return STG_E_INVALIDPOINTER;
        const std::size_t left = at_ < body_.size() ? body_.size() - at_ : 0;
        std::size_t n = static_cast<std::size_t>(std::min<ULONGLONG>(count.QuadPart, left));
        std::size_t done = 0;
        HRESULT result = S_OK;
        while (done < n && SUCCEEDED(result)) {
            const auto chunk = static_cast<ULONG>(std::min<std::size_t>(n - done, 1u << 30));
            ULONG put = 0;
            result = to->Write(body_.data() + at_ + done, chunk, &put);
            done += put;
            if (put == 0) break;
        }
        at_ += done;
        if (read) read->QuadPart = done;
        if (written) written->QuadPart = done;
        return result;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) noexcept override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() noexcept override { return STG_E_REVERTED; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER,
                                           DWORD) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) noexcept override {
        if (!stat) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = static_cast<ULONGLONG>(body_.size());
        stat->grfMode = STGM_READ;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) noexcept override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        return E_NOTIMPL; // the engine reads each answer once
    }

  private:
    ~BodyStream() = default;

    const std::string body_;
    std::size_t at_ = 0;
    std::atomic<ULONG> references_{1};
};

HRESULT on_resource(State& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    TaskText uri;
    if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(uri.out()))) return S_OK;
    Response response;
    try {
        response = state.config.protocol(uri.utf8().value_or(std::string()));
    } catch (const std::exception&) {
        // A file too large to hold in memory: still an answer, as every request gets one.
        response = {500, {{"Content-Type", "text/plain"}}, "failed", {}};
    }
    std::wstring headers;
    for (const auto& [name, value] : response.headers) {
        if (!headers.empty()) headers += L"\r\n";
        headers += wide(name) + L": " + wide(value);
    }
    ComPtr<IStream> body;
    body.Attach(new (std::nothrow) BodyStream(std::move(response.body)));
    if (!body) return E_OUTOFMEMORY;
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    const HRESULT made = state.environment->CreateWebResourceResponse(
        body.Get(), response.status, reason_phrase(response.status), headers.c_str(), &answer);
    if (FAILED(made)) return made;
    return args->put_Response(answer.Get());
}

} // namespace

void serve_protocol(const std::shared_ptr<State>& state) {
    const StateRef ref = state;
    EventRegistrationToken token{};
    state->check(
        state->webview->AddWebResourceRequestedFilter(
            origin_filter(state->config.start_url).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
        "its app protocol");
    state->check(state->webview->add_WebResourceRequested(
                     handler<ICoreWebView2WebResourceRequestedEventHandler>(
                         IID_ICoreWebView2WebResourceRequestedEventHandler,
                         [ref](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                             auto s = ref.lock();
                             return s ? on_resource(*s, args) : S_OK;
                         })
                         .Get(),
                     &token),
                 "its app protocol");
}

} // namespace platform::win32::webview2
