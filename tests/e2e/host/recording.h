#pragma once
// Decorators of the platform seam for the test host: they pass everything on to the real GTK
// backend and write what they see to the log; the dialogs are answered from a script.

#include "json.h"
#include "platform/native.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace e2e {

namespace fs = std::filesystem;

// One JSON object per line, flushed at once so that a test reading the file sees each entry as
// soon as it happened.
class Log {
  public:
    explicit Log(const fs::path& path);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    void write(const json& entry);
    // Off for floods: page messages are then logged only when they are reports, and scripts not
    // at all, so that millions of them do not fill the disk.
    bool traffic = true;

  private:
    std::FILE* file_;
};

// Scripted answers by kind of dialog ("message", "save", "open"), oldest first.
class Answers {
  public:
    [[nodiscard]] bool load(const fs::path& path);
    // The next answer for this kind; none when the script has no more (the dialog is cancelled).
    std::optional<json> next(const std::string& kind);

  private:
    std::map<std::string, std::deque<json>> queues_;
};

// The native system services, except that the program seems to lie at `program`.
class RootedSystem final : public platform::System {
  public:
    explicit RootedSystem(fs::path program) : program_(std::move(program)) {}
    std::optional<std::string> env(const std::string& name) override { return real().env(name); }
    fs::path temp_dir() override { return real().temp_dir(); }
    std::optional<fs::path> program_path() override { return program_; }
    std::optional<fs::path> config_home() override { return real().config_home(); }
    std::optional<fs::path> data_home() override { return real().data_home(); }
    std::chrono::steady_clock::time_point now() override { return real().now(); }
    std::chrono::system_clock::time_point utc_now() override { return real().utc_now(); }
    int process_id() override { return real().process_id(); }
    bool random_bytes(std::span<std::uint8_t> out) override { return real().random_bytes(out); }
    std::optional<fs::path> canonical(const fs::path& p) override { return real().canonical(p); }
    Result<std::string> read_regular_file(const fs::path& path, std::size_t most) override {
        return real().read_regular_file(path, most);
    }
    Result<void> write_flushed(const fs::path& temp, std::string_view bytes) override {
        return real().write_flushed(temp, bytes);
    }
    Result<void> replace(const fs::path& temp, const fs::path& target) override {
        return real().replace(temp, target);
    }
    Result<void> write_replacing(const fs::path& temp, const fs::path& target,
                                 std::string_view bytes) override {
        return real().write_replacing(temp, target, bytes);
    }
    void remove_leftover(const fs::path& leftover, const fs::path& document) override {
        real().remove_leftover(leftover, document);
    }
    bool same_name(std::string_view a, std::string_view b) override {
        return real().same_name(a, b);
    }
    bool system_is_dark() override { return real().system_is_dark(); }
    void set_menu_mode(bool dark) override { real().set_menu_mode(dark); }
    std::optional<fs::path> companion() override { return real().companion(); }
    bool start_process(const fs::path& program, const std::vector<std::string>& args) override {
        return real().start_process(program, args);
    }
    void open_url(const std::string& url) override;
    void note_recent_document(const fs::path& path) override { real().note_recent_document(path); }
    std::unique_ptr<platform::Library> load_library(const fs::path& path) override {
        return real().load_library(path);
    }

  private:
    static platform::System& real() { return platform::native_system(); }
    fs::path program_;
};

class ScriptedDialogs final : public platform::Dialogs {
  public:
    ScriptedDialogs(Log& log, Answers& answers, platform::Dialogs& real)
        : log_(log), answers_(answers), real_(real) {}
    std::optional<std::string> message(const platform::MessageBox& box) override;
    std::optional<fs::path> save_file(const platform::SaveDialog& dialog) override;
    std::optional<fs::path> open_file(const platform::OpenDialog& dialog) override;
    void about(const platform::AboutBox& box) override;

  private:
    Log& log_;
    Answers& answers_;
    platform::Dialogs& real_;
};

class RecordingBackend final : public platform::Backend {
  public:
    RecordingBackend(platform::Backend& real, Log& log, Answers& answers)
        : real_(real), log_(log), dialogs_(log, answers, real.dialogs()) {}

    std::optional<std::string> cannot_start() override;
    bool engine_present() override;
    bool hand_over(const std::vector<std::string>& args) override;
    platform::Dialogs& dialogs() override { return dialogs_; }
    std::shared_ptr<platform::Proxy> make_loop() override { return real_.make_loop(); }
    Result<std::unique_ptr<platform::Window>>
    make_window(const platform::WindowSpec& spec) override;
    Result<std::unique_ptr<platform::WebView>>
    make_webview(platform::Window& window, platform::WebViewConfig config) override;
    void on_menu_chosen(std::function<void(const std::string& id)> callback) override;
    int run(std::function<void(const LoopEvent&, platform::Control&)> handler) override;

  private:
    platform::Backend& real_;
    Log& log_;
    ScriptedDialogs dialogs_;
};

} // namespace e2e
