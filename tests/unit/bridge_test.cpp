/*
 * Drives the text exchange between the host and its page in both directions, with fakes in place
 * of the web view, the dialogs and the system. A question started with App::js is recorded as a
 * script, and the answer that comes back, through TestApp or as raw message text, must reach the
 * continuation kept under its call number. A page call goes the other way: its text enters at
 * page_message and its answer is read from the last recorded script. Numbering starts at 1 in each
 * new TestApp, so messages can name call 1 outright, and many loops build a new TestApp for each
 * case. Further tests check the parser, the script injected into the page, the start-up argument
 * and UTF-8 checking on their own.
 */
#include "support/fakes.h"

#include "bridge.h"
#include "build_config.h"
#include "conventions.h"
#include "platform/channel_limits.h"
#include "startup.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <variant>

namespace {

namespace fs = std::filesystem;

// Turns a reply script back into data: the prefix and the closing parenthesis are cut off and the
// rest is parsed between square brackets. For a script ending in (7, false, "unknown op") the
// result is the array [7, false, "unknown op"]. This works only while the three arguments are
// plain JSON, so a reply wrapped in JSON.parse( ) would make the parse throw.
json reply_args(const std::string& script) {
    // window.__quenvaleNativeReply(<id>, <ok>, <value>)
    const std::string prefix = "window.__quenvaleNativeReply(";
    // EXPECT rather than ASSERT, because gtest's fatal checks can only return from a function that
    // returns void. A wrong prefix is therefore reported and the parse below still runs.
    EXPECT_TRUE(script.starts_with(prefix)) << script;
    return json::parse("[" + script.substr(prefix.size(), script.size() - prefix.size() - 1) + "]");
}

// The expected text fixes three details. The line break before the closing brace keeps a body that
// ends in a line comment from swallowing that brace. The arguments come out with sorted keys
// although they were given as b, a. A question without arguments passes null, so the wrapper still
// receives one value.
TEST(Js, hands_the_wrapped_body_to_the_bridge_under_its_call_number) {
    fakes::TestApp t;
    t.app.js(fakes::Probe{"return 1", json{{"b", 2}, {"a", 1}}}, fakes::or_null([](App&, json) {}));
    t.app.js(fakes::Probe{"return 2"}, fakes::or_null([](App&, json) {}));
    EXPECT_EQ(t.webview.scripts.at(0),
              "window.__quenvaleHostReply(1, (async (args) => { return 1\n})({\"a\":1,\"b\":2}))");
    EXPECT_EQ(t.webview.scripts.at(1),
              "window.__quenvaleHostReply(2, (async (args) => { return 2\n})(null))");
}

TEST(ParsedReplyScript, hands_the_page_the_answer_text_unchanged_as_one_string_literal) {
    // Each value as the host's writer gives it; the literal must bring back exactly these bytes,
    // and the script must hold no byte that ends a line or a literal early.
    const std::vector<std::string> values = {
        "true",
        "null",
        R"("unknown op")",
        R"({"a":"say \"hi\"","b":"C:\\dir\\file"})",
        "\"line\\nbreak\"",
        std::string("\"raw\x01\x1f\ncontrol\""),
        "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"",
        "\"sep\xE2\x80\xA8para\xE2\x80\xA9"
        "end \xE2\x80\xA7kept\"",
        R"({"__proto__":{"x":1}})",
        "",
    };
    // Both outcomes are tried with each value, since ok changes only the word in the head and must
    // not change how the literal is written. The empty value belongs here too: it must come out as
    // an empty literal, not as a missing argument.
    for (const std::string& value : values) {
        for (bool ok : {true, false}) {
            const std::string script = platform::parsed_reply_script("42", ok, value);
            const std::string head = std::string("window.__quenvaleNativeReply(42, ") +
                                     (ok ? "true" : "false") + ", JSON.parse(";
            ASSERT_TRUE(script.starts_with(head)) << script;
            ASSERT_TRUE(script.ends_with("))")) << script;
            // Two characters are dropped at the end, one parenthesis for JSON.parse and one for
            // the reply call. What remains is the literal with its quotes, which is why it can go
            // to the JSON reader as it stands.
            const std::string literal = script.substr(head.size(), script.size() - head.size() - 2);
            // What the literal escapes is a subset of JSON's escapes, so a JSON reader reads it
            // as the page's script reader would.
            EXPECT_EQ(json::parse(literal).get<std::string>(), value) << literal;
            // The cast matters where char is signed: the bytes of an accented letter would be
            // negative there, count as less than 0x20 and fail the check.
            EXPECT_TRUE(std::none_of(literal.begin(), literal.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20;
            })) << literal;
            // These are the line and paragraph separators, U+2028 and U+2029, which JavaScript
            // treats as line ends. The sample value also holds U+2027, which shares their first
            // two bytes, so an escape that looked only at those would damage it and fail the
            // comparison above.
            EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
            EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
        }
    }
}

