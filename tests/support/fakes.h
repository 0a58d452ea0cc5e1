#pragma once
// Fakes of the platform seam, and a fixture that builds an App on them.

#include "app.h"
#include "platform/native.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fakes {

namespace fs = std::filesystem;

class MenuBar final : public platform::MenuBar {
  public:
    explicit MenuBar(platform::MenuNode tree, std::vector<std::string>* log)
        : tree(std::move(tree)), log_(log) {}
    ~MenuBar() override;
    void attach(platform::Theme theme) override;
    void detach() override;
    void set_theme(platform::Theme theme) override;
    void set_enabled(const std::string& id, bool enabled) override;
    void set_checked(const std::string& id, bool checked) override;

    // The whole bar as text, one line per entry, with the states applied since it was built.
    std::string render() const;

    platform::MenuNode tree;
    bool attached = false;
    // The rendering at the last attach: what the window first showed of this bar.
    std::string attached_as;
    platform::Theme theme = platform::Theme::dark;

  private:
    std::vector<std::string>* log_;
};

class Window final : public platform::Window {
  public:
    void set_title(const std::string& utf8) override { titles.push_back(utf8); }
    void set_theme(platform::Theme t) override { themes.push_back(t); }
    std::unique_ptr<platform::MenuBar> make_menu_bar(const platform::MenuNode& bar) override;

    std::string title() const { return titles.empty() ? std::string("Quenvale") : titles.back(); }

    std::vector<std::string> titles;
    std::vector<platform::Theme> themes;
    MenuBar* bar = nullptr;            // the last bar made, while it lives
    std::vector<std::string> menu_log; // attach/detach/set_theme of every bar
};

class WebView final : public platform::WebView {
  public:
    bool eval(const std::string& script) override {
        scripts.push_back(script);
        return !fail_eval;
    }
    bool ask(const std::string& script, std::uint64_t conversation) override {
        asked.push_back(conversation);
        return eval(script);
    }
    // Kept as the script an engine without function calls would run, so tests read one list.
    bool reply(std::string_view id, bool ok, std::string value) override {
        return eval(platform::reply_script(id, ok, value));
    }
    void set_background(platform::Rgba c) override { backgrounds.push_back(c); }

    std::vector<std::string> scripts;
    std::vector<std::uint64_t> asked; // the conversation of each script started with ask
    std::vector<platform::Rgba> backgrounds;
    bool fail_eval = false;
};

class Dialogs final : public platform::Dialogs {
  public:
    std::optional<std::string> message(const platform::MessageBox& box) override;
    std::optional<fs::path> save_file(const platform::SaveDialog& dialog) override;
    std::optional<fs::path> open_file(const platform::OpenDialog& dialog) override;

    // Scripted answers, taken in order; none when the queue is empty.
    std::deque<std::optional<std::string>> message_answers;
    std::deque<std::optional<fs::path>> save_answers;
    std::deque<std::optional<fs::path>> open_answers;

    std::vector<platform::MessageBox> messages;
    std::vector<platform::SaveDialog> saves;
    std::vector<platform::OpenDialog> opens;
};

class Proxy final : public platform::Proxy {
  public:
    void post(UserEvent event) override { posted.push_back(std::move(event)); }
    void post_after(std::chrono::milliseconds delay, UserEvent event) override {
        timed.emplace_back(delay, std::move(event));
    }
    std::vector<UserEvent> posted;
    std::vector<std::pair<std::chrono::milliseconds, UserEvent>> timed;
};

// The native services, with a clock, the user folders, the companion and process starts faked.
class System final : public platform::System {
  public:
    System();
    std::optional<std::string> env(const std::string& name) override;
    fs::path temp_dir() override;
    std::optional<fs::path> program_path() override;
    std::optional<fs::path> config_home() override { return config; }
    std::optional<fs::path> data_home() override { return data; }
    std::chrono::steady_clock::time_point now() override { return clock; }
    std::chrono::system_clock::time_point utc_now() override { return utc; }
    int process_id() override { return pid; }
    bool random_bytes(std::span<std::uint8_t> out) override;
    std::optional<fs::path> canonical(const fs::path& path) override;
    std::optional<fs::file_time_type> last_write_time(const fs::path& path) override {
        return platform::native_system().last_write_time(path);
    }
    fs::file_status status(const fs::path& path) override {
        return platform::native_system().status(path);
    }
    Result<std::string> read_regular_file(const fs::path& path, std::size_t most) override {
        return platform::native_system().read_regular_file(path, most);
    }
    Result<void> write_flushed(const fs::path& temp, std::string_view bytes) override;
    Result<void> replace(const fs::path& temp, const fs::path& target) override;
    void remove_leftover(const fs::path& leftover, const fs::path& document) override {
        platform::native_system().remove_leftover(leftover, document);
    }
    bool same_name(std::string_view a, std::string_view b) override {
        return platform::native_system().same_name(a, b);
    }
    bool system_is_dark() override { return dark; }
    void set_menu_mode(bool d) override { menu_modes.push_back(d); }
    std::optional<fs::path> companion() override {
        if (companion_error) throw std::runtime_error(*companion_error);
        return companion_path;
    }
    bool start_process(const fs::path& program, const std::vector<std::string>& args) override;
    void open_url(const std::string& url) override { opened_urls.push_back(url); }
    void note_recent_document(const fs::path& path) override { recent_documents.push_back(path); }
    std::unique_ptr<platform::Library> load_library(const fs::path& path) override;

