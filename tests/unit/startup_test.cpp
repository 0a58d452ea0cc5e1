/*
 * Runs startup::run against a scripted backend and checks which steps it takes, in what order,
 * what it says in dialogs and on standard error, and the status it ends with. The backend logs its
 * calls and keeps the window spec, the web view settings and the menu callback it was given.
 * Several tests therefore start the program first, then call those kept callbacks as an engine
 * would, and read what reached the fake proxy. The last two tests skip the start and feed user
 * events straight to an app.
 */
#include "support/fakes.h"

#include "files.h"
#include "startup.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A backend whose loop hands the handler a scripted list of events.
class Backend final : public platform::Backend {
  public:
    std::optional<std::string> cannot_start() override {
        log.push_back("cannot start?");
        return no_start;
    }
    // The count includes the program's own name: {"quenvale", "a.quenvale"} is logged as "hand
    // over 2".
    bool hand_over(const std::vector<std::string>& args) override {
        log.push_back("hand over " + std::to_string(args.size()));
        return handed;
    }
    bool engine_present() override {
        log.push_back("engine");
        return engine;
    }
    // Not logged, unlike the steps, so a message box leaves no trace in the log; tests look for it
    // in dialogs_.messages.
    platform::Dialogs& dialogs() override { return dialogs_; }
    std::shared_ptr<platform::Proxy> make_loop() override {
        log.push_back("loop");
        return proxy;
    }
    Result<std::unique_ptr<platform::Window>>
    make_window(const platform::WindowSpec& spec) override {
        log.push_back("window " + spec.title + " " + std::to_string(spec.width) + "x" +
                      std::to_string(spec.height));
        // Kept before the refusal below, so the spec can be read even when no window is made. The
        // parameter hides the member, hence this->.
        this->spec = spec;
        if (!window_ok) return failure("no window");
        auto w = std::make_unique<fakes::Window>();
        // Taken before the move, which leaves w null. The caller owns the window from here on, so
        // this pointer is good only as long as the caller keeps it.
        window = w.get();
        return std::unique_ptr<platform::Window>(std::move(w));
    }
    Result<std::unique_ptr<platform::WebView>> make_webview(platform::Window&,
                                                            platform::WebViewConfig c) override {
        log.push_back("webview");
        // The tests call these callbacks after startup::run has returned, so whatever the
        // callbacks reach must still exist then.
        config = std::move(c);
        if (!webview_error.empty()) return failure(webview_error);
        auto v = std::make_unique<fakes::WebView>();
        webview = v.get();
        return std::unique_ptr<platform::WebView>(std::move(v));
    }
    void on_menu_chosen(std::function<void(const std::string&)> callback) override {
        log.push_back("menu callback");
        menu_callback = std::move(callback);
    }
    // Plays the loop: one Control serves all the events in turn, and the first event that leaves
    // exit set ends the run with its status. With no events the handler is never called and the
    // result is 0.
    int run(std::function<void(const LoopEvent&, platform::Control&)> handler) override {
        log.push_back("run");
        platform::Control control;
        for (auto& e : events) {
            handler(e, control);
            if (control.exit) return control.status;
        }
        return 0; // the scripted events ran out
    }

    // The defaults let a start go all the way to run; a test changes one of them to stop it at the
    // matching step.
    bool engine = true, window_ok = true, handed = false;
    std::optional<std::string> no_start;
    std::string webview_error;
    std::vector<LoopEvent> events;
    std::vector<std::string> log;
    fakes::Dialogs dialogs_;
    // Shared with the program under test, so what was posted can still be read here after the
    // start has returned.
    std::shared_ptr<fakes::Proxy> proxy = std::make_shared<fakes::Proxy>();
    platform::WindowSpec spec;
    platform::WebViewConfig config;
    fakes::Window* window = nullptr;
    fakes::WebView* webview = nullptr;
    std::function<void(const std::string&)> menu_callback;
};

