// Running scripts in the page and routing their answers back.

#include "app.h"

void App::js(const std::string& body, const json& args, Continuation then) {
    const std::uint64_t n = ++last_call;
    calls.emplace(n, std::move(then));
    const std::string id = std::to_string(n);
    std::string script;
    script.reserve(body.size() + 400);
    script += "(async (args) => { ";
    script += body;
    script += "\n})(";
    script += jsonx::compact(args);
    script += R"JS().then((v) => ({ ok: true, v: v === undefined ? null : v }),
  (e) => ({ ok: false, v: String(e && e.message || e) })).then((r) => {
  const lone = (s) => typeof s === 'string' && (s.isWellFormed ? !s.isWellFormed() :
    /[\ud800-\udbff](?![\udc00-\udfff])|(?:^|[^\ud800-\udbff])[\udc00-\udfff]/.test(s));
  const id = )JS";
    script += id;
    // An answer the host could not read would leave its conversation waiting for good: one that
    // holds half of a surrogate pair (which the host's reader refuses), one nested deeper than the
    // host reads, or one that cannot be written as JSON at all goes back as a failure that says
    // why. The depth is counted while writing, so that writing stops at the host's limit: the
    // engine's writer takes time in the square of the depth, and a value nested 100,000 deep
    // would otherwise hold the page's thread for many seconds before it failed.
    script += ";\n  const most = ";
    script += std::to_string(jsonx::max_depth);
    script += R"JS(;
  const depth = new Map();
  let why = 'the answer cannot be written as JSON';
  let t;
  try {
    t = JSON.stringify({ kind: 'hostReply', id, ok: r.ok, v: r.v }, function (k, x) {
      if (lone(k) || lone(x)) {
        why = 'the answer holds text that is not valid Unicode';
        throw new Error(why);
      }
      if (x !== null && typeof x === 'object') {
        const d = (depth.get(this) || 0) + 1;
        if (d > most) {
          why = 'the answer is nested deeper than the host reads';
          throw new Error(why);
        }
        depth.set(x, d);
      }
      return x;
    });
  } catch (_) {
    t = JSON.stringify({ kind: 'hostReply', id, ok: false, v: why });
  }
  window.ipc.postMessage(t);
});)JS";
    if (!webview.eval(script)) settle(n, nullptr);
}

void App::settle(std::uint64_t number, json value) {
    auto it = calls.find(number);
    if (it == calls.end()) return;
    Continuation then = std::move(it->second);
    calls.erase(it);
    then(*this, std::move(value));
}

void App::js_run(const std::string& body) {
    js(body, nullptr, [](App&, json) {});
}
