// App's construction and the loop handler.

#include "app.h"

#include "documents/documents.h"
#include "overloaded.h"

// A download that failed or was cancelled comes through here too: the page tells the outcomes
// apart by the two flags. js_run drops the page's answer, so nothing here waits for it.
void App::download_ended(const events::DownloadEnded& ended) {
    js_run(page_api::DownloadFinished{
        .name = ended.name, .ok = ended.ok, .cancelled = ended.cancelled});
}

// Resets the page state first, then picks the text for the kind of failure and shows it in one
// dialog. Only engine_lost shows as an error and ends the program; the other two are warnings, and
// the loop goes on.
void App::engine_failed(const events::EngineFailed& failed) {
    // The document that was asked is gone, whatever came back: its conversations end now, and the
    // page that loads again restores the work it kept, as at start-up.
    page_reset();
    using What = events::EngineFailed::What;
    // Each value of What needs a case of its own below: there is no default, so one left out would
    // show an empty warning.
    std::string text;
    switch (failed.what) {
    case What::page_reloaded:
        text = "The editor stopped working, so Quenvale loaded it again with the work it had kept.";
        break;
    case What::engine_restarted:
        text = "The web engine closed unexpectedly, so Quenvale started it again and loaded the "
               "editor with the work it had kept.";
        break;
    case What::engine_lost:
        text = "The web engine closed unexpectedly and couldn't be started again (" + failed.error +
               "), so Quenvale will close; the work the editor had kept comes back at the next "
               "start.";
        // Only a flag: handle reads it once this event's dispatch has returned, so the message
        // below is still issued before the loop is told to exit.
        quit = true;
        break;
    }
    (void)dialogs.message({.owned = true,
                           .title = "Quenvale",
                           .text = text,
                           .level = failed.what == What::engine_lost ? platform::Level::error
                                                                     : platform::Level::warning,
                           .buttons = {"OK"}});
}

// Members are built in the order app.h declares them, whatever the order here: shared and links
// must stay declared before session, which takes both. The session is given links twice, once as
// its way to the page and once as its way to the window. It needs this->shared because the
// parameter of the same name has already been moved from.
App::App(Ui ui, std::shared_ptr<platform::Proxy> proxy, std::shared_ptr<documents::Shared> shared,
         std::string page_version, documents::Docs docs, Look look)
    : window(ui.window), webview(ui.webview), dialogs(ui.dialogs), proxy(std::move(proxy)),
      page_version(std::move(page_version)), shared(std::move(shared)),
      session(links, links, this->shared, std::move(docs)), look(std::move(look)) {
    load_recent();
}

// ---------------------------------------------------------------------------------------------
// The document session's ways out, and App's names for what the session does.

std::uint64_t SessionLinks::ask(const std::string& body, const json& args,
                                std::function<void(page_api::Answer)> then) {
    // The session's continuation takes only the answer, so this wrapper drops the App that a
    // Continuation is given. The call number returned is the one bound expects.
    return app_.ask(body, args, [then = std::move(then)](App&, page_api::Answer answer) {
        then(std::move(answer));
    });
}
void SessionLinks::bound(std::uint64_t number, std::chrono::milliseconds bound) {
    app_.bound(number, bound);
}
bool SessionLinks::booted() const {
    return app_.page.booted();
}
platform::Dialogs& SessionLinks::dialogs() {
    return app_.dialogs;
}
void SessionLinks::alert(const std::string& title, const std::string& message) {
    app_.alert(title, message);
}
void SessionLinks::set_title(const std::string& title) {
    app_.window.set_title(title);
}
// Whether Revert to Saved is enabled depends on the document having a file, so it is worked out
// again whenever the session reports a change of that.
void SessionLinks::filed_changed() {
    app_.show_revert();
}
void SessionLinks::note_recent(const std::filesystem::path& path) {
    app_.note_recent(path);
}
void SessionLinks::quit() {
    app_.quit = true;
}

// The path and the load token are taken by value and moved on, so neither may be used here after
// the call.
void App::set_current(std::filesystem::path path, std::int64_t serial,
                      std::optional<std::string> load,
                      std::optional<std::filesystem::file_time_type> date) {
    session.set_current(std::move(path), serial, std::move(load), date);
}
void App::clear_current() {
    session.clear_current();
}
void App::page_identity(const json& identity) {
    session.page_identity(identity);
}
void App::update_title() {
    session.update_title();
}
void App::file_kept() {
    session.file_kept();
}
void App::refile(const std::string& token, std::int64_t serial) {
    session.refile(token, serial);
}
void App::save(SaveMode mode, std::function<void(App&, bool)> after) {
    // The session knows nothing of App and reports only whether the file was written; the wrapper
    // adds App for the caller's continuation. It holds a plain pointer to this App, which owns the
    // session.
    session.save(mode, [this, after = std::move(after)](bool written) { after(*this, written); });
}
std::optional<std::filesystem::path> App::save_as_path() {
    return session.save_as_path();
}
void App::open_path(const std::filesystem::path& path, bool from_panel) {
    session.open_path(path, from_panel);
}
void App::open_panel(const std::vector<std::string>& extensions, bool from_panel) {
    session.open_panel(extensions, from_panel);
}
void App::open_waiting() {
    session.open_waiting();
}
void App::open_outside(const std::filesystem::path& path) {
    session.open_outside(path);
}
void App::close_requested() {
    session.close_requested();
}
void App::revert() {
    session.revert();
}

// Quit takes the same way as closing the window instead of setting the quit flag. Unanswered ends
// its conversation with an empty answer, which does nothing if the conversation has already ended.
void App::user_event(const UserEvent& event) {
    std::visit(
        util::overloaded{
            [this](const events::Page& e) { page_message(e.text); },
            [this](const events::Menu& e) { menu_action(e.id); },
            [this](const events::DownloadStarted&) { js_run(page_api::DownloadStarted{}); },
            [this](const events::Downloaded& e) { documents::download_finished(*shared, e.path); },
            [this](const events::Quit&) { close_requested(); },
            [this](const events::Drained&) { answer_refused(); },
            [this](const events::DownloadEnded& e) { download_ended(e); },
            [this](const events::Unanswered& e) { settle(e.conversation, {}); },
            [this](const events::EngineFailed& e) { engine_failed(e); },
        },
        event);
}

void App::handle(const LoopEvent& event, platform::Control& control) {
    // Set before the dispatch, so that exit_with at the end comes after it.
    control.wait();

    std::visit(util::overloaded{
                   [this](const events::CloseRequested&) { close_requested(); },
                   [this](const events::PageReset&) { page_reset(); },
                   [this](const events::CommandLine& e) { command_line(e.args, e.folder); },
                   [this](const events::Dropped& e) { dropped(e.paths); },
                   [this](const events::DesktopScheme& e) { desktop_scheme(e.dark); },
                   [this](const UserEvent& user) { user_event(user); },
               },
               event);

    // The order of the test matters: until the page has booted, take_stale is not called, so a
    // pending refresh is kept for the first event that ends with the page up.
    if (page.booted() && menus.take_stale()) refresh_menus_now();
    // Checked after every event, so any handler can end the program by setting the flag. The exit
    // code is 0 even when the engine was lost.
    if (quit) control.exit_with(0);
}
