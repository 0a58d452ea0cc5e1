#pragma once
// The web engine's view inside the main window, as the Windows backend's window sees it. The
// window creates it once, tells it about size and focus changes from its window procedure, and
// hands it to the core as the seam's WebView.

#include "../platform.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::win32 {

class HostedView : public platform::WebView {
  public:
    // The window's client area changed (WM_SIZE, a DPI change); the view fills it.
    virtual void resize(const RECT& client) = 0;
    // The window was activated or took the keyboard focus; the view takes it.
    virtual void focus() = 0;
    // The window moved on the screen (WM_MOVE, WM_MOVING).
    virtual void moved() = 0;
    // The window was minimised (false) or shown again (true).
    virtual void set_visible(bool visible) = 0;
    // The program's look changed, or the view was first put in the window.
    virtual void set_theme(Theme theme) = 0;
};

// Creates the view as a child of `window`'s client area, filling it; the engine's own text when
// it cannot be made.
//
// The engine makes its view asynchronously; this returns once the view exists (or has failed),
// dispatching the thread's messages meanwhile, so that start-up can still show its failure dialog
// over the empty window before anything else runs. It must be called before the loop runs, never
// from inside an engine callback. `page_reset` is called on the UI thread whenever a new document
// starts in the main frame (the old one can no longer answer scripts), `dropped` with the files
// dropped on the page, in the drop's order, when `config.allow_dropped_files` allows the frame.
Result<std::unique_ptr<HostedView>>
make_view(HWND window, WebViewConfig config, std::function<void()> page_reset,
          std::function<void(std::vector<fs::path>)> dropped = {});

// Whether the engine can be used on this machine at all.
bool engine_present();

} // namespace platform::win32