TEST(Parse, reads_each_kind_of_message_into_its_value) {
    const bridge::Message call =
        bridge::parse(R"({"kind":"call","id":"x","op":"state","arg":{"a":[1]}})");
    // Fatal on purpose: std::get on the wrong alternative would throw and hide which kind the
    // parser chose.
    ASSERT_TRUE(std::holds_alternative<bridge::Call>(call));
    EXPECT_EQ(std::get<bridge::Call>(call).id, "x");
    EXPECT_EQ(std::get<bridge::Call>(call).op, "state");
    EXPECT_EQ(std::get<bridge::Call>(call).arg, json({{"a", {1}}}));

    const bridge::Message key = bridge::parse(R"({"kind":"key","chord":"Ctrl+S"})");
    ASSERT_TRUE(std::holds_alternative<bridge::Key>(key));
    EXPECT_EQ(std::get<bridge::Key>(key).chord, "Ctrl+S");

    const bridge::Message error = bridge::parse(R"({"kind":"error","msg":"boom @a.js:3"})");
    ASSERT_TRUE(std::holds_alternative<bridge::Report>(error));
    EXPECT_EQ(std::get<bridge::Report>(error).kind, "error");
    EXPECT_EQ(std::get<bridge::Report>(error).text, "boom @a.js:3");

    // What cannot be read keeps the number of the conversation it would have ended.
    using Of = bridge::Refusal::Of;
    // The two unreadable rows hold half a surrogate pair as an escape, yet their kind and number
    // survive, so the caller can still end conversation 3 or answer call 7. In the other rows
    // there is nothing to end: a key has no number, and the id of an unknown kind is dropped,
    // leaving 0 beside Of::nothing.
    const std::tuple<std::string, Of, std::uint64_t> refused[] = {
        {R"({"kind":"call","id":7,"op":"state","arg":"\udc00"})", Of::call, 7},
        {R"({"kind":"hostReply","id":3,"ok":true,"v":"\ud800"})", Of::reply, 3},
        {R"({"kind":"key","chord":5})", Of::nothing, 0},
        {R"({"kind":"other","id":1})", Of::nothing, 0},
        {"[]", Of::nothing, 0},
    };
    for (const auto& [text, of, id] : refused) {
        const bridge::Message message = bridge::parse(text);
        ASSERT_TRUE(std::holds_alternative<bridge::Refusal>(message)) << text;
        EXPECT_EQ(std::get<bridge::Refusal>(message).of, of) << text;
        EXPECT_EQ(std::get<bridge::Refusal>(message).id, id) << text;
    }
}

TEST(PageMessage, an_unreadable_reply_or_call_still_ends_its_conversation_as_a_failure) {
    // Half of a surrogate pair, or nesting deeper than the host accepts, makes a message
    // unreadable; its number in front still ends what waits for it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string text;
        bool settles;      // the host's call 1 ends with null
        bool answers_call; // the page's call 7 is answered as a failure
    };
    // Only call 1 is waiting, so the row with id 2 must change nothing. The row with a space after
    // its id shows that the number is taken from an unreadable message only when it is written
    // exactly as the bridge writes it. Where the id itself is the deep nesting there is no number
    // to find, so nothing is settled or answered.
    const Case cases[] = {
        {R"({"kind":"hostReply","id":1,"ok":true,"v":{"text":"bad \ud800 text"}})", true, false},
        {R"({"kind":"hostReply","id":1,"ok":true,"v":)" + deep + "}", true, false},
        {R"({"kind":"hostReply","id":2,"ok":true,"v":"\ud800"})", false, false},
        {R"({"kind":"hostReply","id":1 ,"ok":true,"v":"\ud800"})", false, false},
        {R"({"kind":"hostReply","id":)" + deep + "}", false, false},
        {R"({"kind":"call","id":7,"op":"state","arg":{"name":"\udc00"}})", false, true},
        {R"({"kind":"call","id":7,"op":"state","arg":)" + deep + "}", false, true},
        {R"({"kind":"call","id":)" + deep + R"(,"op":"state"})", false, false},
        {R"({"kind":"other","id":1,"x":"\ud800"})", false, false},
    };
    for (const Case& c : cases) {
        // Cut to 70 characters because the nested cases are 200000 brackets long; the start is
        // enough to tell the rows apart.
        SCOPED_TRACE(c.text.substr(0, 70));
        fakes::TestApp t;
        // A value that no case delivers. It separates a continuation that never ran from one that
        // ran with null, which is the difference the settles column is about.
        json got = "unset";
        t.app.js(fakes::Probe{"x"}, fakes::or_null([&](App&, json v) { got = v; }));
        // Counted after the question was asked, since that question is itself a recorded script. A
        // reply to the page's call then shows as exactly one more.
        const std::size_t scripts = t.webview.scripts.size();
        t.app.page_message(c.text);
        EXPECT_EQ(got, c.settles ? json(nullptr) : json("unset"));
        EXPECT_EQ(t.app.conversations.empty(), c.settles);
        if (c.answers_call) {
            ASSERT_EQ(t.webview.scripts.size(), scripts + 1);
            const json args = reply_args(t.last_script());
            EXPECT_EQ(args[0], 7);
            EXPECT_EQ(args[1], false);
        } else {
            EXPECT_EQ(t.webview.scripts.size(), scripts);
        }
    }
}

