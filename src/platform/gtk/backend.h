#pragma once
// The Linux backend: GTK 3 for the window, menus and dialogs, WebKitGTK 4.1 for the web view.

#include "../loop_backend.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::gtk {

class Loop;
class Instance;
class SchemeWatch;

struct Options {
    // The folder holding the web-process extension that gives every frame `window.ipc`. It is
    // loaded into each web process, so it must hold nothing else.
    std::filesystem::path extension_dir;
    // The name the program registers on the session bus, so that a second start reaches the
    // first one.
    std::string app_id = "com.quenvale.Quenvale";
};

class Backend final : public LoopBackend {
  public:
    explicit Backend(Options options);
    ~Backend() override;

    std::optional<std::string> cannot_start() override;
    bool engine_present() override;
    bool hand_over(const std::vector<std::string>& args) override;
    Result<std::unique_ptr<platform::Window>> make_window(const WindowSpec& spec) override;
    Result<std::unique_ptr<platform::WebView>> make_webview(platform::Window& window,
                                                            WebViewConfig config) override;
    int run(LoopHandler handler) override;

  private:
    Options options_;
    bool display_ = false;
    std::shared_ptr<Loop> loop_;
    std::unique_ptr<Instance> instance_;
    std::unique_ptr<SchemeWatch> scheme_;
};

// The extension folder of a program laid out as it is installed: "webext" beside the program.
std::filesystem::path extension_dir_beside_program();

} // namespace platform::gtk
