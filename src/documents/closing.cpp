// Closing the window and Revert to Saved: the two commands that need the user's word before
// they put work aside.

#include "../text.h"
#include "documents.h"
#include "session.h"

namespace documents {

namespace {

// How long a close waits for the page's answer before it goes on as for a page that cannot
// answer: a page that hangs, or whose promise never settles, never holds the window open.
constexpr std::chrono::seconds close_bound{5};

// The name the close prompt asks about: the file's stem, or the name shown for an untitled
// document.
std::string close_name(const Docs& docs) {
    if (docs.path && docs.path->has_filename()) return text::stem(text::file_name(*docs.path));
    return docs.name();
}

} // namespace

platform::MessageBox close_question(const std::string& name) {
    return {.owned = true,
            .title = "Quenvale",
            .text = "Do you want to save the changes to “" + name + "”?",
            .level = platform::Level::warning,
            .buttons = {"Save", "Don't Save", "Cancel"},
            .cancel = "Cancel",
            .destructive = {"Don't Save"}};
}

platform::MessageBox revert_question(const std::string& name) {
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

void Session::close_requested() {
    // Each request asks the page anew; a page that cannot answer never holds the window open.
    const std::uint64_t asked = page_.ask(
        page_api::IsEdited{}, [this](std::optional<bool> edited) { edited_answered(edited); });
    page_.bound(asked, close_bound);
}

void Session::edited_answered(std::optional<bool> edited) {
    if (!edited && docs_.edited) {
        // No answer, from a page that did report changes: they cannot be saved through it, and
        // only the user may let them go.
        const auto answer = desk_.dialogs().message(
            {.owned = true,
             .title = "Quenvale",
             .text = "The editor doesn't answer, so the changes to “" + close_name(docs_) +
                     "” can't be saved.\n\nClose Quenvale anyway and lose them?",
             .level = platform::Level::warning,
             .buttons = {"Close Anyway", "Cancel"}});
        if (answer == "Close Anyway") desk_.quit();
        return;
    }
    if (!edited.value_or(false)) {
        desk_.quit();
        return;
    }
    const auto answer = desk_.dialogs().message(close_question(close_name(docs_)));
    if (answer == "Don't Save") {
        // Whatever the page answers, even nothing usable or nothing at all, the window closes.
        const std::uint64_t discarding = page_.ask(
            page_api::DiscardChanges{}, [this](std::optional<page_api::Done>) { desk_.quit(); });
        page_.bound(discarding, close_bound);
    } else if (answer == "Save" && !docs_.saving) {
        // A save that writes nothing (a cancelled dialog, a failed write) keeps the window.
        save(SaveMode::current, [this](bool written) {
            if (written) desk_.quit();
        });
    }
}

void Session::revert() {
    if (!docs_.path) return;
    const std::string name =
        docs_.path->has_filename() ? text::stem(text::file_name(*docs_.path)) : "";
    const auto answer = desk_.dialogs().message(revert_question(name));
    // The page replaces its document with the file's content; the file becomes current again
    // when the page reports the new offer's tag.
    if (answer == "Revert") open_outside(*docs_.path);
}

} // namespace documents