class Startup : public ::testing::Test {
  protected:
    // Everything lies under the temporary folder. The web view's data folder is derived from data:
    // it comes out as data/Quenvale/WebView.
    Startup() {
        system.config = dir / "config";
        system.data = dir / "data";
        system.program = dir / "bin" / "quenvale";
    }
    fakes::TempDir dir;
    fakes::System system;
    // Must come after system: members are destroyed in reverse order, so this one lets go of the
    // fake while it still exists.
    platform::ScopedSystem scoped{system};
    Backend backend;
};

// Each platform names its own engine and its own remedy: Microsoft's runtime and its download
// page on Windows; on Linux the system's package, which no page of Microsoft's mends.
#ifdef _WIN32
const char* const engine_name = "the Microsoft Edge WebView2 Runtime";
// The last button is also the one expected as the box's cancel choice; with a single button, the
// first and the last are the same.
const std::vector<std::string> engine_buttons{"Yes", "No"};
const std::vector<std::string> engine_pages{
    "https://developer.microsoft.com/microsoft-edge/webview2/"};
const char* const broken_remedy =
    "Updating the Microsoft Edge WebView2 Runtime usually fixes this.";
const char* const broken_engine = "WebView2";
#else
const char* const engine_name = "the WebKitGTK web engine";
const std::vector<std::string> engine_buttons{"OK"};
// Empty means that no page is opened, and the tests also use it to tell which wording to expect.
const std::vector<std::string> engine_pages{};
const char* const broken_remedy = "Reinstalling Quenvale and the package libwebkit2gtk-4.1-0 with "
                                  "your system's package manager usually fixes this.";
const char* const broken_engine = "WebKitGTK";
#endif

TEST_F(Startup, without_the_engine_asks_for_help_before_any_window) {
    backend.engine = false;
    // The first button accepts the offer: "Yes" must open the download page, while "OK" only
    // closes the box.
    backend.dialogs_.message_answers.push_back(engine_buttons.front());
    EXPECT_EQ(startup::run(backend, {"quenvale"}), 0);
    EXPECT_EQ(backend.log, (std::vector<std::string>{"cannot start?", "engine"}));
    ASSERT_EQ(backend.dialogs_.messages.size(), 1u);
    const auto& box = backend.dialogs_.messages[0];
    // The log shows that no window was made, so the box has none to belong to.
    EXPECT_FALSE(box.owned);
    EXPECT_EQ(box.title, "Quenvale");
    EXPECT_EQ(box.level, platform::Level::warning);
    EXPECT_EQ(box.buttons, engine_buttons);
    EXPECT_EQ(box.cancel, engine_buttons.back());
    EXPECT_TRUE(box.text.starts_with(std::string("Quenvale runs in ") + engine_name)) << box.text;
    EXPECT_EQ(system.opened_urls, engine_pages);
}

TEST_F(Startup, help_and_version_answer_before_anything_is_asked_of_the_backend) {
    for (const char* option : {"--help", "--version"}) {
        EXPECT_EQ(startup::run(backend, {"quenvale", option}), 0) << option;
        // Not even "cannot start?" is logged, so both options also answer where no window could be
        // shown.
        EXPECT_TRUE(backend.log.empty()) << option;
    }
}

// Status 1 here, against 0 for a missing engine. The log ends before "engine": whether a window
// can show is asked first, so the user hears of the display and not of the engine.
TEST_F(Startup, where_no_window_can_show_it_says_why_and_fails) {
    backend.no_start = "Quenvale needs a graphical display.";
    EXPECT_EQ(startup::run(backend, {"quenvale"}), 1);
    EXPECT_EQ(backend.log, (std::vector<std::string>{"cannot start?"}));
    ASSERT_EQ(backend.dialogs_.messages.size(), 1u);
    const auto& box = backend.dialogs_.messages[0];
    EXPECT_EQ(box.text, "Quenvale needs a graphical display.");
    EXPECT_EQ(box.level, platform::Level::error);
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(system.opened_urls.empty()) << "no engine download page for a missing display";
}

