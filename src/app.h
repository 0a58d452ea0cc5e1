#pragma once
// App: the one object that owns all state of the window for the life of the process. Every event
// of the loop is handled by it, one at a time, on the user-interface thread.

#include "conversations.h"
#include "documents/docs.h"
#include "documents/session.h"
#include "events.h"
#include "json.h"
#include "look.h"
#include "menus.h"
#include "page_api.h"
#include "platform/channel_limits.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct App;

namespace bridge {
struct Call;
}

// What App talks to. The references outlive App (the loop owns both).
struct Ui {
    platform::Window& window;
    platform::WebView& webview;
    platform::Dialogs& dialogs;
};

// Whether the page's current document has booted, and which document it is. Changed only by the
// document's first state report and by the start of a new main-frame document; everyone else asks.
class PageLife {
  public:
    bool booted() const { return booted_; }
    // Counts the page's main-frame documents: each new one is the next generation. An answer to a
    // page call given after the call's work is over reaches only the generation that asked.
    std::uint64_t generation() const { return generation_; }
    // The document reported its state: true the first time it does.
    bool boot() { return !std::exchange(booted_, true); }
    // A new main-frame document starts: it has not booted yet.
    void reset() {
        ++generation_;
        booted_ = false;
    }

  private:
    bool booted_ = false;
    std::uint64_t generation_ = 0;
};

// The document session's ways to the page and to the window, through App.
class SessionLinks final : public documents::Page, public documents::Desk {
  public:
    explicit SessionLinks(App& app) : app_(app) {}
    using documents::Page::ask;
    std::uint64_t ask(const std::string& body, const json& args,
                      std::function<void(page_api::Answer)> then) override;
    void bound(std::uint64_t number, std::chrono::milliseconds bound) override;
    bool booted() const override;
    platform::Dialogs& dialogs() override;
    void alert(const std::string& title, const std::string& message) override;
    void set_title(const std::string& title) override;
    void filed_changed() override;
    void note_recent(const std::filesystem::path& path) override;
    void quit() override;

  private:
    App& app_;
};

struct App {
    App(Ui ui, std::shared_ptr<platform::Proxy> proxy, std::shared_ptr<documents::Shared> shared,
        std::string page_version, documents::Docs docs, Look look);

    // Start-up and the event loop.
    platform::Window& window;
    platform::WebView& webview;
    platform::Dialogs& dialogs;
    std::shared_ptr<platform::Proxy> proxy;
    std::string page_version;
    bool quit = false;

    // The scripts the host runs in the page whose answers are awaited.
    Conversations conversations;
    // Page calls whose answer the web view refused under a flood. They are answered as failures
    // once it has room; never more than max_refused (the bridge lets no page have more calls than
    // that waiting, so only a page posting past the bridge can lose an answer).
    std::set<std::uint64_t> refused;
    static constexpr std::size_t max_refused = platform::limits::refused_answers;

    PageLife page;
    std::shared_ptr<documents::Shared> shared;
    SessionLinks links{*this};
    // The page's document: its record and its open, save, close and revert conversations.
    documents::Session session;
    Menus menus;
    // The recent documents as stored, newest first, gone files included.
    std::vector<std::filesystem::path> recent;
    Look look;

    // What the desktop hands the program. Alerts about what the command line named and cannot
    // be opened wait here until the page is up; the desktop's colour scheme is known once the
    // backend follows it (never, where the engine follows the desktop by itself).
    std::vector<std::pair<std::string, std::string>> notices;
    std::optional<bool> desktop_dark;

    // The loop handler's dispatch of one event (see main loop).
    void handle(const LoopEvent& event, platform::Control& control);
    // The events posted through the proxy, one at a time.
    void user_event(const UserEvent& event);

