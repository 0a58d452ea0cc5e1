#include "bridge.h"

#include "app.h"
#include "build_config.h"
#include "json.h"
#include "menus.h"
#include "overloaded.h"
#include "page_api.h"
#include "platform/channel_limits.h"
#include "text.h"
#include "updates.h"

#include <string_view>
#include <utility>

namespace bridge {

namespace {

// The page side of the channel. Runs once per document, before the page's own scripts. The
// values marked @…@ are filled in by page_script.
constexpr std::string_view script_template = R"JS((() => {
  // Whether the message went out: 'sent'; 'busy' when the channel refused it because the host
  // has not yet taken what was posted before; 'unsendable' when it cannot be written as JSON (a
  // cycle, a BigInt) or the channel is gone. The channel is given before this script runs and
  // cannot be replaced, so it is looked up once: the window's own property lookups are slow.
  const channel = window.ipc;
  const send = (t) => {
    try { return channel.postMessage(t) === false ? 'busy' : 'sent'; } catch (_) { return 'unsendable'; }
  };
  const post = (o) => {
    let t;
    try { t = JSON.stringify(o); } catch (_) { return 'unsendable'; }
    return send(t);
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
  const most = @MAX_CALLS@;
  // Each document numbers its calls from a start of its own, drawn at random below 2^52, so that
  // an answer meant for an earlier document names no call of this one: the host may have sent it
  // as this document replaced the other, and an engine runs a script it was handed then in the
  // new document. Two documents of a million calls each share a number with a chance of about
  // one in two billion; every number stays an exact integer in JSON and in the host.
  let next = (() => {
    const r = new Uint32Array(2);
    crypto.getRandomValues(r);
    return (r[0] & 0xfffff) * 0x100000000 + r[1] + 1;
  })();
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

  // The host's own calls into the page hand their call number and the promise of their result
  // here, and the answer goes back as a host reply. An answer the host could not read would
  // leave its conversation waiting for good: one that holds half of a surrogate pair (which the
  // host's reader refuses), one nested deeper than the host reads, or one that cannot be written
  // as JSON at all goes back as a failure that says why. The depth is counted while writing, so
  // that writing stops at the host's limit: the engine's writer takes time in the square of the
  // depth, and a value nested 100,000 deep would otherwise hold the page's thread for many
  // seconds before it failed.
  const lone = (s) => typeof s === 'string' && (s.isWellFormed ? !s.isWellFormed() :
    /[\ud800-\udbff](?![\udc00-\udfff])|(?:^|[^\ud800-\udbff])[\udc00-\udfff]/.test(s));
  const deepest = @MAX_DEPTH@;
  Object.defineProperty(window, '__quenvaleHostReply', {
    value: (id, answer) => {
      answer.then((v) => ({ ok: true, v: v === undefined ? null : v }),
        (e) => ({ ok: false, v: String(e && e.message || e) })).then((r) => {
        const depth = new Map();
        let why = 'the answer cannot be written as JSON';
        let t;
        // The member `text` of an object answer (a whole document, for a save) goes after the
        // rest of the answer as it is instead of escaped inside it: the host takes every byte
        // after the first line break as that text, without reading it as JSON.
        const v = r.v;
        let long = null;
        try {
          // A text holding U+0000 stays inside: WebView2 hands the host a message's text only up
          // to its first NUL.
          if (r.ok && v !== null && typeof v === 'object' && !Array.isArray(v) &&
              Object.getPrototypeOf(v) === Object.prototype && typeof v.toJSON !== 'function' &&
              typeof v.text === 'string' && v.text.indexOf('\0') === -1)
            long = v.text;
          if (long !== null && lone(long)) {
            why = 'the answer holds text that is not valid Unicode';
            throw new Error(why);
          }
          let head = { kind: 'hostReply', id, ok: r.ok, v };
          if (long !== null) {
            const { text: _, ...rest } = v;
            head = { kind: 'hostText', id, ok: true, v: rest };
          }
          // Kind first: a host that refuses messages itself reads it from the start of the text.
          t = JSON.stringify(head, function (k, x) {
            if (lone(k) || lone(x)) {
              why = 'the answer holds text that is not valid Unicode';
              throw new Error(why);
            }
            if (x !== null && typeof x === 'object') {
              const d = (depth.get(this) || 0) + 1;
              if (d > deepest) {
                why = 'the answer is nested deeper than the host reads';
                throw new Error(why);
              }
              depth.set(x, d);
            }
            return x;
          });
          // JSON writes no line break outside a string, so the first one ends the head.
          if (long !== null) t = t + '\n' + long;
        } catch (_) {
          t = JSON.stringify({ kind: 'hostReply', id, ok: false, v: why });
        }
        // The host's conversation waits for this answer, so a refusal only delays it.
        const deliver = () => { if (send(t) === 'busy') setTimeout(deliver, 20); };
        deliver();
      });
      // Taken: the engine's completion of the host's script tells the host so (WebView::ask).
      return true;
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
          // A call that never reaches the host would wait for good: it fails here instead. A host
          // that refuses a call itself reads its number from the start of the text, so kind and
          // id come first.
          const posted = post({ kind: 'call', id, op, arg });
          if (posted === 'sent') return;
          waiting.delete(id);
          reject(new Error(posted === 'busy' ? 'the host is busy' :
            'this call cannot be sent to the host (its argument is not JSON)'));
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
    fill(s, "@MAX_DEPTH@", std::to_string(jsonx::max_depth));
    fill(s, "@MAX_CALLS@", std::to_string(platform::limits::waiting_calls));
    return s;
}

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

Message unreadable(std::string_view text) {
    if (auto number = number_in_front(text, "hostReply"))
        return Refusal{.of = Refusal::Of::reply, .id = *number};
    if (auto number = number_in_front(text, "hostText"))
        return Refusal{.of = Refusal::Of::reply, .id = *number};
    if (auto number = number_in_front(text, "call"))
        return Refusal{.of = Refusal::Of::call, .id = *number};
    return Refusal{};
}

// One message as JSON, whose host reply goes by the kind `reply_kind`: a reply with its text after
// it has a kind of its own, which only its first line may bear.
Message read(std::string_view text, std::size_t readable_after, std::string_view reply_kind) {
    auto parsed = jsonx::parse(text, readable_after);
    // A text ends at its first NUL, as it always has. No JSON text holds one, so the reader
    // refuses every text that does, and only a refused text is searched for it.
    if (!parsed)
        if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
            text = text.substr(0, nul);
            parsed = jsonx::parse(text);
        }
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
    if (!parsed) return unreadable(text);
    json& message = *parsed;
    if (!message.is_object()) return Refusal{};
    const auto kind = jsonx::text(message, "kind");
    if (!kind) return Refusal{};

    if (*kind == "call") {
        Call call;
        if (const json* id = jsonx::member(message, "id")) call.id = *id;
        call.op = jsonx::text(message, "op");
        // The argument may be large (a whole model): move it out of the message, never copy it.
        if (auto arg = message.find("arg"); arg != message.end()) call.arg = std::move(*arg);
        return call;
    }
    if (*kind == reply_kind) {
        const json* id = jsonx::member(message, "id");
        if (!id || !id->is_number_unsigned()) return Refusal{};
        HostReply reply{.id = id->get<std::uint64_t>(), .value = nullptr, .text = std::nullopt};
        if (jsonx::boolean(message, "ok") == true) {
            // The value may be a whole document: move it out of the message, never copy it.
            if (auto v = message.find("v"); v != message.end()) reply.value = std::move(*v);
        }
        return reply;
    }
    if (*kind == "key") {
        const json* chord = jsonx::member(message, "chord");
        if (!chord || !chord->is_string()) return Refusal{};
        return Key{chord->get<std::string>()};
    }
    if (*kind == "error" || *kind == "console")
        return Report{.kind = *kind, .text = jsonx::text(message, "msg").value_or("")};
    return Refusal{};
}

// A host reply whose object answer's `text` member follows the rest of it as it is: the reply as
// JSON on the first line, every byte after the line break the text, a NUL too (the page keeps a
// text holding U+0000 inside the answer, since the channel on Windows ends a text at its first
// NUL). Text that is not UTF-8 is read as its repair, as in any other message.
std::optional<Message> reply_with_text(const SharedText& message) {
    const std::string_view all = message.view();
    if (!all.starts_with(R"({"kind":"hostText",)")) return std::nullopt;
    const std::size_t end = all.find('\n');
    if (end == std::string_view::npos) return unreadable(all);
    Message head = read(all.substr(0, end), 0, "hostText");
    auto* reply = std::get_if<HostReply>(&head);
    if (!reply) return head;
    if (!reply->value.is_object()) return Refusal{.of = Refusal::Of::reply, .id = reply->id};
    SharedText text = message.part(end + 1, all.size() - end - 1);
    if (!text::is_utf8(text)) text = SharedText(text::lossy_per_byte(text));
    reply->text = std::move(text);
    return head;
}

} // namespace

Message parse(const SharedText& message) {
    if (auto reply = reply_with_text(message)) return std::move(*reply);
    return read(message.view(), message.readable_after(), "hostReply");
}

} // namespace bridge

// ---------------------------------------------------------------------------------------------
// Page messages.

void App::page_message(const SharedText& text) {
    bridge::Message message = bridge::parse(text);
    // A step that fails by throwing (memory running out, a library's failure) still ends the
    // message's conversation: a call is answered as a failure, and a reply was taken off its
    // conversation before its continuation ran. Nothing escapes into the backend, where the
    // message would be dropped with its call left waiting for good.
    try {
        std::visit(util::overloaded{
                       [this](bridge::Call& call) { page_call(call); },
                       [this](bridge::Key& pressed) { key(pressed.chord); },
                       [this](bridge::HostReply& r) {
                           settle(r.id, {std::move(r.value), std::move(r.text)});
                       },
                       [](bridge::Report&) {},
                       [this](bridge::Refusal& refusal) {
                           if (refusal.of == bridge::Refusal::Of::reply) settle(refusal.id, {});
                           if (refusal.of == bridge::Refusal::Of::call)
                               reply(refusal.id, false, "the host could not read this call");
                       },
                   },
                   message);
    } catch (const std::exception& e) {
        // A call answered already before the failure is not waited for by the page any more,
        // which ignores a second answer.
        if (auto* call = std::get_if<bridge::Call>(&message))
            reply(call->id, false, std::string("the host failed: ") + e.what());
    }
}

void App::page_call(bridge::Call& call) {
    if (auto handler = call.op ? page_api::operation(*call.op) : nullptr)
        handler(*this, call);
    else
        reply(call.id, false, "unknown op");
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