// Each continuation records its own label with the value, so a mix-up between the two calls would
// show. Call 2 is answered first and therefore stands first in the list. The second answer to call
// 1 finds nothing waiting and adds no entry.
TEST(Js, routes_answers_by_call_number_in_any_order) {
    fakes::TestApp t;
    std::vector<std::pair<int, json>> got;
    t.app.js(fakes::Probe{"a"}, fakes::or_null([&](App&, json v) { got.push_back({1, v}); }));
    t.app.js(fakes::Probe{"b"}, fakes::or_null([&](App&, json v) { got.push_back({2, v}); }));
    EXPECT_EQ(t.app.conversations.last(), 2u);
    t.answer(false, 2);
    t.answer(json{{"x", 1}}, 1);
    t.answer("again", 1); // already answered: ignored
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::pair<int, json>{2, false}));
    EXPECT_EQ(got[1], (std::pair<int, json>{1, json{{"x", 1}}}));
    EXPECT_TRUE(t.app.conversations.empty());
}

TEST(Js, gives_null_for_a_failed_script_and_at_once_when_the_engine_refuses) {
    fakes::TestApp t;
    std::vector<json> got;
    t.app.js(fakes::Probe{"throw 1"}, fakes::or_null([&](App&, json v) { got.push_back(v); }));
    t.fail();
    // From here the fake's ask returns false. The continuation then has to run inside App::js
    // itself, because no answer will ever come from a script that was not taken. The refused
    // question still uses up number 2.
    t.webview.fail_eval = true;
    t.app.js(fakes::Probe{"x"}, fakes::or_null([&](App&, json v) { got.push_back(v); }));
    EXPECT_EQ(got, (std::vector<json>{nullptr, nullptr}));
    EXPECT_TRUE(t.app.conversations.empty());
    EXPECT_EQ(t.app.conversations.last(), 2u); // numbers are never reused
}

// Uses IsEdited and not a Probe with or_null, because or_null turns a missing answer into null and
// would hide what is tested here: the continuation gets an empty optional, not a false or a null.
// Comparing with a list of one also proves that it runs exactly once.
TEST(Js, every_way_a_question_goes_unanswered_gives_its_continuation_nothing) {
    struct Case {
        const char* way;
        std::function<void(fakes::TestApp&)> fail;
    };
    const Case cases[] = {
        {"the script failed", [](fakes::TestApp& t) { t.fail(); }},
        {"the page answered null", [](fakes::TestApp& t) { t.answer(nullptr); }},
        {"the answer could not be read",
         [](fakes::TestApp& t) {
             t.app.page_message(R"({"kind":"hostReply","id":1,"ok":true,"v":"\ud800"})");
         }},
        {"its bound passed", [](fakes::TestApp& t) { t.app.user_event(events::Unanswered{1}); }},
        {"the page went away", [](fakes::TestApp& t) { t.app.page_reset(); }},
        {"the engine failed",
         [](fakes::TestApp& t) {
             t.app.user_event(events::EngineFailed{events::EngineFailed::What::page_reloaded, ""});
         }},
    };
    for (const Case& c : cases) {
        fakes::TestApp t;
        std::vector<std::optional<bool>> got;
        t.app.js(page_api::IsEdited{},
                 [&](App&, std::optional<bool> edited) { got.push_back(edited); });
        c.fail(t);
        EXPECT_EQ(got, std::vector<std::optional<bool>>{std::nullopt}) << c.way;
    }
    // The same question answered is decoded, and a refused script ends it at once.
    fakes::TestApp t;
    std::vector<std::optional<bool>> got;
    t.app.js(page_api::IsEdited{},
             [&](App&, std::optional<bool> edited) { got.push_back(edited); });
    t.answer(true);
    // Set only after the first question was answered, so the list ends as true, then nothing: one
    // decoded answer and one refusal given at once.
    t.webview.fail_eval = true;
    t.app.js(page_api::IsEdited{},
             [&](App&, std::optional<bool> edited) { got.push_back(edited); });
    EXPECT_EQ(got, (std::vector<std::optional<bool>>{true, std::nullopt}));
}

TEST(HostReply, accepts_only_integer_ids_in_the_unsigned_64_bit_range) {
    struct Case {
        std::string id;
        bool routed;
    };
    // 18446744073709551615 is the largest unsigned 64-bit value and the next row is one more. 1e3
    // and 1000.0 have whole values but are written as floating-point numbers, so the kind of the
    // number decides, not its value. A rejected id yields no HostReply at all instead of one with
    // a rounded number.
    const Case cases[] = {
        {"0", true},       {"18446744073709551615", true},
        {"1.5", false},    {"1e3", false},
        {"1000.0", false}, {"-1", false},
        {"\"5\"", false},  {"18446744073709551616", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        const bridge::Message message =
            bridge::parse("{\"kind\":\"hostReply\",\"id\":" + c.id + ",\"ok\":true,\"v\":1}");
        const auto* reply = std::get_if<bridge::HostReply>(&message);
        ASSERT_EQ(reply != nullptr, c.routed) << c.id;
        if (reply) {
            // Compared as JSON numbers against the id's own text, so a loss of precision on the
            // way through the parser would show at the upper limit.
            EXPECT_EQ(json(reply->id), json::parse(c.id));
        }
    }
}

TEST(HostReply, passes_v_only_when_ok_is_exactly_true) {
    // The third row has ok as 1, which a script would count as true, but the host accepts only the
    // JSON value true. In each null row the conversation still ends: the continuation runs and
    // replaces "unset".
    const std::pair<const char*, json> cases[] = {
        {R"({"kind":"hostReply","id":1,"ok":true,"v":[1]})", json::array({1})},
        {R"({"kind":"hostReply","id":1,"ok":true})", nullptr},
        {R"({"kind":"hostReply","id":1,"ok":1,"v":[1]})", nullptr},
        {R"({"kind":"hostReply","id":1,"ok":false,"v":"err"})", nullptr},
    };
    for (auto& [message, expected] : cases) {
        fakes::TestApp t;
        json got = "unset";
        t.app.js(fakes::Probe{"x"}, fakes::or_null([&](App&, json v) { got = v; }));
        t.app.page_message(message);
        EXPECT_EQ(got, expected) << message;
    }
}

// A page message, and the arguments of the host's reply to the call it holds.
struct Replied {
    std::string text;
    // The array that reply_args gives: the call's id, whether it succeeded, and the value or error
    // text.
    json answer;
};

// Each case gets its own App, so the last script can only belong to that case. A case with no
// reply at all ends the helper before last_script is called; the remaining cases are then skipped,
// while the calling test goes on after this call.
void expect_replies(const std::vector<Replied>& cases) {
    for (const Replied& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 50));
        fakes::TestApp t;
        t.app.page_message(c.text);
        ASSERT_FALSE(t.webview.scripts.empty());
        EXPECT_EQ(reply_args(t.last_script()), c.answer);
    }
}

