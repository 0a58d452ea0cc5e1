// Files dropped on the page from other programs (Explorer, the desktop) go to the core, which
// opens them as it opens any file; the engine never navigates to one and the page never sees one.
//
// The engine's window is a child of ours hosting the browser's own, and it registers its own drop
// target there, so a drop on the page never reaches a target of the main window's: the window
// cannot take the drop itself, and with the engine's external drop turned off a file dropped on
// the page would simply be refused. So the engine takes the drop, and a script of ours in the main
// frame takes it from the page before the page's own handlers see it: it hands the dropped files
// to the host with `postMessageWithAdditionalObjects`, whose file objects carry their paths, and
// prevents the engine's default, which is to navigate to the file. A drop the script never sees
// (a frame's own document, or the moment before the script runs) still starts a navigation to a
// file: address, which the navigation filter cancels like any address that is not the page's.

#include "binding.h"

#include <string_view>

namespace platform::win32::webview2 {

namespace {

// The message text that marks a drop; its file objects travel beside it.
constexpr std::wstring_view drop_message = L"quenvale:drop";

// The script, drop.js, as the build embeds it (drop_script.h).
constexpr std::string_view script =
#include "drop_script.h"
    ;

// The paths of the message's file objects, in the order of the drop; objects of other kinds are
// passed over.
std::vector<fs::path> paths_of(ICoreWebView2ObjectCollectionView& objects, UINT32 count) {
    std::vector<fs::path> paths;
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<IUnknown> object;
        if (FAILED(objects.GetValueAtIndex(i, object.GetAddressOf()))) continue;
        auto file = query<ICoreWebView2File>(object.Get(), IID_ICoreWebView2File);
        TaskText path;
        if (!file || FAILED(file->get_Path(path.out())) || !path.get() || !*path.get()) continue;
        paths.emplace_back(path.get());
    }
    return paths;
}

} // namespace

std::string_view drop_script() {
    return script;
}

bool take_dropped_files(State& state, ICoreWebView2WebMessageReceivedEventArgs* args,
                        const std::string& source) {
    // Runtimes before file objects have no second interface: their messages carry text only.
    auto extended = query<ICoreWebView2WebMessageReceivedEventArgs2>(
        args, IID_ICoreWebView2WebMessageReceivedEventArgs2);
    if (!extended) return false;
    ComPtr<ICoreWebView2ObjectCollectionView> objects;
    UINT32 count = 0;
    if (FAILED(extended->get_AdditionalObjects(objects.GetAddressOf())) || !objects ||
        FAILED(objects->get_Count(&count)) || count == 0)
        return false;
    // Objects come only with the drop's own message; any other message with objects is none of
    // the bridge's and goes nowhere.
    TaskText text;
    if (SUCCEEDED(args->TryGetWebMessageAsString(text.out())) && text.get() &&
        text.get() == drop_message) {
        std::vector<fs::path> paths = paths_of(*objects.Get(), count);
        if (!paths.empty() && state.dropped && state.config.allow_dropped_files &&
            state.config.allow_dropped_files(source))
            state.dropped(std::move(paths));
    }
    return true;
}

} // namespace platform::win32::webview2
