// Saving: a conversation with the page. The host asks for the document's text, chooses where it
// goes, writes it through a temporary file, asks the page to confirm, and only then records the
// file as the current document.

#include "../text.h"
#include "documents.h"
#include "session.h"

#include <utility>
#include <variant>

namespace documents {

platform::MessageBox conflict_question(const fs::path& path) {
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

// When the file changed on disk since the host adopted or last wrote it, the user decides.
std::optional<fs::path> Session::resolve_conflict(const fs::path& path) {
    const auto answer = desk_.dialogs().message(conflict_question(path));
    if (answer == "Save As…") return save_as_path();
    if (answer == "Save Anyway") return path;
    return std::nullopt;
}

// Every way out of a save goes through here, so `saving` can never stay set.
void Session::finish_save(const std::function<void(bool)>& after, bool written) {
    docs_.saving = false;
    after(written);
}

void Session::confirmed(const fs::path& destination, std::int64_t serial,
                        const std::optional<std::string>& load, bool taken,
                        const std::function<void(bool)>& after) {
    if (taken) {
        // Saved under another name, the document stands for another file than its kept work.
        if (docs_.path != destination) docs_.kept.reset();
        set_current(destination, serial, load, disk_date(destination));
        file_kept();
    }
    // Unconfirmed, the file is written all the same; the record stays as it was.
    finish_save(after, true);
}

void Session::text_answered(SaveMode mode, std::optional<page_api::SaveText::Value> answer,
                            const std::function<void(bool)>& after) {
    auto* given = answer ? std::get_if<page_api::SaveText::Text>(&*answer) : nullptr;
    if (!given) {
        const auto* refused = answer ? std::get_if<std::string>(&*answer) : nullptr;
        desk_.alert("Quenvale could not save", refused ? *refused : "the page did not answer");
        finish_save(after, false);
        return;
    }
    const std::int64_t serial = given->serial;
    const SharedText text = std::move(given->text);
    const std::optional<std::string> load = std::move(given->load);

    std::optional<fs::path> destination;
    const bool same_document = mode == SaveMode::current && docs_.path && docs_.serial &&
                               *docs_.serial == serial && docs_.path_load == load;
    if (same_document) {
        // A file that is gone (or unreadable) is simply written again; a changed one is the
        // user's call. Any difference counts, an older time too: it means another writer.
        const auto on_disk = disk_date(*docs_.path);
        if (!on_disk || !docs_.disk_date || *docs_.disk_date == *on_disk)
            destination = docs_.path;
        else
            destination = resolve_conflict(*docs_.path);
    } else {
        destination = save_as_path();
    }
    if (!destination) {
        finish_save(after, false);
        return;
    }

    if (auto written = replace_file(*destination, text); !written) {
        desk_.alert("“" + text::file_name(*destination) + "” could not be saved", written.error());
        finish_save(after, false);
        return;
    }
    // The file is now exactly what the host wrote, whether or not the page confirms: remember
    // that, so only another writer's change is ever taken for a conflict.
    if (docs_.path && *docs_.path == *destination) docs_.disk_date = disk_date(*destination);

    const page_api::MarkSaved confirmation{.serial = serial,
                                           .name = text::file_name(*destination),
                                           .objects = given->objects,
                                           .skipped = given->skipped,
                                           .load = load};
    page_.ask(confirmation,
              [this, destination = *destination, serial, load, after](std::optional<bool> taken) {
                  confirmed(destination, serial, load, taken.value_or(false), after);
              });
}

void Session::save(SaveMode mode, std::function<void(bool)> after) {
    if (docs_.saving) {
        after(false);
        return;
    }
    docs_.saving = true;
    page_.ask(page_api::SaveText{}, [this, mode, after = std::move(after)](
                                        std::optional<page_api::SaveText::Value> answer) {
        text_answered(mode, std::move(answer), after);
    });
}

std::optional<fs::path> Session::save_as_path() {
    const bool named = docs_.path && docs_.path->has_filename();
    platform::SaveDialog dialog{
        .owned = true,
        .filters = {{"Quenvale document", {"quenvale"}}},
        .proposed_name = named ? text::file_name(*docs_.path) : docs_.name() + ".quenvale",
        .start_folder = std::nullopt,
    };
    if (docs_.path && docs_.path->has_parent_path())
        dialog.start_folder = docs_.path->parent_path();
    return desk_.dialogs().save_file(dialog);
}

} // namespace documents
