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
    script += ").then((v) => window.ipc.postMessage(JSON.stringify({ kind: 'hostReply', id: ";
    script += id;
    script += ", ok: true, v: v === undefined ? null : v })), (e) => "
              "window.ipc.postMessage(JSON.stringify({ kind: 'hostReply', id: ";
    script += id;
    script += ", ok: false, v: String(e && e.message || e) })));";
    if (!webview.eval(script)) {
        auto it = calls.find(n);
        if (it == calls.end()) return;
        Continuation failed = std::move(it->second);
        calls.erase(it);
        failed(*this, nullptr);
    }
}

void App::js_run(const std::string& body) {
    js(body, nullptr, [](App&, json) {});
}
