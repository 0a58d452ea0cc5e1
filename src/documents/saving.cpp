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

// Text holding half of a surrogate pair has no UTF-8 form: rather than store a replacement the
// user never saw, the save is refused with an alert that says so, and nothing is written.
constexpr const char* text_request =
    R"JS(if (!window.quenvaleHost) return { error: 'this page has no host API' };
const a = await quenvaleHost.saveText();
const t = a && a.text;
if (typeof t === 'string' && (t.isWellFormed ? !t.isWellFormed() :
    /[\ud800-\udbff](?![\udc00-\udfff])|(?:^|[^\ud800-\udbff])[\udc00-\udfff]/.test(t)))
  return { error: 'The document holds text that is not valid Unicode (half of a character pair), so it was not saved. Nothing was written.' };
return a;)JS";
constexpr const char* confirmation =
    "return quenvaleHost.markSaved(args.s, args.n, args.o, args.k, args.l)";

// A count the page hands back to itself in the confirmation; 0 when unusable.
std::int64_t count(const json& answer, std::string_view key) {
    const json* value = jsonx::member(answer, key);
    return value ? jsonx::as_i64(*value).value_or(0) : 0;
}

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
               const std::optional<std::string>& load, const json& value, const After& after) {
    if (value.is_boolean() && value.get<bool>()) {
        // Saved under another name, the document stands for another file than its kept work.
        if (app.docs.path != destination) app.docs.kept.reset();
        app.set_current(destination, serial, load, documents::disk_date(destination));
        app.file_kept();
    }
    // Unconfirmed, the file is written all the same; the record stays as it was.
    finish(app, after, true);
}

void text_answered(App& app, SaveMode mode, json answer, const After& after) {
    json* text_member = answer.is_object() && answer.contains("text") ? &answer["text"] : nullptr;
    const json* serial_member = jsonx::member(answer, "serial");
    const auto answered = serial_member ? jsonx::as_i64(*serial_member) : std::nullopt;
    if (!text_member || !text_member->is_string() || !answered) {
        app.alert("Quenvale could not save",
                  jsonx::text(answer, "error").value_or("the page did not answer"));
        finish(app, after, false);
        return;
    }
    const std::int64_t serial = *answered;
    // The document can be large; take it out of the answer instead of copying it.
    const std::string text = std::move(text_member->get_ref<std::string&>());
    const std::int64_t objects = count(answer, "objects");
    const std::int64_t skipped = count(answer, "skipped");
    const std::optional<std::string> load = jsonx::text(answer, "load");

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

    const json args = {{"s", serial},
                       {"n", text::file_name(*destination)},
                       {"o", objects},
                       {"k", skipped},
                       {"l", load ? json(*load) : json(nullptr)}};
    app.js(confirmation, args,
           [destination = *destination, serial, load, after](App& app, json value) {
               confirmed(app, destination, serial, load, value, after);
           });
}

} // namespace

void App::save(SaveMode mode, std::function<void(App&, bool)> after) {
    if (docs.saving) {
        after(*this, false);
        return;
    }
    docs.saving = true;
    js(text_request, nullptr, [mode, after = std::move(after)](App& app, json answer) {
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
