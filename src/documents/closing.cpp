// Closing the window and Revert to Saved: the two commands that need the user's word before
// they put work aside.

#include "../app.h"
#include "../text.h"
#include "documents.h"

namespace {

// How long a close waits for the page's answer before it goes on as for a page that cannot
// answer: a page that hangs, or whose promise never settles, never holds the window open.
constexpr std::chrono::seconds close_bound{5};

// The name the close prompt asks about: the file's stem, or the name shown for an untitled
// document.
std::string close_name(const documents::Docs& docs) {
    if (docs.path && docs.path->has_filename()) return text::stem(text::file_name(*docs.path));
    return docs.name();
}

} // namespace

platform::MessageBox documents::close_question(const std::string& name) {
    return {.owned = true,
            .title = "Quenvale",
            .text = "Do you want to save the changes to “" + name + "”?",
            .level = platform::Level::warning,
            .buttons = {"Save", "Don't Save", "Cancel"},
            .cancel = "Cancel",
            .destructive = {"Don't Save"}};
}

platform::MessageBox documents::revert_question(const std::string& name) {
    return {.owned = true,
            .title = "Quenvale",
            .text = "Revert to the saved “" + name +
                    "”?\n\nThe changes since the last save are put aside; Undo does not bring "
                    "them back.",
            .level = platform::Level::warning,
            .buttons = {"Revert", "Cancel"},
            .cancel = "Cancel",
            .destructive = {"Revert"}};
}

void App::close_requested() {
    // Each request asks the page anew; a page that cannot answer never holds the window open.
    const std::uint64_t asked = js(page_api::IsEdited{}, [](App& app, std::optional<bool> edited) {
        if (!edited && app.docs.edited) {
            // No answer, from a page that did report changes: they cannot be saved through it,
            // and only the user may let them go.
            const auto answer = app.dialogs.message(
                {.owned = true,
                 .title = "Quenvale",
                 .text = "The editor doesn't answer, so the changes to “" + close_name(app.docs) +
                         "” can't be saved.\n\nClose Quenvale anyway and lose them?",
                 .level = platform::Level::warning,
                 .buttons = {"Close Anyway", "Cancel"}});
            if (answer == "Close Anyway") app.quit = true;
            return;
        }
        if (!edited.value_or(false)) {
            app.quit = true;
            return;
        }
        const auto answer = app.dialogs.message(documents::close_question(close_name(app.docs)));
        if (answer == "Don't Save") {
            // Whatever the page answers, even nothing usable or nothing at all, the window closes.
            const std::uint64_t discarding =
                app.js(page_api::DiscardChanges{},
                       [](App& a, std::optional<page_api::Done>) { a.quit = true; });
            app.bound(discarding, close_bound);
        } else if (answer == "Save" && !app.docs.saving) {
            // A save that writes nothing (a cancelled dialog, a failed write) keeps the window.
            app.save(SaveMode::current, [](App& a, bool written) {
                if (written) a.quit = true;
            });
        }
    });
    bound(asked, close_bound);
}

void App::revert() {
    if (!docs.path) return;
    const std::string name =
        docs.path->has_filename() ? text::stem(text::file_name(*docs.path)) : "";
    const auto answer = dialogs.message(documents::revert_question(name));
    // The page replaces its document with the file's content; the file becomes current again
    // when the page reports the new offer's tag.
    if (answer == "Revert") open_outside(*docs.path);
}
