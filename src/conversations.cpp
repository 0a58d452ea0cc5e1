// The conversations the host starts with the page, from the script that asks to the
// continuation the answer settles, and their end when the page goes away.

#include "conversations.h"

#include "app.h"

#include <utility>

std::string Conversations::script(std::uint64_t number, std::string_view body, const json& args) {
    // What becomes of the body's result (its failure text, the checks that keep an answer
    // readable by the host, the post) is the bridge script's, the same for every call.
    const std::string arguments = jsonx::compact(args);
    std::string s;
    s.reserve(number_mark.size() + body.size() + arguments.size() + 48);
    s += number_mark;
    s += std::to_string(number);
    s += ", (async (args) => { ";
    s += body;
    s += "\n})(";
    s += arguments;
    s += "))";
    return s;
}

std::uint64_t Conversations::start(Continuation then) {
    const std::uint64_t number = ++last_;
    calls_.emplace(number, std::move(then));
    return number;
}

std::optional<Continuation> Conversations::take(std::uint64_t number) {
    auto it = calls_.find(number);
    if (it == calls_.end()) return std::nullopt;
    Continuation then = std::move(it->second);
    calls_.erase(it);
    return then;
}

std::vector<Continuation> Conversations::take_all() {
    std::vector<Continuation> all;
    all.reserve(calls_.size());
    for (auto& [number, then] : calls_)
        all.push_back(std::move(then));
    calls_.clear();
    return all;
}

std::uint64_t App::ask(const std::string& body, const json& args, Continuation then) {
    const std::uint64_t number = conversations.start(std::move(then));
    if (!webview.ask(Conversations::script(number, body, args), number)) settle(number, {});
    return number;
}

void App::bound(std::uint64_t number, std::chrono::milliseconds bound) {
    // Settling a number that was answered meanwhile does nothing: numbers are never reused.
    if (conversations.waiting(number)) proxy->post_after(bound, events::Unanswered{number});
}

void App::settle(std::uint64_t number, page_api::Answer answer) {
    if (auto then = conversations.take(number)) (*then)(*this, std::move(answer));
}

void App::page_reset() {
    // A new main-frame document can never answer the old one's scripts. Settle every waiting call
    // with null, in call order, so each conversation (a save, an open, a close) ends through its
    // own failure path instead of waiting for good. Continuations may start new calls; those go
    // to the new document and stay.
    //
    // The new document has neither booted nor restored its work yet, exactly as at start-up: an
    // open that was waiting (or is settled here) stays queued until its restore has ended.
    page.reset();
    session.page_reset();
    refused.clear();
    for (Continuation& then : conversations.take_all())
        then(*this, {});
}
