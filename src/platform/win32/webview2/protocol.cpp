// The app protocol: every request the page makes to its own origin is answered by the host.

#include "binding.h"

#include <shlwapi.h>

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
    body.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                    static_cast<UINT>(response.body.size())));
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