// The two error texts tell how far a message got. "unknown op" means the repaired text parsed and
// reached the choice of operation, because the bad bytes lay inside a string. "the host could not
// read this call" means the replacement character landed outside a string and broke the JSON, and
// only the number at the front was still usable.
TEST(PageMessage, text_that_is_not_utf8_is_read_as_its_repair) {
    // Text that reaches the host unchecked and is not UTF-8 is read as its repair: every byte
    // that begins no valid sequence (a surrogate's three, a cut sequence's two) is one U+FFFD.
    expect_replies({
        {"{\"kind\":\"call\",\"id\":5,\"op\":\"nope\",\"arg\":\"\xED\xA0\x80\"}",
         json::array({5, false, "unknown op"})},
        {"{\"kind\":\"call\",\"id\":6,\"op\":\"nope\",\"arg\":\"\xE2\x82\"}",
         json::array({6, false, "unknown op"})},
        {"{\"kind\":\"call\",\"id\":7,\xFF\"op\":\"nope\"}",
         json::array({7, false, "the host could not read this call"})},
        {"{\"kind\":\"call\",\"id\":8,\"op\":\"nope\"}\xC0",
         json::array({8, false, "the host could not read this call"})},
        // A large text goes to the other reader: the same repair.
        {"{\"kind\":\"call\",\"id\":9,\"op\":\"nope\",\"arg\":\"" + std::string(100000, 'a') +
             "\xED\xB0\x80\"}",
         json::array({9, false, "unknown op"})},
    });
    // The surrogate's three bytes become three replacement characters and the cut sequence's two
    // become two, each written as EF BF BD. The literals are split before the letter b because it
    // is a hex digit and would otherwise join the escape in front of it.
    EXPECT_EQ(text::lossy_per_byte("a\xED\xA0\x80"
                                   "b\xE2\x82"),
              "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(PageMessage, a_text_ends_at_its_first_nul_and_a_replys_text_after_its_line_is_whole) {
    using namespace std::string_literals;
    // The s suffix is needed: it builds the string from the literal's full length, while a plain
    // char pointer would stop at the NUL and the cases would lose what they test. In the row with
    // id 6 the cut leaves an unfinished object, so only its number can be answered.
    expect_replies({
        {"{\"kind\":\"call\",\"id\":5,\"op\":\"nope\"}\0junk"s,
         json::array({5, false, "unknown op"})},
        {"{\"kind\":\"call\",\"id\":6,\0\"op\":\"nope\"}"s,
         json::array({6, false, "the host could not read this call"})},
        // What follows the NUL is no part of the text, whatever its bytes.
        {"{\"kind\":\"call\",\"id\":7,\"op\":\"nope\"}\0\xFF"s,
         json::array({7, false, "unknown op"})},
        {"{\"kind\":\"call\",\"id\":8,\"op\":\"nope\",\"arg\":\"" + std::string(100000, 'a') +
             "\"}\0{"s,
         json::array({8, false, "unknown op"})},
    });
    fakes::TestApp t;
    json got = "unset";
    t.app.js(fakes::Probe{"x"}, fakes::or_null([&](App&, json v) { got = v; }));
    // The JSON line holds no NUL, and the text after the line break is taken by length. All three
    // characters, a, NUL and b, must arrive, where a plain message would have been cut after the
    // a.
    t.app.page_message("{\"kind\":\"hostText\",\"id\":1,\"ok\":true,\"v\":{}}\na\0b"s);
    EXPECT_EQ(got, (json{{"text", "a\0b"s}}));
}

// Covers text that is no JSON, JSON of the wrong shape, and well-formed messages that ask for
// nothing, such as an error report or a chord without a command. None of them may produce a script
// or a message box, since nobody in the page waits for an answer.
TEST(PageMessage, ignores_what_is_not_a_message) {
    for (const char* text :
         {"", "not json", "[]", "{}", R"({"kind":3})", R"({"kind":"other"})",
          R"({"kind":"error","msg":"x"})", R"({"kind":"console","msg":"x"})",
          R"({"kind":"key","chord":5})", R"({"kind":"key","chord":"Ctrl+Shift+Q"})"}) {
        fakes::TestApp t;
        t.app.page_message(text);
        EXPECT_TRUE(t.webview.scripts.empty()) << text;
        EXPECT_TRUE(t.dialogs.messages.empty()) << text;
    }
}

TEST(HostCall, answers_an_unknown_op_not_ok) {
    // A missing op and an op that is not a string are treated like an unknown name. The message is
    // still a call with an id, so the page must get an answer or it would wait for one that never
    // comes.
    for (const char* message : {R"({"kind":"call","id":7,"op":"fly"})", R"({"kind":"call","id":7})",
                                R"({"kind":"call","id":7,"op":3})"}) {
        fakes::TestApp t;
        t.app.page_message(message);
        ASSERT_EQ(t.webview.scripts.size(), 1u);
        EXPECT_EQ(reply_args(t.last_script()), json::array({7, false, "unknown op"})) << message;
    }
}

TEST(HostCall, a_step_that_throws_answers_its_call_as_a_failure_and_later_calls_go_on) {
    fakes::TestApp t;
    t.system.companion_error = "the registry could not be read";
    EXPECT_NO_THROW(t.call("veskerInstalled", nullptr, 3));
    ASSERT_EQ(t.webview.scripts.size(), 1u);
    EXPECT_EQ(reply_args(t.last_script()),
              json::array({3, false, "the host failed: the registry could not be read"}));

    // A continuation that throws: its conversation was ended before it ran.
    bool ran = false;
    // The throw must stay inside the App: answer must not let it out, and the list of waiting
    // conversations must be empty afterwards, so nothing can run this continuation again.
    t.app.js(fakes::Probe{"x"}, fakes::or_null([&](App&, json) {
                 ran = true;
                 throw std::runtime_error("lost");
             }));
    EXPECT_NO_THROW(t.answer(true));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(t.app.conversations.empty());

    // The same operation is asked again to show that the earlier failure left nothing behind.
    // companion_path was never set, so the answer is now a successful false.
    t.system.companion_error.reset();
    t.call("veskerInstalled", nullptr, 4);
    EXPECT_EQ(reply_args(t.last_script()), json::array({4, true, false}));
}

// Whole scripts are compared here, to see the id as it is written: a string keeps its quotes, and
// a call without an id is answered under null.
TEST(HostCall, echoes_the_id_as_given) {
    fakes::TestApp t;
    t.app.page_message(R"({"kind":"call","id":"abc","op":"nope"})");
    EXPECT_EQ(t.last_script(), R"(window.__quenvaleNativeReply("abc", false, "unknown op"))");
    t.app.page_message(R"({"kind":"call","op":"nope"})");
    EXPECT_EQ(t.last_script(), R"(window.__quenvaleNativeReply(null, false, "unknown op"))");
}

TEST(HostCall, state_boots_once_and_replies_between_page_state_and_boot) {
    fakes::TestApp t;
    t.call("state", json::object(), 1);
    ASSERT_TRUE(t.app.page.booted());
    // The reply comes first; then boot asks the page for its menu model.
    ASSERT_GE(t.webview.scripts.size(), 1u);
    EXPECT_EQ(reply_args(t.webview.scripts[0]), json::array({1, true, nullptr}));
    // Taken after the first boot, whatever number of scripts that boot asked for, so the check
    // below depends only on what the second state call adds.
    const auto after_first = t.webview.scripts.size();
    t.call("state", json::object(), 2);
    EXPECT_EQ(t.webview.scripts.size(), after_first + 1); // only the reply: no second boot
    EXPECT_EQ(reply_args(t.last_script()), json::array({2, true, nullptr}));
}

// The name given to expectDownload is a number, not a string, and the answer is still true.
// Reading scripts 0 and 1 by position also shows that neither call makes the host evaluate
// anything else before its reply.
TEST(HostCall, expect_download_and_open_panel_are_answered_true) {
    fakes::TestApp t;
    t.call("expectDownload", json{{"name", 3}}, 4);
    EXPECT_EQ(reply_args(t.webview.scripts.at(0)), json::array({4, true, true}));
    t.call("openPanel", nullptr, 5);
    EXPECT_EQ(reply_args(t.webview.scripts.at(1)), json::array({5, true, true}));
}

TEST(PageReset, settles_every_waiting_call_with_null) {
    fakes::TestApp t;
    std::vector<json> got;
    t.app.js(fakes::Probe{"a"}, fakes::or_null([&](App&, json v) { got.push_back(v); }));
    // This continuation asks a new question while the reset is still running. The reset may settle
    // only the calls that were waiting when it began: if it also took the new one, the list would
    // hold three nulls and no conversation would remain.
    t.app.js(fakes::Probe{"b"}, fakes::or_null([&](App& app, json v) {
                 got.push_back(v);
                 app.js(fakes::Probe{"c"}, fakes::or_null([&](App&, json w) { got.push_back(w); }));
             }));
    t.app.page_reset();
    EXPECT_EQ(got, (std::vector<json>{nullptr, nullptr}));
    EXPECT_EQ(t.app.conversations.size(), 1u); // the call started for the new document waits
}

TEST(EngineFailed, ends_the_waiting_conversations_and_tells_the_user_what_came_back) {
    using What = events::EngineFailed::What;
    struct Case {
        What what;
        // A fragment of the message shown to the user. The last row's fragment includes "no
        // engine", the detail passed in the event, so it also checks that the reason reaches the
        // text.
        std::string said;
        bool quits;
    };
    const Case cases[] = {
        {What::page_reloaded, "loaded it again with the work it had kept", false},
        {What::engine_restarted, "started it again and loaded the editor", false},
        {What::engine_lost, "couldn't be started again (no engine), so Quenvale will close", true},
    };
    for (const Case& c : cases) {
        fakes::TestApp t;
        std::vector<json> got;
        t.app.js(fakes::Probe{"a"}, fakes::or_null([&](App&, json v) { got.push_back(v); }));
        t.app.user_event(events::EngineFailed{c.what, "no engine"});
        EXPECT_EQ(got, std::vector<json>{nullptr});
        ASSERT_EQ(t.dialogs.messages.size(), 1u);
        EXPECT_NE(t.dialogs.messages[0].text.find(c.said), std::string::npos)
            << t.dialogs.messages[0].text;
        EXPECT_EQ(t.app.quit, c.quits);
        EXPECT_FALSE(t.app.page.booted()); // the page loads again and restores as at start-up
    }
}

TEST(PageReset, a_save_that_ends_with_the_document_answers_no_call_of_the_next_one) {
    // The page's document goes while its save waits for the page's text, or for its word that
    // the written file is its document; the next document has a call of the same number waiting.
    for (bool written : {false, true}) {
        SCOPED_TRACE(written ? "after the write" : "before the write");
        fakes::TestApp t;
        t.call("save", nullptr, 7);
        if (written) {
            // The path is queued for the save dialog, and the answer below supplies the text to
            // write. The file must exist before the test goes on; otherwise this pass would only
            // repeat the case before the write.
            t.dialogs.save_answers = {t.dir / "Scene.quenvale"};
            t.answer({{"text", "{}"}, {"serial", 1}});
            ASSERT_TRUE(fs::exists(t.dir / "Scene.quenvale"));
        }
        t.app.page_reset();
        t.call("state", json::object(), 7);
        std::vector<json> answers;
        // Only replies to the page's calls are collected, since questions the host asks are
        // recorded in the same list. The state call of the next document must be the single entry;
        // a late answer from the old save would appear as a second one under the same number 7.
        for (const auto& script : t.webview.scripts)
            if (script.starts_with("window.__quenvaleNativeReply("))
                answers.push_back(reply_args(script));
        EXPECT_EQ(answers, std::vector<json>{json::array({7, true, nullptr})});
    }
}

TEST(PageScript, carries_version_platform_and_the_chords_in_table_order) {
    // The version contains quotation marks so that it is seen to be escaped into a string literal;
    // pasted in raw, it would end the literal early and break the script.
    std::string s = bridge::page_script("it's \"1\"", false);
    EXPECT_NE(s.find(R"(version: "it's \"1\"")"), std::string::npos);
    EXPECT_NE(s.find("dev: false"), std::string::npos);
    EXPECT_NE(s.find(std::string("platform: \"") + build::platform_name + "\""), std::string::npos);
    // The host's table, then the desktop's own chords for closing the window.
    std::string set =
        R"(new Set(["Ctrl+N","Ctrl+O","Ctrl+Shift+I","Ctrl+S","Ctrl+Shift+S","Ctrl+Shift+E","Ctrl+Shift+R","Ctrl+Comma","F1","Ctrl+Shift+A")";
    // Built from the same table the program uses, because these chords differ by desktop. The
    // check then looks for the closing bracket right after them, so an extra or reordered chord
    // fails too.
    for (const auto& [chord, command] : conventions::desktop().chords)
        set += ",\"" + std::string(chord) + "\"";
    EXPECT_NE(s.find(set + "])"), std::string::npos) << s;
    // The host's calls are answered through a fixed function that stops writing an answer at
    // the depth the host reads.
    EXPECT_NE(s.find("Object.defineProperty(window, '__quenvaleHostReply'"), std::string::npos);
    EXPECT_NE(s.find("const deepest = " + std::to_string(jsonx::max_depth) + ";"),
              std::string::npos);
    // A call's text, and an answer's, begin as a host that refuses messages itself reads them.
    EXPECT_NE(s.find("post({ kind: 'call', id, op, arg })"), std::string::npos);
    EXPECT_NE(s.find("JSON.stringify({ kind: 'hostReply', id, "), std::string::npos);
    // The page lets as many of its calls wait as the host's bounds were made for.
    EXPECT_NE(s.find("const most = " + std::to_string(platform::limits::waiting_calls) + ";"),
              std::string::npos);
    // A placeholder left in the text would mean that a value was never filled in, and the page
    // would receive the bare mark in its place.
    for (const char* mark :
         {"@PLATFORM@", "@VERSION@", "@DEV@", "@CHORDS@", "@MAX_DEPTH@", "@MAX_CALLS@"})
        EXPECT_EQ(s.find(mark), std::string::npos) << mark;
}

// The number of a call a backend refused, read from the text as the bridge writes it; nothing
// from any other message, nor from a number the reply script could not take as it is.
TEST(CallId, is_read_from_the_bridges_calls_only) {
    struct Case {
        const char* message;
        const char* id;
    };
    // The id is returned as text, digit for digit, and an empty string means none. The match is
    // tied to the start of the message, so a call quoted inside a console message, or one behind a
    // leading space, does not count. The digits must be followed by a comma or a closing brace: 7
    // followed by a parenthesis, or by the end of the text, gives nothing.
    for (const auto& [message, id] : std::initializer_list<Case>{
             {R"({"kind":"call","id":4503599627370495,"op":"save","arg":{}})", "4503599627370495"},
             {R"({"kind":"call","id":7})", "7"},
             {R"({"kind":"console","msg":"{\"kind\":\"call\",\"id\":7,"})", ""},
             {R"({"kind":"hostReply","id":7,"ok":true,"v":null})", ""},
             {R"({"kind":"call","id":-7,"op":"x"})", ""},
             {R"({"kind":"call","id":7);alert(1);//,"op":"x"})", ""},
             {R"({"kind":"call","id":"7","op":"x"})", ""},
             {R"({"kind":"call","id":7)", ""},
             {R"( {"kind":"call","id":7,"op":"x"})", ""},
         })
        EXPECT_EQ(platform::call_id(message), id) << message;
}

TEST(DocumentArgument, picks_the_first_document_that_is_no_option_value) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> document;
    };
    // The first argument is the program's own name and is skipped, so a lone "c.quenvale" opens
    // nothing. An argument that directly follows one starting with "--" is passed over as its
    // value, even after the "--open=" form; in "--x --y a.quenvale" it is --y that rules the file
    // out. The ending is compared without regard to case, and a name that is nothing but the
    // ending still counts.
    const Case cases[] = {
        {{"quenvale", "--x", "a.quenvale", "b.QUENVALE"}, "b.QUENVALE"},
        {{"quenvale", "notes.txt", "Model.Quenvale"}, "Model.Quenvale"},
        {{"quenvale", ".quenvale"}, ".quenvale"},
        {{"quenvale", "--open=a.quenvale", "b.quenvale"}, std::nullopt}, // b is the option's value
        {{"quenvale", "a.quenvale", "b.quenvale"}, "a.quenvale"},
        {{"quenvale", "--x", "--y", "a.quenvale"}, std::nullopt},
        {{"quenvale", "model.quenvale.txt"}, std::nullopt},
        {{"quenvale"}, std::nullopt},
        {{"c.quenvale"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = startup::document_argument(c.args);
        std::optional<std::string> text;
        if (got) text = got->string();
        EXPECT_EQ(text, c.document);
    }
}

} // namespace

namespace {

TEST(HostCall,
     an_answer_the_web_view_refused_under_a_flood_is_given_as_a_failure_once_it_has_room) {
    fakes::TestApp t;
    t.webview.fail_eval = true;
    // Four refused answers leave two entries: call 5 is kept once though it came twice, and the id
    // "x" is not kept because the set holds numbers only.
    for (const char* message :
         {R"({"kind":"call","id":5,"op":"veskerInstalled"})",
          R"({"kind":"call","id":5,"op":"veskerInstalled"})",
          R"({"kind":"call","id":6,"op":"fly"})", R"({"kind":"call","id":"x","op":"fly"})"})
        t.app.page_message(message);
    EXPECT_EQ(t.app.refused, (std::set<std::uint64_t>{5, 6}));
    t.webview.fail_eval = false;
    platform::Control control;
    // Drained tells the App that the web view has room again. All kept calls are then failed by a
    // single script, in ascending order because they come from an ordered set, and the set is
    // emptied.
    t.app.handle(UserEvent{events::Drained{}}, control);
    EXPECT_TRUE(t.app.refused.empty());
    EXPECT_NE(
        t.last_script().find("for (const id of [5,6]) window.__quenvaleNativeReply(id, false"),
        std::string::npos)
        << t.last_script();
    // Bounded: a page posting past the bridge cannot grow the list.
    t.webview.fail_eval = true;
    // All 10000 ids are different, so duplicates cannot be what keeps the set small; it must stop
    // at exactly max_refused.
    for (int id = 0; id < 10000; ++id)
        t.app.page_message(R"({"kind":"call","id":)" + std::to_string(id) + R"(,"op":"fly"})");
    EXPECT_EQ(t.app.refused.size(), App::max_refused);
}

} // namespace

TEST(HostText, the_answers_text_rides_after_it_in_the_messages_own_bytes) {
    // Holds raw line breaks and a quotation mark, unescaped. Only the first line break of the
    // message separates the JSON from the text, so the later ones must come back as part of the
    // document, the last one included.
    const std::string document = "{\"a\": \"line\nbreak \\\" caf\xC3\xA9\"}\n";
    const SharedText message(
        std::string(R"({"kind":"hostText","id":4,"ok":true,"v":{"serial":2}})") + "\n" + document);
    const bridge::Message parsed = bridge::parse(message);
    ASSERT_TRUE(std::holds_alternative<bridge::HostReply>(parsed));
    const auto& reply = std::get<bridge::HostReply>(parsed);
    EXPECT_EQ(reply.id, 4u);
    EXPECT_EQ(reply.value, (json{{"serial", 2}}));
    ASSERT_TRUE(reply.text);
    EXPECT_EQ(reply.text->view(), document);
    // Not a copy: the very bytes of the message.
    EXPECT_EQ(reply.text->view().data(), message.view().data() + message.view().find('\n') + 1);
}

TEST(HostText, a_save_takes_the_text_as_it_came_and_every_other_question_finds_it_in_its_value) {
    const std::string head = R"({"kind":"hostText","id":1,"ok":true,"v":{"serial":7}})";
    {
        fakes::TestApp t;
        std::optional<page_api::SaveText::Value> got;
        t.app.js(page_api::SaveText{},
                 [&](App&, std::optional<page_api::SaveText::Value> v) { got = std::move(v); });
        // Kept in a variable so that its bytes can be compared by address below. The text starts
        // at head.size() + 1, just past the line break, and a copy made on the way would have
        // another address.
        const SharedText message(head + "\nthe document");
        t.app.page_message(message);
        ASSERT_TRUE(got && std::holds_alternative<page_api::SaveText::Text>(*got));
        const auto& text = std::get<page_api::SaveText::Text>(*got);
        EXPECT_EQ(text.text.view(), "the document");
        EXPECT_EQ(text.text.view().data(), message.view().data() + head.size() + 1);
        EXPECT_EQ(text.serial, 7);
    }
    {
        fakes::TestApp t;
        json got = "unset";
        t.app.js(fakes::Probe{"x"}, fakes::or_null([&](App&, json v) { got = v; }));
        t.app.page_message(head + "\nthe document");
        // A question that does not take the text separately gets it merged into its answer object
        // under "text", beside the serial from the first line.
        EXPECT_EQ(got, (json{{"serial", 7}, {"text", "the document"}}));
    }
}

TEST(HostText, a_reply_whose_text_cannot_be_read_ends_its_conversation) {
    struct Case {
        std::string text;
        json answer; // what the conversation under call 1 is given
    };
    // The text can only be added to an object, under "text", so a head whose v is a string gives
    // no answer. An empty text after the line break is still an answer, while a missing line break
    // is not, even if v has a "text" of its own. The null rows also prove that the continuation
    // ran, because "unset" was replaced.
    const Case cases[] = {
        // Text that is not UTF-8 is read as its repair, as in any other message.
        {"{\"kind\":\"hostText\",\"id\":1,\"ok\":true,\"v\":{}}\nab\xC0"
         "c",
         json{{"text", "ab\xEF\xBF\xBD"
                       "c"}}},
        {"{\"kind\":\"hostText\",\"id\":1,\"ok\":true,\"v\":{}}\n", json{{"text", ""}}},
        // No line with the text, a head that is no object answer, a head that cannot be read:
        // the conversation ends without an answer.
        {R"({"kind":"hostText","id":1,"ok":true,"v":{"text":"inside"}})", nullptr},
        {"{\"kind\":\"hostText\",\"id\":1,\"ok\":true,\"v\":\"s\"}\ntext", nullptr},
        {"{\"kind\":\"hostText\",\"id\":1,\"ok\":false,\"v\":{}}\ntext", nullptr},
        {"{\"kind\":\"hostText\",\"id\":1,\"ok\":true,\"v\":{\"x\":\"\\ud800\"}}\ntext", nullptr},
        {"{\"kind\":\"hostText\",\"id\":1,\"ok\":true,\"v\":{\ntext", nullptr},
        // A plain reply is its JSON alone.
        {"{\"kind\":\"hostReply\",\"id\":1,\"ok\":true,\"v\":{}}\ntext", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fakes::TestApp t;
        json got = "unset";
        t.app.js(fakes::Probe{"x"}, fakes::or_null([&](App&, json v) { got = v; }));
        t.app.page_message(c.text);
        EXPECT_EQ(got, c.answer);
    }
}

TEST(Utf8, is_judged_alike_wherever_a_sequence_falls_among_the_blocks_of_ascii) {
    // Runs of ASCII are passed over 32 bytes at a time: a sequence at or across a block's edge is
    // judged as anywhere else.
    const std::string valid[] = {"\xC3\xA9", "\xE2\x80\x9C", "\xF0\x9F\x98\x80"};
    // In order: an overlong form, a surrogate, a value above U+10FFFF, a continuation byte with no
    // start, and a three-byte sequence cut off by the letter that follows it.
    const std::string invalid[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80",
                                   "\xE2\x80"};
    // The offsets surround the block edges at 32, 64 and 96. A four-byte sequence at 30, for
    // example, has two bytes in the first block and two in the second, and one at 95 has only its
    // first byte before the edge.
    for (std::size_t at : {0u, 1u, 29u, 30u, 31u, 32u, 33u, 63u, 64u, 95u}) {
        // The 100 letters behind the sequence leave whole blocks of ASCII to pass over after it,
        // so checking has to pick up its fast path again and still remember a fault.
        const auto with = [&](const std::string& s) {
            return std::string(at, 'a') + s + std::string(100, 'b');
        };
        for (const std::string& s : valid)
            EXPECT_TRUE(text::is_utf8(with(s))) << at;
        for (const std::string& s : invalid)
            EXPECT_FALSE(text::is_utf8(with(s))) << at;
        // Cut short at the very end.
        EXPECT_FALSE(text::is_utf8(std::string(at, 'a') + "\xF0\x9F\x98")) << at;
    }
}