// The hand-over comes before the loop and the window, so the second start ends with status 0
// having made neither.
TEST_F(Startup, a_copy_that_already_runs_takes_the_command_line) {
    backend.handed = true;
    EXPECT_EQ(startup::run(backend, {"quenvale", "a.quenvale"}), 0);
    EXPECT_EQ(backend.log, (std::vector<std::string>{"cannot start?", "engine", "hand over 2"}));
}

// Whatever the command line names and the program does not open is said on standard error, by
// the start that was given it (here one that hands its document to a running copy).
TEST_F(Startup, says_on_standard_error_what_of_the_command_line_is_not_opened) {
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // A name after the first document gets the "only the first" line whatever its ending, so
    // notes.txt is reported differently when it comes third than when it stands alone. Each name
    // left out has its own line, in command line order.
    for (const Case& c : std::vector<Case>{
             {{"quenvale", "a.quenvale"}, ""},
             {{"quenvale", "a.quenvale", "b.quenvale", "notes.txt"},
              "quenvale: only the first document is opened; “b.quenvale” is not.\n"
              "quenvale: only the first document is opened; “notes.txt” is not.\n"},
             {{"quenvale", "notes.txt"},
              "quenvale: Quenvale can't open “notes.txt”. It is not a Quenvale document. Quenvale "
              "opens files whose names end in “.quenvale”; models of other kinds come in through "
              "File › Import.\n"},
         }) {
        // Ends each start at the hand-over, so no loop or window is made for a case.
        backend.handed = true;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(startup::run(backend, c.args), 0);
        // Reading the captured text also ends the capture, so the next case begins with none of
        // this one's output.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said) << c.args.back();
    }
}

// The answer matters only where the box offers Yes and No; with the lone OK button there is no
// page to open either way.
TEST_F(Startup, need_help_opens_nothing_on_no) {
    backend.engine = false;
    backend.dialogs_.message_answers.push_back("No");
    EXPECT_EQ(startup::run(backend, {"quenvale"}), 0);
    EXPECT_TRUE(system.opened_urls.empty());
}

// Unlike a failing web view, this shows no message box, so the status is the only sign of the
// failure checked here.
TEST_F(Startup, a_window_that_cannot_be_made_ends_with_a_failure_status) {
    backend.window_ok = false;
    EXPECT_NE(startup::run(backend, {"quenvale"}), 0);
    EXPECT_TRUE(backend.dialogs_.messages.empty());
}

TEST_F(Startup, a_web_view_that_fails_shows_the_engine_error_and_exits_zero) {
    backend.webview_error = "no GPU";
    EXPECT_EQ(startup::run(backend, {"quenvale"}), 0);
    ASSERT_EQ(backend.dialogs_.messages.size(), 1u);
    const auto& box = backend.dialogs_.messages[0];
    // On Linux this reads "Quenvale couldn't start its page in WebKitGTK (no GPU).", then a blank
    // line and the remedy. Only where there is a download page does the question about opening it
    // follow.
    EXPECT_EQ(box.text,
              std::string("Quenvale couldn't start its page in ") + broken_engine +
                  " (no GPU).\n\n" + broken_remedy +
                  (engine_pages.empty() ? "" : " Open Microsoft's download page for it now?"));
    EXPECT_EQ(box.buttons, engine_buttons);
    if (engine_pages.empty()) {
        EXPECT_EQ(box.text.find("Microsoft"), std::string::npos) << "another platform's remedy";
    }
}

// The menu callback has to be in place before run, which does not return until the loop ends. The
// hand-over is tried here too, but is declined, so the start goes on.
TEST_F(Startup, runs_the_steps_in_order) {
    EXPECT_EQ(startup::run(backend, {"quenvale", "a.quenvale"}), 0);
    EXPECT_EQ(backend.log, (std::vector<std::string>{"cannot start?", "engine", "hand over 2",
                                                     "loop", "window Quenvale 1440x900", "webview",
                                                     "menu callback", "run"}));
    EXPECT_EQ(backend.config.start_url, files::page_origin() + "/quenvale3d.html");
}