    // Bridge and host.
    void page_message(const SharedText& text);
    // Carries out one host call from the page and answers it, at once or when its work ends.
    void page_call(bridge::Call& call);
    void reply(const json& id, bool ok, const json& value);
    void answer_refused();
    void page_booted();
    void page_reset();
    // One of the engine's processes failed: says what happened and what came back.
    void engine_failed(const events::EngineFailed& failed);
    // Asks the page a question (see page_api.h): `then` is given its decoded answer, or nothing
    // when the page cannot answer. Its call number.
    template <page_api::Question Q>
    std::uint64_t js(const Q& question,
                     std::function<void(App&, std::optional<page_api::Value<Q>>)> then) {
        return ask(question.body(), question.args(),
                   [then = std::move(then)](App& app, page_api::Answer a) {
                       then(app, page_api::decoded<Q>(std::move(a)));
                   });
    }
    // Asks a question whose answer nobody waits for.
    template <page_api::Question Q> void js_run(const Q& question) {
        js(question, [](App&, const std::optional<page_api::Value<Q>>&) {});
    }
    // Starts a conversation with the page: `body` runs there with `args`, and `then` is given the
    // page's answer, or null when the page cannot answer. Its call number.
    std::uint64_t ask(const std::string& body, const json& args, Continuation then);
    // The conversation under `number` ends with null once `bound` has passed without an answer.
    void bound(std::uint64_t number, std::chrono::milliseconds bound);
    // Ends the conversation under call number `number` with the page's answer (null for none);
    // nothing when no conversation waits under it.
    void settle(std::uint64_t number, page_api::Answer answer);

    // Page state and alerts.
    void page_state(const json& state);
    void alert(const std::string& title, const std::string& message);

    // The document: thin forwards to the session, which owns the record and its conversations.
    // Files the page's document (its serial and load token; none for the one the page reports)
    // under `path`, last seen on disk at `date`.
    void set_current(std::filesystem::path path, std::int64_t serial,
                     std::optional<std::string> load,
                     std::optional<std::filesystem::file_time_type> date);
    // The page's document belongs to no file any more.
    void clear_current();
    void page_identity(const json& identity);
    void update_title();
    // Hands the page a token for the current file, to keep with its work; called whenever the
    // file is adopted or written.
    void file_kept();
    // Files the page's document again under the file kept with its work.
    void refile(const std::string& token, std::int64_t serial);

    // Saving.
    void save(SaveMode mode, std::function<void(App&, bool)> after);
    std::optional<std::filesystem::path> save_as_path();

    // Opening and recent documents.
    void open_path(const std::filesystem::path& path, bool from_panel);
    void open_panel(const std::vector<std::string>& extensions, bool from_panel);
    void open_waiting();
    // Reads the recent list from the data folder, as at start-up. Every change reads it again,
    // makes the change to what it found and writes it back, so that copies of the program running
    // side by side keep each other's entries.
    void load_recent();
    // The recent list without the entries whose files are gone or are no longer regular files.
    std::vector<std::filesystem::path> recents() const;
    void note_recent(const std::filesystem::path& path);

    // Closing and reverting.
    void close_requested();
    void revert();

    // Downloads.
    void expect_download(const json& arg);
    void download_ended(const events::DownloadEnded& ended);

    // Menus and commands.
    void refresh_menus();
    void refresh_menus_now();
    void build_menus(const json& model);
    void apply_menu_states(const json& state);
    // Enables File › Revert to Saved while the document has a file, and only then.
    void show_revert();
    void menu_action(const std::string& id);
    void key(const std::string& chord);
    void act(const Action& action);
    void field_or_page(const std::string& command, const std::string& page_call);

    // Appearance.
    // Shows and remembers the appearance a page state reports, if it reports one.
    void page_look(const json& state);
    void apply_look(const Look& look);
    void desktop_scheme(bool dark);

    // What the desktop hands over: another start's command line, dropped files.
    void command_line(const std::vector<std::string>& args, const std::filesystem::path& folder);
    void dropped(const std::vector<std::filesystem::path>& paths);
    // Opens a file named outside the page (the command line, another start, a drop, a recent
    // entry) once it is found to be a regular file that can be read; an alert says why not.
    void open_outside(const std::filesystem::path& path);
    void show_notices();
};
