#include "page_api.h"

#include "app.h"
#include "bridge.h"
#include "documents/documents.h"
#include "vesker.h"

#include <array>
#include <string_view>
#include <utility>

namespace page_api {

// ---------------------------------------------------------------------------------------------
// Operations.

namespace {

void save(App& app, bridge::Call& call) {
    // The save can end after the page's document has gone (its conversations end with it): the
    // answer then belongs to no document that is shown, and the next one may be waiting for a
    // call of its own under the same number.
    app.save(SaveMode::current,
             [id = call.id, asked = app.page.generation()](App& app, bool written) {
                 if (app.page.generation() == asked) app.reply(id, true, written);
             });
}

void state(App& app, bridge::Call& call) {
    const bool first = app.page.boot();
    app.page_state(call.arg);
    app.reply(call.id, true, nullptr);
    if (first) app.page_booted();
}

void open_panel(App& app, bridge::Call& call) {
    app.reply(call.id, true, true);
    app.open_panel(documents::all_extensions(), true);
}

void expect_download(App& app, bridge::Call& call) {
    app.expect_download(call.arg);
    app.reply(call.id, true, true);
}

void vesker_installed(App& app, bridge::Call& call) {
    app.reply(call.id, true, vesker::installed().has_value());
}

constexpr std::array<std::pair<std::string_view, Handler>, 5> operations{{
    {"save", save},
    {"state", state},
    {"openPanel", open_panel},
    {"expectDownload", expect_download},
    {"veskerInstalled", vesker_installed},
}};

} // namespace

Handler operation(std::string_view op) {
    for (const auto& [name, handler] : operations)
        if (name == op) return handler;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Questions.

namespace {

// A count the page hands back to itself in the confirmation; 0 when unusable.
std::int64_t count(const json& answer, std::string_view key) {
    const json* value = jsonx::member(answer, key);
    return value ? jsonx::as_i64(*value).value_or(0) : 0;
}

json text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

} // namespace

std::string SaveText::body() const {
    // Text holding half of a surrogate pair has no UTF-8 form: rather than store a replacement
    // the user never saw, the save is refused with a reason that says so.
    return R"JS(if (!window.quenvaleHost) return { error: 'this page has no host API' };
const a = await quenvaleHost.saveText();
const t = a && a.text;
if (typeof t === 'string' && (t.isWellFormed ? !t.isWellFormed() :
    /[\ud800-\udbff](?![\udc00-\udfff])|(?:^|[^\ud800-\udbff])[\udc00-\udfff]/.test(t)))
  return { error: 'The document holds text that is not valid Unicode (half of a character pair), so it was not saved. Nothing was written.' };
return a;)JS";
}

std::optional<SaveText::Value> SaveText::decode(Answer& answer) {
    json& a = answer.value;
    json* inside = a.is_object() && a.contains("text") ? &a["text"] : nullptr;
    const json* serial_member = jsonx::member(a, "serial");
    const auto serial = serial_member ? jsonx::as_i64(*serial_member) : std::nullopt;
    if (!(answer.text || (inside && inside->is_string())) || !serial) {
        if (auto error = jsonx::text(a, "error")) return Value(std::move(*error));
        return std::nullopt;
    }
    // The document can be large; it stays where it came, or is taken out of the answer, never
    // copied.
    SharedText text = answer.text ? std::move(*answer.text)
                                  : SharedText(std::move(inside->get_ref<std::string&>()));
    return Value(Text{.text = std::move(text),
                      .serial = *serial,
                      .objects = count(a, "objects"),
                      .skipped = count(a, "skipped"),
                      .load = jsonx::text(a, "load")});
}

std::string MarkSaved::body() const {
    return "return quenvaleHost.markSaved(args.s, args.n, args.o, args.k, args.l)";
}

json MarkSaved::args() const {
    return {{"s", serial}, {"n", name}, {"o", objects}, {"k", skipped}, {"l", text_or_null(load)}};
}

std::optional<bool> MarkSaved::decode(Answer& answer) {
    if (!answer.value.is_boolean()) return std::nullopt;
    return answer.value.get<bool>();
}

std::string IsEdited::body() const {
    return "const i = quenvaleHost.identity(); return !!(i && i.edited)";
}

std::optional<bool> IsEdited::decode(Answer& answer) {
    return answer.value.is_boolean() && answer.value.get<bool>();
}

std::string DiscardChanges::body() const {
    // Pages without the member are closed as they are.
    return "if (window.quenvaleHost && typeof quenvaleHost.discardChanges === 'function') "
           "await quenvaleHost.discardChanges(); return true";
}

std::string OpenFile::body() const {
    return "const r = await fetch(args.p); if (!r.ok) return 'fetch ' + r.status; return await "
           "quenvaleHost.openFile(new File([await r.blob()], args.n), { tag: args.t, fromPanel: "
           "args.f })";
}

json OpenFile::args() const {
    return {{"p", address}, {"n", name}, {"t", tag}, {"f", from_panel}};
}

std::string OpenCancelled::body() const {
    return "quenvaleHost.openCancelled()";
}

std::string Filed::body() const {
    return "if (window.quenvaleHost && typeof quenvaleHost.filed === 'function') "
           "quenvaleHost.filed(args)";
}

json Filed::args() const {
    return {{"file", file}, {"load", text_or_null(load)}, {"serial", serial}};
}

std::string DownloadStarted::body() const {
    return "if (window.quenvaleHost && quenvaleHost.downloadStarted) "
           "quenvaleHost.downloadStarted()";
}

std::string DownloadFinished::body() const {
    // An optional member of the page: pages without it never hear of it.
    return "if (window.quenvaleHost && typeof quenvaleHost.downloadFinished === 'function') "
           "quenvaleHost.downloadFinished(args)";
}

json DownloadFinished::args() const {
    return {{"cancelled", cancelled}, {"name", name}, {"ok", ok}};
}

std::string Run::body() const {
    // The command travels as the script's argument, never inside the script text, so no command
    // name can change what the script does.
    return "return quenvaleHost.run(args)";
}

std::string Edit::body() const {
    // The page knows whether one of its text fields has the keyboard; there the browser's own
    // editing command acts on the field and the page's model is left alone.
    return "if (quenvaleHost.typing()) { document.execCommand('" + command +
           "'); return 'field'; } " + page_call + "; return 'page';";
}

std::string Deselect::body() const {
    return "quenvaleHost.deselect()";
}

std::string OpenHelp::body() const {
    return "quenvaleHost.openHelp()";
}

std::string MenuModel::body() const {
    return "return window.quenvaleHost ? { model: quenvaleHost.menuModel(), state: "
           "quenvaleHost.state() } : null";
}

std::optional<MenuModel::Value> MenuModel::decode(Answer& answer) {
    Value value{.state = std::nullopt, .model = nullptr};
    json& a = answer.value;
    if (!a.is_object()) return value;
    if (auto state = a.find("state"); state != a.end() && state->is_object())
        value.state = std::move(*state);
    if (auto model = a.find("model"); model != a.end()) value.model = std::move(*model);
    return value;
}

} // namespace page_api
