// App's construction and the loop handler.

#include "app.h"

#include "documents/documents.h"
#include "overloaded.h"

void App::download_ended(const events::DownloadEnded& ended) {
    js_run(page_api::DownloadFinished{
        .name = ended.name, .ok = ended.ok, .cancelled = ended.cancelled});
}

void App::engine_failed(const events::EngineFailed& failed) {
    // The document that was asked is gone, whatever came back: its conversations end now, and the
    // page that loads again restores the work it kept, as at start-up.
    page_reset();
    using What = events::EngineFailed::What;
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

App::App(Ui ui, std::shared_ptr<platform::Proxy> proxy, std::shared_ptr<documents::Shared> shared,
         std::string page_version, documents::Docs docs, Look look)
    : window(ui.window), webview(ui.webview), dialogs(ui.dialogs), proxy(std::move(proxy)),
      page_version(std::move(page_version)), docs(std::move(docs)), shared(std::move(shared)),
      look(std::move(look)) {
    load_recent();
}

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
            [this](const events::Unanswered& e) { settle(e.conversation, nullptr); },
            [this](const events::EngineFailed& e) { engine_failed(e); },
        },
        event);
}

void App::handle(const LoopEvent& event, platform::Control& control) {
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

    if (menus_stale && booted) {
        menus_stale = false;
        refresh_menus_now();
    }
    if (quit) control.exit_with(0);
}
