#include "bridge.h"

#include "app.h"
#include "build_config.h"
#include "documents/documents.h"
#include "json.h"
#include "menus.h"
#include "updates.h"
#include "vesker.h"

#include <string_view>

namespace bridge {

namespace {

// The page side of the channel. Runs once per document, before the page's own scripts. The
// values marked @…@ are filled in by page_script.
constexpr std::string_view script_template = R"JS((() => {
  const post = (o) => {
    try { window.ipc.postMessage(JSON.stringify(o)); } catch (_) {}
  };
  const cut = (s) => String(s).slice(0, 2000);

  window.addEventListener('error', (e) => {
    post({ kind: 'error', msg: cut((e.message || e) + ' @' + (e.filename || '') + ':' + (e.lineno || '')) });
  });
  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    post({ kind: 'error', msg: cut('rejection: ' + ((r && r.stack) || r)) });
  });

  const previousError = console.error;
  console.error = function (...args) {
    let msg;
    try { msg = cut(args.map((a) => String(a)).join(' ')); } catch (_) { msg = '(unprintable)'; }
    post({ kind: 'console', msg });
    return previousError.apply(this, args);
  };

  const waiting = new Map();
  let next = 1;
  Object.defineProperty(window, '__quenvaleNativeReply', {
    value: (id, ok, v) => {
      const w = waiting.get(id);
      if (!w) return;
      waiting.delete(id);
      if (ok) w.resolve(v); else w.reject(new Error(String(v)));
    },
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, 'quenvaleNative', {
    value: Object.freeze({
      platform: @PLATFORM@,
      version: @VERSION@,
      dev: @DEV@,
      call(op, arg) {
        const id = next++;
        return new Promise((resolve, reject) => {
          waiting.set(id, { resolve, reject });
          post({ kind: 'call', id, op, arg });
        });
      },
    }),
    writable: false,
    configurable: false,
  });

  const chords = new Set(@CHORDS@);
  window.addEventListener('keydown', (e) => {
    const key = e.key.length > 1 ? e.key : e.key === ',' ? 'Comma' : e.key.toUpperCase();
    const chord = (e.ctrlKey ? 'Ctrl+' : '') + (e.shiftKey ? 'Shift+' : '') + key;
    if (!chords.has(chord)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    post({ kind: 'key', chord });
  }, true);
})();
)JS";

void fill(std::string& s, std::string_view mark, const std::string& value) {
    auto at = s.find(mark);
    if (at != std::string::npos) s.replace(at, mark.size(), value);
}

} // namespace

std::string page_script(const std::string& version, bool dev) {
    std::string s(script_template);
    fill(s, "@PLATFORM@", jsonx::compact(build::platform_name));
    fill(s, "@VERSION@", jsonx::compact(version));
    fill(s, "@DEV@", dev ? "true" : "false");
    fill(s, "@CHORDS@", jsonx::compact(menus::chords()));
    return s;
}

} // namespace bridge

// ---------------------------------------------------------------------------------------------
// Page messages.

void App::page_message(const std::string& text) {
    auto parsed = jsonx::parse(text);
    if (!parsed || !parsed->is_object()) return;
    const json& message = *parsed;
    auto kind = jsonx::text(message, "kind");
    if (!kind) return;

    if (*kind == "key") {
        if (const json* chord = jsonx::member(message, "chord")) key(*chord);
        return;
    }

    if (*kind == "call") {
        const json* id_member = jsonx::member(message, "id");
        json id = id_member ? *id_member : json(nullptr);
        auto op = jsonx::text(message, "op");
        // The argument may be large (a whole model): move it out of the message, never copy it.
        json arg = nullptr;
        if (auto member = parsed->find("arg"); member != parsed->end()) arg = std::move(*member);

        if (op == "save") {
            save(SaveMode::current, [id](App& app, bool written) { app.reply(id, true, written); });
        } else if (op == "state") {
            bool was_booted = booted;
            booted = true;
            page_state(arg);
            reply(id, true, nullptr);
            if (!was_booted) page_booted();
        } else if (op == "openPanel") {
            reply(id, true, true);
            open_panel(documents::all_extensions(), true);
        } else if (op == "expectDownload") {
            expect_download(arg);
            reply(id, true, true);
        } else if (op == "veskerInstalled") {
            reply(id, true, vesker::installed().has_value());
        } else {
            reply(id, false, "unknown op");
        }
        return;
    }

    if (*kind == "hostReply") {
        const json* id = jsonx::member(message, "id");
        if (!id) return;
        auto number =
            id->is_number_unsigned() ? std::optional(id->get<std::uint64_t>()) : std::nullopt;
        if (!number) return;
        auto it = calls.find(*number);
        if (it == calls.end()) return;
        Continuation then = std::move(it->second);
        calls.erase(it);
        json value = nullptr;
        if (jsonx::boolean(message, "ok") == true) {
            // The value may be a whole document: move it out of the message, never copy it.
            auto v = parsed->find("v");
            if (v != parsed->end()) value = std::move(*v);
        }
        then(*this, std::move(value));
        return;
    }

    // "error", "console" and every other kind: accepted, nothing further.
}

void App::reply(const json& id, bool ok, const json& value) {
    // A reply that cannot be evaluated (the page is gone) is dropped; the page's promise stays
    // pending, and a new document has a new, empty table of calls anyway.
    (void)webview.eval("window.__quenvaleNativeReply(" + jsonx::compact(id) + ", " +
                       (ok ? "true" : "false") + ", " + jsonx::compact(value) + ")");
}

void App::page_booted() {
    updates::sparkle::start(proxy, page_version);
    refresh_menus();
    // What the command line named and cannot be opened is said once the page is up, over it.
    show_notices();
}

void App::page_reset() {
    // A new main-frame document can never answer the old one's scripts. Settle every waiting call
    // with null, in call order, so each conversation (a save, an open, a close) ends through its
    // own failure path instead of waiting for good. Continuations may start new calls; those go
    // to the new document and stay.
    auto waiting = std::move(calls);
    calls.clear();
    for (auto& [number, then] : waiting)
        then(*this, nullptr);
}
