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

// The body of an answer as the stream the engine reads it from, read only, its size in 64 bits
// (a memory stream of the system's counts in 32 and would cut a body past 4 GiB). The engine
// reads it from its own threads; a stream is read by one reader at a time.
class BodyStream : public IStream {
  public:
    explicit BodyStream(ULONGLONG size) : size_(size) {}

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
        const ULONGLONG left = at_ < size_ ? size_ - at_ : 0;
        ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(count, left));
        if (n > 0 && !read_at(at_, into, n)) {
            if (read) *read = 0;
            return STG_E_READFAULT;
        }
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
            base = static_cast<long long>(size_);
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        const long long to = base + move.QuadPart;
        if (to < 0) return STG_E_INVALIDFUNCTION;
        at_ = static_cast<ULONGLONG>(to);
        if (now) now->QuadPart = at_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) noexcept override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) noexcept override {
        if (!to) return STG_E_INVALIDPOINTER;
        char piece[64 * 1024];
        ULONGLONG done = 0;
        HRESULT result = S_OK;
        while (done < count.QuadPart && SUCCEEDED(result)) {
            ULONG got = 0;
            result = Read(piece, static_cast<ULONG>(std::min<ULONGLONG>(count.QuadPart - done,
                                                                        sizeof piece)),
                          &got);
            if (FAILED(result) || got == 0) break;
            ULONG put = 0;
            result = to->Write(piece, got, &put);
            done += put;
            if (put < got) break;
        }
        if (read) read->QuadPart = done;
        if (written) written->QuadPart = done;
        return FAILED(result) ? result : S_OK;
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
        stat->cbSize.QuadPart = size_;
        stat->grfMode = STGM_READ;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) noexcept override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        return E_NOTIMPL; // the engine reads each answer once
    }

  protected:
    virtual ~BodyStream() = default;
    // Reads `count` bytes at `offset`, all of them inside the body.
    virtual bool read_at(ULONGLONG offset, void* into, ULONG count) noexcept = 0;

  private:
    const ULONGLONG size_;
    ULONGLONG at_ = 0;
    std::atomic<ULONG> references_{1};
};

// Over the bytes the answer already holds, moved in, so that they are never copied again.
class TextStream final : public BodyStream {
  public:
    explicit TextStream(std::string body) : BodyStream(body.size()), body_(std::move(body)) {}

  private:
    bool read_at(ULONGLONG offset, void* into, ULONG count) noexcept override {
        std::memcpy(into, body_.data() + offset, count);
        return true;
    }
    const std::string body_;
};

// Over a served file, read from the disk as the engine asks for each piece: the file is never
// held whole in memory, however large it is.
class FileStream final : public BodyStream {
  public:
    FileStream(HANDLE file, ULONGLONG size) : BodyStream(size), file_(file) {}

  private:
    ~FileStream() override { (void)::CloseHandle(file_); } // only read
    bool read_at(ULONGLONG offset, void* into, ULONG count) noexcept override {
        auto* to = static_cast<char*>(into);
        while (count > 0) {
            // At the offset given, whatever the handle's own position.
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            if (!::ReadFile(file_, to, count, &got, &at) || got == 0) return false; // cut short
            to += got;
            offset += got;
            count -= got;
        }
        return true;
    }
    HANDLE file_;
};

// The served file's body, or none when it cannot be opened.
ComPtr<IStream> file_body(const fs::path& path) {
    auto opened = open_regular_file(path);
    if (!opened) return nullptr;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(*opened, &size) || size.QuadPart < 0) {
        (void)::CloseHandle(*opened);
        return nullptr;
    }
    auto* stream = new (std::nothrow) FileStream(*opened, static_cast<ULONGLONG>(size.QuadPart));
    if (!stream) (void)::CloseHandle(*opened);
    return adopt<IStream>(stream);
}

HRESULT on_resource(State& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    TaskText uri;
    if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(uri.out()))) return S_OK;
    const std::string address = uri.utf8().value_or(std::string());
    Response response;
    ComPtr<IStream> body;
    try {
        // A served file is read by the engine from the disk; one that cannot be opened is asked
        // for again as read, whose answer says why it cannot be served.
        response = state.config.protocol_by_file ? state.config.protocol_by_file(address)
                                                 : state.config.protocol(address);
        if (response.body_file) body = file_body(*response.body_file);
        if (response.body_file && !body) response = state.config.protocol(address);
    } catch (const std::exception&) {
        // Still an answer, as every request gets one.
        response = {500, {{"Content-Type", "text/plain"}}, "failed", {}};
    }
    std::wstring headers;
    for (const auto& [name, value] : response.headers) {
        if (!headers.empty()) headers += L"\r\n";
        headers += wide(name) + L": " + wide(value);
    }
    if (!body) body = adopt<IStream>(new (std::nothrow) TextStream(std::move(response.body)));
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
