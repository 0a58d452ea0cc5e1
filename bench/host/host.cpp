// The host as the benchmark runs it: the real start-up, the real GTK backend and engine, the real
// App. Only the human is replaced (the save dialog answers with a fixed path, message boxes are
// printed and cancelled), and the seam is watched, not changed: the page's { kind: 'bench' }
// reports are printed as they reach the host, and the reply to the page's first "state" call marks
// the end of start-up.
//
//   quenvale-bench-host --webext DIR --save FILE
//
// The app folder is the "app" folder beside this program, as for the product. Output lines, each
// with the monotonic clock in nanoseconds and this process's resident size in KiB:
//   first <ns> <rss>           the reply to the page's first "state" call was handed to the engine
//   page <ns> <rss> <json>     a { kind: 'bench' } report of the page, verbatim

#include "backend.h"
#include "platform/native.h"
#include "startup.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

long long monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

void print_event(const char* what, std::string_view rest = {}) {
    std::printf("%s %lld %ld", what, monotonic_ns(), resident_kib());
    if (!rest.empty()) std::printf(" %.*s", static_cast<int>(rest.size()), rest.data());
    std::printf("\n");
    std::fflush(stdout);
}

// What the page has said so far that the watchers need: the id of its first "state" call.
struct Watch {
    std::string state_id; // the number of the first "state" call, once the call is seen
    bool first_done = false;
};

class Dialogs final : public platform::Dialogs {
  public:
    explicit Dialogs(fs::path save) : save_(std::move(save)) {}
    std::optional<std::string> message(const platform::MessageBox& box) override {
        std::fprintf(stderr, "bench host: message box \"%s\": %s\n", box.title.c_str(),
                     box.text.c_str());
        return std::nullopt;
    }
    std::optional<fs::path> save_file(const platform::SaveDialog&) override { return save_; }
    std::optional<fs::path> open_file(const platform::OpenDialog&) override { return std::nullopt; }

  private:
    fs::path save_;
};

class WatchedView final : public platform::WebView {
  public:
    WatchedView(std::unique_ptr<platform::WebView> real, std::shared_ptr<Watch> watch)
        : real_(std::move(real)), watch_(std::move(watch)) {}
    bool eval(const std::string& script) override { return real_->eval(script); }
    bool ask(const std::string& script, std::uint64_t conversation) override {
        return real_->ask(script, conversation);
    }
    bool reply(std::string_view id, bool ok, std::string value) override {
        const bool started = real_->reply(id, ok, std::move(value));
        if (!watch_->first_done && !watch_->state_id.empty() && id == watch_->state_id) {
            watch_->first_done = true;
            print_event("first");
        }
        return started;
    }
    void set_background(platform::Rgba colour) override { real_->set_background(colour); }

  private:
    std::unique_ptr<platform::WebView> real_;
    std::shared_ptr<Watch> watch_;
};

// The page writes `id` right after `kind` (its bridge script builds the object that way).
std::string call_id(std::string_view text) {
    static constexpr std::string_view key = "\"id\":";
    auto at = text.find(key);
    if (at == std::string_view::npos) return {};
    auto start = at + key.size();
    auto end = text.find_first_of(",}", start);
    return end == std::string_view::npos ? std::string()
                                         : std::string(text.substr(start, end - start));
}

class WatchedBackend final : public platform::Backend {
  public:
    WatchedBackend(platform::Backend& real, fs::path save)
        : real_(real), dialogs_(std::move(save)) {}
    bool engine_present() override { return real_.engine_present(); }
    platform::Dialogs& dialogs() override { return dialogs_; }
    std::shared_ptr<platform::Proxy> make_loop() override { return real_.make_loop(); }
    Result<std::unique_ptr<platform::Window>>
    make_window(const platform::WindowSpec& spec) override {
        return real_.make_window(spec);
    }
    Result<std::unique_ptr<platform::WebView>>
    make_webview(platform::Window& window, platform::WebViewConfig config) override {
        auto watch = std::make_shared<Watch>();
        config.on_message = [watch, inner = std::move(config.on_message)](
                                SharedText shared, const std::string& frame) {
            const std::string_view text = shared;
            if (text.starts_with("{\"kind\":\"bench\"")) print_event("page", text);
            if (watch->state_id.empty() && text.starts_with("{\"kind\":\"call\"") &&
                text.find("\"op\":\"state\"") != std::string_view::npos)
                watch->state_id = call_id(text);
            inner(std::move(shared), frame);
        };
        auto real = real_.make_webview(window, std::move(config));
        if (!real) return real;
        return std::make_unique<WatchedView>(std::move(*real), watch);
    }
    void on_menu_chosen(std::function<void(const std::string& id)> callback) override {
        real_.on_menu_chosen(std::move(callback));
    }
    int run(std::function<void(const LoopEvent&, platform::Control&)> handler) override {
        return real_.run(std::move(handler));
    }

  private:
    platform::Backend& real_;
    Dialogs dialogs_;
};

std::string option(const std::vector<std::string>& args, std::string_view name) {
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return {};
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const std::string webext = option(args, "--webext");
    const std::string save = option(args, "--save");
    if (webext.empty() || save.empty()) {
        std::fprintf(stderr, "usage: quenvale-bench-host --webext DIR --save FILE\n");
        return 2;
    }
    platform::ScopedSystem native(platform::native_system());
    platform::gtk::Backend real({.extension_dir = webext});
    WatchedBackend backend(real, save);
    return startup::run(backend, args);
}