TEST_F(Startup, gives_the_web_view_its_settings) {
    (void)startup::run(backend, {"quenvale"});
    const auto& c = backend.config;
    EXPECT_EQ(c.data_dir, dir / "data" / "Quenvale" / "WebView");
    // No remembered appearance: dark.
    EXPECT_EQ(backend.spec.theme, platform::Theme::dark);
    EXPECT_EQ(c.background, (platform::Rgba{10, 13, 16, 255}));
    EXPECT_NE(c.init_script.find("quenvaleNative"), std::string::npos);
    EXPECT_NE(c.init_script.find("version: \"unknown\""), std::string::npos); // no page file

    // The page origin is the platform's (a custom scheme here, https on Windows).
    const std::string o = files::page_origin();
    // Besides the page's own addresses, its blobs, data: pages and about:blank may be navigated
    // to. The checks further down give such documents fewer rights than the page itself.
    for (const std::string& url : {o + "/x", "blob:" + o + "/1", std::string("data:text/html,x"),
                                   std::string("about:blank")})
        EXPECT_TRUE(c.allow_navigation(url)) << url;
    // The last address is the origin with an "x" straight after it: it begins like the origin but
    // names another host, so comparing prefixes alone would let it through. about:srcdoc shows
    // that about: is not allowed as a whole.
    for (const std::string& url : {std::string("https://example.com/"), std::string("about:srcdoc"),
                                   std::string("file:///etc/passwd"), o + "x/"})
        EXPECT_FALSE(c.allow_navigation(url)) << url;

    EXPECT_TRUE(c.allow_clipboard_read(o + "/quenvale3d.html"));
    EXPECT_FALSE(c.allow_clipboard_read("data:text/html,x"));
    EXPECT_TRUE(c.allow_multiple_downloads(o + "/"));
    EXPECT_FALSE(c.allow_multiple_downloads("https://example.com/"));
    // Dropped files come from the page's own document only, where an engine's page hands them over.
    EXPECT_TRUE(c.allow_dropped_files(o + "/quenvale3d.html"));
    // A blob of the page's own origin is refused here although it may be navigated to, and so is
    // an empty address.
    for (const std::string& url : {std::string("data:text/html,x"), "blob:" + o + "/1",
                                   std::string("https://example.com/"), std::string("")})
        EXPECT_FALSE(c.allow_dropped_files(url)) << url;
}

// Four messages go in and only the first is posted, with its text unchanged. Data and blob
// documents may be navigated to but may not speak for the page, and the last sender merely begins
// with the page's origin.
TEST_F(Startup, posts_page_messages_from_the_page_origin_only) {
    (void)startup::run(backend, {"quenvale"});
    const std::string o = files::page_origin();
    backend.config.on_message("{\"a\":1}", o + "/quenvale3d.html");
    backend.config.on_message("{\"b\":1}", "data:text/html,<script>");
    backend.config.on_message("{\"c\":1}", "blob:" + o + "/abc");
    backend.config.on_message("{\"d\":1}", o + ".evil/");
    ASSERT_EQ(backend.proxy->posted.size(), 1u);
    EXPECT_EQ(std::get<events::Page>(backend.proxy->posted[0]).text, "{\"a\":1}");
}

// Success and a path are both needed: the first call lacks the path, the second failed, and only
// /y is left.
TEST_F(Startup, posts_finished_downloads_only_when_they_succeeded_with_a_path) {
    (void)startup::run(backend, {"quenvale"});
    backend.config.on_download_finished("u", std::nullopt, true);
    backend.config.on_download_finished("u", fs::path("/x"), false);
    backend.config.on_download_finished("u", fs::path("/y"), true);
    std::vector<fs::path> downloaded;
    // Other kinds of event are posted for the same calls, so the wanted ones are picked out by
    // type and not by position.
    for (const UserEvent& e : backend.proxy->posted)
        if (auto* d = std::get_if<events::Downloaded>(&e)) downloaded.push_back(d->path);
    EXPECT_EQ(downloaded, std::vector<fs::path>{"/y"});
}

