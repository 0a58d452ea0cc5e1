#pragma once
// Small helpers shared by the documents tests: driving page scripts by the question they ask
// rather than by their position, so other modules' scripts running alongside never confuse a test.

#include "support/fakes.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace docs_test {

namespace fs = std::filesystem;

using test_files::names_in;
using test_files::slurp;
using test_files::write;

// The newest script that asks `question` (its body, whatever its arguments); empty when there is
// none.
template <page_api::Question Q>
std::string script_with(const fakes::TestApp& t, const Q& question = Q{}) {
    for (auto it = t.webview.scripts.rbegin(); it != t.webview.scripts.rend(); ++it)
        if (fakes::asks(*it, question)) return *it;
    return {};
}

// How many times the page was asked `question`.
template <page_api::Question Q>
int count_scripts(const fakes::TestApp& t, const Q& question = Q{}) {
    int n = 0;
    for (auto& s : t.webview.scripts)
        if (fakes::asks(s, question)) ++n;
    return n;
}

// The call number of a script built by App::js.
inline std::uint64_t call_number(const std::string& script) {
    if (!script.starts_with(Conversations::number_mark)) return 0;
    return std::stoull(script.substr(Conversations::number_mark.size()));
}

// The argument a script built by App::js was given.
inline json args_of(const std::string& script) {
    const std::size_t start = script.find("\n})(");
    if (start == std::string::npos || !script.ends_with("))")) return json("no args");
    return json::parse(script.substr(start + 4, script.size() - 2 - (start + 4)));
}

// Answers the newest script that asks `question`; fails the test when there is none or when it
// no longer waits.
template <page_api::Question Q>
void answer_to(fakes::TestApp& t, const Q& question, const json& value) {
    const std::string script = script_with(t, question);
    ASSERT_FALSE(script.empty()) << "the page was not asked " << question.body();
    const std::uint64_t n = call_number(script);
    ASSERT_TRUE(t.app.conversations.waiting(n))
        << "script " << n << " is not waiting: " << question.body();
    t.answer(value, n);
}

template <page_api::Question Q> bool waiting_for(const fakes::TestApp& t, const Q& question = Q{}) {
    const std::string script = script_with(t, question);
    return !script.empty() && t.app.conversations.waiting(call_number(script));
}

// The page has booted and finished restoring, so opens go ahead at once.
inline void ready(fakes::TestApp& t) {
    t.app.page.boot();
    fakes::record(t).restoring = false;
}

} // namespace docs_test
