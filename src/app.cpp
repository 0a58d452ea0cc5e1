// App's construction and the loop handler.

#include "app.h"

#include "documents/documents.h"

#include <type_traits>

void App::download_ended(const events::DownloadEnded& ended) {
    // An optional member of the page: pages without it never hear of it.
    js("if (window.quenvaleHost && typeof quenvaleHost.downloadFinished === 'function') "
       "quenvaleHost.downloadFinished(args)",
       {{"cancelled", ended.cancelled}, {"name", ended.name}, {"ok", ended.ok}}, [](App&, json) {});
}

App::App(Ui ui, std::shared_ptr<platform::Proxy> proxy, std::shared_ptr<documents::Shared> shared,
         std::string page_version, documents::Docs docs, Look look)
    : window(ui.window), webview(ui.webview), dialogs(ui.dialogs), proxy(std::move(proxy)),
      page_version(std::move(page_version)), docs(std::move(docs)), shared(std::move(shared)),
      look(std::move(look)) {
    load_recent();
}

void App::handle(const LoopEvent& event, platform::Control& control) {
    control.wait();

    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, events::CloseRequested>) {
                close_requested();
            } else if constexpr (std::is_same_v<E, events::PageReset>) {
                page_reset();
            } else if constexpr (std::is_same_v<E, events::CommandLine>) {
                command_line(e.args, e.folder);
            } else if constexpr (std::is_same_v<E, events::Dropped>) {
                dropped(e.paths);
            } else if constexpr (std::is_same_v<E, events::DesktopScheme>) {
                desktop_scheme(e.dark);
            } else {
                std::visit(
                    [this](const auto& u) {
                        using U = std::decay_t<decltype(u)>;
                        if constexpr (std::is_same_v<U, events::Page>)
                            page_message(u.text);
                        else if constexpr (std::is_same_v<U, events::Menu>)
                            menu_action(u.id);
                        else if constexpr (std::is_same_v<U, events::DownloadStarted>)
                            js_run("if (window.quenvaleHost && quenvaleHost.downloadStarted) "
                                   "quenvaleHost.downloadStarted()");
                        else if constexpr (std::is_same_v<U, events::Downloaded>)
                            documents::download_finished(*shared, u.path);
                        else if constexpr (std::is_same_v<U, events::Quit>)
                            close_requested();
                        else if constexpr (std::is_same_v<U, events::Drained>)
                            answer_refused();
                        else if constexpr (std::is_same_v<U, events::DownloadEnded>)
                            download_ended(u);
                    },
                    e);
            }
        },
        event);

    if (menus_stale && booted) {
        menus_stale = false;
        refresh_menus_now();
    }
    if (quit) control.exit_with(0);
}