TEST_F(Startup, every_ended_download_is_told_with_how_it_ended) {
    (void)startup::run(backend, {"quenvale"});
    // A download the host refused (its dialog cancelled) ends as a cancel, not as a failure.
    backend.dialogs_.save_answers.push_back(std::nullopt);
    (void)backend.config.on_download_started("blob:refused", dir / "Downloads" / "x.obj");
    // The refused start above makes this end a cancel, with an empty name since there is no path.
    // The next one had no such refusal, so it counts as a failure and is named by the last part of
    // its path: /d/half.png gives half.png.
    backend.config.on_download_finished("blob:refused", std::nullopt, false);
    backend.config.on_download_finished("blob:failed", fs::path("/d/half.png"), false);
    backend.config.on_download_finished("blob:done", fs::path("/d/whole.png"), true);
    std::vector<std::tuple<std::string, bool, bool>> ended;
    for (const UserEvent& e : backend.proxy->posted)
        if (auto* d = std::get_if<events::DownloadEnded>(&e))
            ended.emplace_back(d->name, d->ok, d->cancelled);
    EXPECT_EQ(ended,
              (std::vector<std::tuple<std::string, bool, bool>>{
                  {"", false, true}, {"half.png", false, false}, {"whole.png", true, false}}));
}

// The page hears of the download from its start, before any end is reported: the one event posted
// is DownloadStarted.
TEST_F(Startup, a_refused_download_still_tells_the_page) {
    (void)startup::run(backend, {"quenvale"});
    (void)backend.config.on_download_started("blob:x", dir / "Downloads" / "x.obj");
    ASSERT_EQ(backend.proxy->posted.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<events::DownloadStarted>(backend.proxy->posted[0]));
}

TEST_F(Startup, chosen_menu_items_reach_the_loop_as_their_id) {
    (void)startup::run(backend, {"quenvale"});
    backend.menu_callback("m7");
    ASSERT_EQ(backend.proxy->posted.size(), 1u);
    EXPECT_EQ(std::get<events::Menu>(backend.proxy->posted[0]).id, "m7");
}

} // namespace

namespace {

TEST(LoopHandler, dispatches_user_events_and_ends_only_when_app_quits) {
    fakes::TestApp t;
    platform::Control control;
    // Starts with an exit already asked for and status 3, so the checks below can only pass if
    // handle itself clears the exit and later sets the status to 0.
    control.exit_with(3);
    t.app.handle(UserEvent{events::DownloadStarted{}}, control);
    EXPECT_FALSE(control.exit); // every event first sets the loop to wait
    EXPECT_TRUE(t.asked(page_api::DownloadStarted{}));

    // The call's id, 9, comes back in the reply, with false for failure and the reason as a JSON
    // string. An unknown operation does not end the loop.
    t.app.handle(UserEvent{events::Page{R"({"kind":"call","id":9,"op":"nope"})"}}, control);
    EXPECT_EQ(t.last_script(), R"(window.__quenvaleNativeReply(9, false, "unknown op"))");
    EXPECT_FALSE(control.exit);

    // Setting the flag ends nothing by itself; the exit is asked for when the next event is
    // handled, whatever that event is.
    t.app.quit = true;
    t.app.handle(UserEvent{events::Menu{"m999"}}, control);
    EXPECT_TRUE(control.exit);
    EXPECT_EQ(control.status, 0);
}

TEST(LoopHandler, refreshes_a_stale_menu_only_once_the_page_has_booted) {
    fakes::TestApp t;
    platform::Control control;
    t.app.menus.stale();
    // A marker: it stays as it is while the menu is left alone, and is emptied by a refresh.
    t.app.menus.model_text = "{}";
    t.app.handle(UserEvent{events::Menu{"none"}}, control);
    EXPECT_TRUE(t.app.menus.is_stale());
    EXPECT_EQ(t.app.menus.model_text, "{}");

    t.app.page.boot();
    // The same event as before, so the page having booted is the only thing that differs.
    t.app.handle(UserEvent{events::Menu{"none"}}, control);
    EXPECT_FALSE(t.app.menus.is_stale());
    EXPECT_EQ(t.app.menus.model_text, ""); // the next model always rebuilds the bar
}

} // namespace
