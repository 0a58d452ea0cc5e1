#include "bridge.h"

#include "app.h"
#include "build_config.h"
#include "documents/documents.h"
#include "json.h"
#include "menus.h"
#include "text.h"
#include "updates.h"
#include "vesker.h"

#include <string_view>

namespace bridge {

namespace {

// The page side of the channel. Runs once per document, before the page's own scripts. The
// values marked @…@ are filled in by page_script.
constexpr std::string_view script_template = R"JS((() => {
  // Whether the message went out: one that cannot be written as JSON (a cycle, a BigInt) or a
  // channel that is gone posts nothing.
  const post = (o) => {
    try { window.ipc.postMessage(JSON.stringify(o)); return true; } catch (_) { return false; }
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

  // Calls waiting for their answer. A page that keeps more waiting is flooding the host; the
  // calls beyond it fail at once instead of growing a backlog. The bound leaves room for a page
  // that asks for a few thousand things at once, and stays well under the number of scripts the
  // web view lets wait, so that every answer to a call let through can be delivered.
  const waiting = new Map();
  const most = 2048;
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
        if (waiting.size >= most) return Promise.reject(new Error('the host is busy'));
        const id = next++;
        return new Promise((resolve, reject) => {
          waiting.set(id, { resolve, reject });
          // A call that never reaches the host would wait for good: it fails here instead.
          if (post({ kind: 'call', id, op, arg })) return;
          waiting.delete(id);
          reject(new Error('this call cannot be sent to the host (its argument is not JSON)'));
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

namespace {

// The number in front of a message the host cannot read, when the text begins exactly as the
// page's side of the channel writes that kind of message: `{"kind":"<kind>","id":<number>,`.
// Every conversation then still ends, as a failure, instead of waiting for good: a reply holding
// text that is not valid Unicode, or nested deeper than the host accepts, is otherwise lost.
std::optional<std::uint64_t> number_in_front(std::string_view text, std::string_view kind) {
    const std::string head = "{\"kind\":\"" + std::string(kind) + "\",\"id\":";
    if (!text.starts_with(head)) return std::nullopt;
    text.remove_prefix(head.size());
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && digits < 19 && text[digits] >= '0' && text[digits] <= '9';
         ++digits)
        number = number * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    if (digits == 0 || digits >= text.size() || text[digits] != ',') return std::nullopt;
    return number;
}

} // namespace

void App::page_message(std::string_view text) {
    auto parsed = jsonx::parse(text);
    // The page's text may come as the engine wrote it out, unchecked. Text that is not UTF-8 is
    // read as its repair, each byte that begins no valid sequence standing for U+FFFD, as it was
    // before it reached the host; valid text is never checked twice, since the reader refuses
    // every text that is not UTF-8.
    std::string repaired;
    if (!parsed && !text::is_utf8(text)) {
        repaired = text::lossy_per_byte(text);
        text = repaired;
        parsed = jsonx::parse(text);
    }
    if (!parsed) {
        if (auto number = number_in_front(text, "hostReply")) {
            if (auto it = calls.find(*number); it != calls.end()) {
                Continuation then = std::move(it->second);
                calls.erase(it);
                then(*this, nullptr);
            }
        } else if (auto call = number_in_front(text, "call")) {
            reply(*call, false, "the host could not read this call");
        }
        return;
    }
    if (!parsed->is_object()) return;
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
    if (webview.reply(jsonx::compact(id), ok, jsonx::compact(value))) return;
    // Refused: the page is gone (a new document has a new, empty table of calls), or too many
    // scripts wait for the engine. The call is answered as a failure once there is room; the
    // bridge numbers its calls, so an id of any other shape waits for no one.
    const auto number = jsonx::as_u64(id);
    if (!number || !id.is_number_integer()) return;
    if (refused.size() == max_refused && !refused.contains(*number)) refused.erase(refused.begin());
    refused.insert(*number);
}

void App::answer_refused() {
    if (refused.empty()) return;
    std::string script = "for (const id of " + jsonx::compact(refused) +
                         ") window.__quenvaleNativeReply(id, false, 'the host was too busy to "
                         "answer')";
    if (webview.eval(script)) refused.clear();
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
    //
    // The new document has neither booted nor restored its work yet, exactly as at start-up: an
    // open that was waiting (or is settled here) stays queued until its restore has ended.
    booted = false;
    docs.restoring = true;
    refused.clear();
    auto waiting = std::move(calls);
    calls.clear();
    for (auto& [number, then] : waiting)
        then(*this, nullptr);
}
