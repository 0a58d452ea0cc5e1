// Windows: the wording and keys of the host's own menus as Windows programs have them.

#include "conventions.h"

namespace conventions {

const Desktop& desktop() {
    static const Desktop windows{
        .quit_label = "E&xit",
        .quit_accel = "",
        .redo_accel = "Ctrl+Y",
        .chords = {},
        .engine_missing =
            "Quenvale runs in the Microsoft Edge WebView2 Runtime, which this computer doesn't "
            "have.\n\nOpen Microsoft's download page for it now? (Choose the Evergreen "
            "Bootstrapper, then open Quenvale again.)",
        .engine_broken = "Quenvale couldn't start its page in WebView2 ({}).\n\nUpdating the "
                         "Microsoft Edge WebView2 Runtime usually fixes this. Open Microsoft's "
                         "download page for it now?",
        .engine_page = "https://developer.microsoft.com/microsoft-edge/webview2/",
    };
    return windows;
}

} // namespace conventions
