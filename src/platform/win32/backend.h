#pragma once
// The Windows backend: Win32 for the window, the loop, menus and dialogs; the web view comes
// through view.h.

#include "../loop_backend.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::win32 {

class Loop;
class Instance;

class Backend final : public LoopBackend {
  public:
    // On the thread that will run the loop: it joins COM's single-threaded apartment there, as
    // the file dialogs and the web engine need.
    Backend();
    ~Backend() override;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    bool engine_present() override;
    bool hand_over(const std::vector<std::string>& args) override;
    Result<std::unique_ptr<platform::Window>> make_window(const WindowSpec& spec) override;
    Result<std::unique_ptr<platform::WebView>> make_webview(platform::Window& window,
                                                            WebViewConfig config) override;
    int run(LoopHandler handler) override;

  private:
    bool com_ = false;
    std::shared_ptr<Loop> loop_;
    std::unique_ptr<Instance> instance_;
};

// The program's arguments as UTF-8, read from the UTF-16 command line the way the C runtime
// reads it (CommandLineToArgvW), the program's own path first.
std::vector<std::string> command_line_arguments();

} // namespace platform::win32
