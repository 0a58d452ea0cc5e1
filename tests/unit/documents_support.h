#pragma once
// Small helpers shared by the documents tests: driving page scripts by what they say rather than
// by their position, so other modules' scripts running alongside never confuse a test.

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

// The newest page script whose body contains `fragment`; empty when there is none.
inline std::string script_with(const fakes::TestApp& t, std::string_view fragment) {
    for (auto it = t.webview.scripts.rbegin(); it != t.webview.scripts.rend(); ++it)
        if (it->find(fragment) != std::string::npos && it->starts_with(Conversations::number_mark))
            return *it;
    return {};
}

// How many page scripts contain `fragment`.
inline int count_scripts(const fakes::TestApp& t, std::string_view fragment) {
    int n = 0;
    for (auto& s : t.webview.scripts)
        if (s.find(fragment) != std::string::npos) ++n;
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

// Answers the newest waiting script that contains `fragment`; fails the test when there is none.
inline void answer_to(fakes::TestApp& t, std::string_view fragment, const json& value) {
    const std::string script = script_with(t, fragment);
    ASSERT_FALSE(script.empty()) << "no script with " << fragment;
    const std::uint64_t n = call_number(script);
    ASSERT_TRUE(t.app.conversations.waiting(n))
        << "script " << n << " is not waiting: " << fragment;
    t.answer(value, n);
}

inline bool waiting_for(const fakes::TestApp& t, std::string_view fragment) {
    const std::string script = script_with(t, fragment);
    return !script.empty() && t.app.conversations.waiting(call_number(script));
}

// The page has booted and finished restoring, so opens go ahead at once.
inline void ready(fakes::TestApp& t) {
    t.app.booted = true;
    t.app.docs.restoring = false;
}

} // namespace docs_test