    void advance(std::chrono::milliseconds d) { clock += d; }

    std::optional<fs::path> config, data, temp, program;
    // When set, every random byte is this value (so a test can know a temporary file's name).
    std::optional<std::uint8_t> random_fill;
    // When set, the replace step fails with this text (and removes the temporary file).
    std::optional<std::string> replace_error;
    std::map<std::string, std::optional<std::string>> env_overrides;
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point utc = std::chrono::system_clock::now();
    int pid = 4812;
    bool dark = false;
    std::vector<bool> menu_modes;
    std::optional<fs::path> companion_path;
    // When set, asking for the companion throws this text, as a step that fails by throwing.
    std::optional<std::string> companion_error;
    struct Start {
        fs::path program;
        std::vector<std::string> args;
    };
    std::vector<Start> started;
    std::vector<std::string> opened_urls;
    std::vector<fs::path> recent_documents;
};

// A folder of the test's own, removed afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// A script App::js wrote, without its call number in front: what is left starts with the body's
// wrapper and ends with its arguments.
std::string unnumbered(const std::string& script);

// A question of the tests' own: `text` runs with `given`, and the answer comes back as it came.
struct Probe {
    std::string text;
    json given = nullptr;
    using Value = json;
    std::string body() const { return text; }
    json args() const { return given; }
    static std::optional<json> decode(page_api::Answer& answer) { return std::move(answer.value); }
};

// A continuation of a Probe that is given null where the page gave no answer.
inline std::function<void(App&, std::optional<json>)>
or_null(std::function<void(App&, json)> then) {
    return [then = std::move(then)](App& app, std::optional<json> answer) {
        then(app, answer ? std::move(*answer) : json(nullptr));
    };
}

// Whether `script` is the question `question` as App::js asks it: its body, whatever its
// arguments.
bool asks_body(const std::string& script, const std::string& body);
template <page_api::Question Q> bool asks(const std::string& script, const Q& question = Q{}) {
    return asks_body(script, question.body());
}
// The same, with exactly the question's arguments.
template <page_api::Question Q> bool asks_exactly(const std::string& script, const Q& question) {
    return script.starts_with(Conversations::number_mark) &&
           unnumbered(script) ==
               unnumbered(Conversations::script(0, question.body(), question.args()));
}

} // namespace fakes

// The tests set up a document record directly, without the conversation that would lead to it.
struct documents::Session::Access {
    static documents::Docs& record(documents::Session& session) { return session.docs_; }
};

namespace fakes {

// An App on fakes, with the user folders inside a temporary folder and the fake system in place.
class TestApp {
  public:
    explicit TestApp(std::optional<fs::path> document = std::nullopt);

    // Feeds the page's answer to the newest waiting script (or to call number `n`).
    void answer(const json& value, std::optional<std::uint64_t> n = std::nullopt);
    void fail(std::optional<std::uint64_t> n = std::nullopt);
    // The page posts a host call; returns the text of the reply script evaluated for it.
    void call(const std::string& op, const json& arg = nullptr, const json& id = 1);
    // The page reports its state through the "state" call.
    void state(const json& state);

    // The newest script the page was asked to evaluate.
    const std::string& last_script() const;
    bool ran(const std::string& fragment) const; // any evaluated script contains the text
    // Whether the page was ever asked the question (its body, whatever its arguments).
    template <page_api::Question Q> bool asked(const Q& question = Q{}) const {
        for (auto& s : webview.scripts)
            if (asks(s, question)) return true;
        return false;
    }

    TempDir dir;
    System system;
    platform::ScopedSystem scoped{system};
    Window window;
    WebView webview;
    Dialogs dialogs;
    std::shared_ptr<Proxy> proxy = std::make_shared<Proxy>();
    std::shared_ptr<documents::Shared> shared = std::make_shared<documents::Shared>();
    App app;
};

// The record of the app's document session.
inline documents::Docs& record(TestApp& t) {
    return documents::Session::Access::record(t.app.session);
}
inline const documents::Docs& record(const TestApp& t) {
    return t.app.session.record();
}

// The address of a blob that the page's own document made: what a download of the page's is
// started from.
std::string page_blob();

} // namespace fakes
