// Saving: a conversation with the page. The host asks for the document's text, chooses where it
// goes, writes it through a temporary file, asks the page to confirm, and only then records the
// file as the current document.

#include "../app.h"
#include "../text.h"
#include "documents.h"

#include <utility>

namespace {

namespace fs = std::filesystem;
using After = std::function<void(App&, bool)>;

// Every way out of a save goes through here, so `saving` can never stay set.
void finish(App& app, const After& after, bool written) {
    app.docs.saving = false;
    after(app, written);
}

} // namespace

platform::MessageBox documents::conflict_question(const fs::path& path) {
    return {.owned = true,
            .title = "Quenvale",
            .text = "“" + text::file_name(path) +
                    "” was changed by another application since you opened it.\n\nSaving "
                    "here replaces those changes.",
            .level = platform::Level::warning,
            // The first button is the default: taking it by reflex keeps the other program's work.
            .buttons = {"Save As…", "Save Anyway", "Cancel"},
            .cancel = "Cancel",
            .destructive = {"Save Anyway"}};
}

namespace {

// When the file changed on disk since the host adopted or last wrote it, the user decides.
std::optional<fs::path> resolve_conflict(App& app, const fs::path& path) {
    const auto answer = app.dialogs.message(documents::conflict_question(path));
    if (answer == "Save As…") return app.save_as_path();
    if (answer == "Save Anyway") return path;
    return std::nullopt;
}

void confirmed(App& app, const fs::path& destination, std::int64_t serial,
               const std::optional<std::string>& load, bool taken, const After& after) {
    if (taken) {
        // Saved under another name, the document stands for another file than its kept work.
        if (app.docs.path != destination) app.docs.kept.reset();
        app.set_current(destination, serial, load, documents::disk_date(destination));
        app.file_kept();
    }
    // Unconfirmed, the file is written all the same; the record stays as it was.
    finish(app, after, true);
}

void text_answered(App& app, SaveMode mode, std::optional<page_api::SaveText::Value> answer,
                   const After& after) {
    auto* given = answer ? std::get_if<page_api::SaveText::Text>(&*answer) : nullptr;
    if (!given) {
        const auto* refused = answer ? std::get_if<std::string>(&*answer) : nullptr;
        app.alert("Quenvale could not save", refused ? *refused : "the page did not answer");
        finish(app, after, false);
        return;
    }
    const std::int64_t serial = given->serial;
    const std::string text = std::move(given->text);
    const std::optional<std::string> load = std::move(given->load);

    documents::Docs& docs = app.docs;
    std::optional<fs::path> destination;
    const bool same_document = mode == SaveMode::current && docs.path && docs.serial &&
                               *docs.serial == serial && docs.path_load == load;
    if (same_document) {
        // A file that is gone (or unreadable) is simply written again; a changed one is the
        // user's call. Any difference counts, an older time too: it means another writer.
        const auto on_disk = documents::disk_date(*docs.path);
        if (!on_disk || !docs.disk_date || *docs.disk_date == *on_disk)
            destination = docs.path;
        else
            destination = resolve_conflict(app, *docs.path);
    } else {
        destination = app.save_as_path();
    }
    if (!destination) {
        finish(app, after, false);
        return;
    }

    if (auto written = documents::replace_file(*destination, text); !written) {
        app.alert("“" + text::file_name(*destination) + "” could not be saved", written.error());
        finish(app, after, false);
        return;
    }
    // The file is now exactly what the host wrote, whether or not the page confirms: remember
    // that, so only another writer's change is ever taken for a conflict.
    if (docs.path && *docs.path == *destination)
        docs.disk_date = documents::disk_date(*destination);

    const page_api::MarkSaved confirmation{.serial = serial,
                                           .name = text::file_name(*destination),
                                           .objects = given->objects,
                                           .skipped = given->skipped,
                                           .load = load};
    app.js(confirmation,
           [destination = *destination, serial, load, after](App& app, std::optional<bool> taken) {
               confirmed(app, destination, serial, load, taken.value_or(false), after);
           });
}

} // namespace

void App::save(SaveMode mode, std::function<void(App&, bool)> after) {
    if (docs.saving) {
        after(*this, false);
        return;
    }
    docs.saving = true;
    js(page_api::SaveText{},
       [mode, after = std::move(after)](App& app, std::optional<page_api::SaveText::Value> answer) {
           text_answered(app, mode, std::move(answer), after);
       });
}

std::optional<std::filesystem::path> App::save_as_path() {
    const bool named = docs.path && docs.path->has_filename();
    platform::SaveDialog dialog{
        .owned = true,
        .filters = {{"Quenvale document", {"quenvale"}}},
        .proposed_name = named ? text::file_name(*docs.path) : docs.name() + ".quenvale",
        .start_folder = std::nullopt,
    };
    if (docs.path && docs.path->has_parent_path()) dialog.start_folder = docs.path->parent_path();
    return dialogs.save_file(dialog);
}
