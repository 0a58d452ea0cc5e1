#pragma once
// The Windows backend: Win32 for the window, the loop, menus and dialogs; the web view comes
// through view.h.

#include "../platform.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::win32 {

class Loop;
struct MenuCallback;

class Backend final : public platform::Backend {
  public:
    // On the thread that will run the loop: it joins COM's single-threaded apartment there, as
    // the file dialogs and the web engine need.
    Backend();
    ~Backend() override;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    bool engine_present() override;
    platform::Dialogs& dialogs() override;
    std::shared_ptr<Proxy> make_loop() override;
    std::unique_ptr<platform::Window> make_window(const WindowSpec& spec) override;
    std::unique_ptr<platform::WebView> make_webview(platform::Window& window, WebViewConfig config,
                                                    std::string& error) override;
    void on_menu_chosen(std::function<void(const std::string& id)> callback) override;
    int run(std::function<void(const LoopEvent&, Control&)> handler) override;

  private:
    bool com_ = false;
    std::shared_ptr<Loop> loop_;
    std::shared_ptr<MenuCallback> menu_callback_;
    std::unique_ptr<platform::Dialogs> dialogs_;
};

// The program's arguments as UTF-8, read from the UTF-16 command line the way the C runtime
// reads it (CommandLineToArgvW), the program's own path first.
std::vector<std::string> command_line_arguments();

} // namespace platform::win32
