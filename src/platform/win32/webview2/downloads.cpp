// Downloads: where a starting download goes, decided by the host after the engine's handler has
// returned, and how it ended.

#include "binding.h"
#include "winext.h"

namespace platform::win32::webview2 {

namespace {

// Tells the host how an allowed download ended, once.
void watch(const StateRef& ref, const ComPtr<ICoreWebView2DownloadOperation>& operation,
           const std::string& url) {
    auto on_state = handler<ICoreWebView2StateChangedEventHandler>(
        IID_ICoreWebView2StateChangedEventHandler,
        [ref, url](ICoreWebView2DownloadOperation* download, IUnknown*) {
            auto state = ref.lock();
            COREWEBVIEW2_DOWNLOAD_STATE now{};
            if (!state || FAILED(download->get_State(&now))) return S_OK;
            if (now == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
            TaskText path;
            std::optional<fs::path> where;
            if (SUCCEEDED(download->get_ResultFilePath(path.out())) && path.get() &&
                path.get()[0] != L'\0')
                where = fs::path(path.get());
            state->config.on_download_finished(url, where,
                                               now == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
            return S_OK;
        });
    EventRegistrationToken token{};
    // Without it the host never hears of the finished file; the download itself goes on.
    (void)operation->add_StateChanged(on_state.Get(), &token);
}

// The host decides where a starting download goes (possibly through the Save dialog) and the
// engine is told: the host's path in place of the proposed one, or cancelled. The engine's own
// download prompt and flyout never show.
void decide(const StateRef& ref, ICoreWebView2DownloadStartingEventArgs* args,
            const ComPtr<ICoreWebView2DownloadOperation>& operation, const std::string& url,
            const fs::path& proposed) {
    auto state = ref.lock();
    if (!state) return;
    std::optional<fs::path> destination;
    try {
        destination = state->config.on_download_started(url, proposed);
    } catch (const std::exception&) {
        destination.reset(); // undecided is refused: nothing is written where no one chose
    }
    (void)args->put_Handled(TRUE); // the flyout is the engine's; the page tells its own story
    if (destination && SUCCEEDED(args->put_ResultFilePath(destination->c_str()))) {
        watch(ref, operation, url);
        return;
    }
    (void)args->put_Cancel(TRUE);
    // A refused download ends here: the host hears of it at once, as nothing is watched.
    state->config.on_download_finished(url, std::nullopt, false);
}

HRESULT on_download(const StateRef& ref, ICoreWebView2DownloadStartingEventArgs* args) {
    auto state = ref.lock();
    if (!state) return S_OK;
    ComPtr<ICoreWebView2DownloadOperation> operation;
    TaskText uri, proposed;
    if (FAILED(args->get_DownloadOperation(&operation)) || !operation) return S_OK;
    // The address says whose download it is (the engine names no frame for it): one that cannot
    // be read is no address of the page's, and its download is handled as an unannounced one.
    (void)operation->get_Uri(uri.out());
    if (FAILED(args->get_ResultFilePath(proposed.out()))) return args->put_Cancel(TRUE);
    const std::string url = uri.utf8().value_or(std::string());
    const fs::path path = proposed.get() ? fs::path(proposed.get()) : fs::path();

    ComPtr<ICoreWebView2Deferral> deferral;
    ComPtr<ICoreWebView2DownloadStartingEventArgs> held(args);
    if (SUCCEEDED(args->GetDeferral(&deferral)) && deferral &&
        state->tasks.post([ref, held, operation, url, path, deferral] {
            decide(ref, held.Get(), operation, url, path);
            (void)deferral->Complete(); // the engine's answer goes out either way
        }))
        return S_OK;
    // No way to answer later: decide now, as the next best thing to not deciding at all.
    decide(ref, args, operation, url, path);
    if (deferral) (void)deferral->Complete();
    return S_OK;
}

} // namespace

bool listen_downloads(const std::shared_ptr<State>& state) {
    const StateRef ref = state;
    EventRegistrationToken token{};
    auto downloads = query<ICoreWebView2_4>(state->webview.Get(), IID_ICoreWebView2_4);
    if (!downloads) {
        state->fail("its download events are missing");
        return false;
    }
    state->check(downloads->add_DownloadStarting(
                     handler<ICoreWebView2DownloadStartingEventHandler>(
                         IID_ICoreWebView2DownloadStartingEventHandler,
                         [ref](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                             return on_download(ref, args);
                         })
                         .Get(),
                     &token),
                 "its download events");

    winext::allow_downloads(state->webview.Get(), state->config.allow_multiple_downloads);
    return true;
}

} // namespace platform::win32::webview2
