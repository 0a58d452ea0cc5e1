/*
 * Fixes what the host and the page expect of each other, by comparing strings and JSON values
 * without running a page. A question's body() gives the script and args() the JSON it is called
 * with; decoded() turns the raw answer into a typed result, or into nullopt when there is no
 * usable one. The tests pin the script text and argument names, then decode good, malformed and
 * missing answers, and last look up the operations the page may call.
 */
#include "support/fakes.h"

#include "page_api.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

// What the page's side relies on in each question: the script it runs and the arguments it reads.
TEST(Questions, ask_the_page_with_the_scripts_and_arguments_it_expects) {
    struct Case {
        std::string body;
        json args;
        std::string starts;   // the body's start, as the page runs it
        std::string contains; // and a part the page depends on; empty for none
    };
    // The order of the rows matters: the argument checks after the loop pick them by index, such
    // as cases[4] for OpenFile. The loop itself does not look at `args`, so a nullptr there only
    // fills the field.
    const Case cases[] = {
        {page_api::SaveText{}.body(), page_api::SaveText{}.args(),
         "if (!window.quenvaleHost) return { error: 'this page has no host API' };\nconst a = "
         "await quenvaleHost.saveText();",
         "\nreturn a;"},
        {page_api::MarkSaved{
             .serial = 3, .name = "A.quenvale", .objects = 2, .skipped = 1, .load = "L"}
             .body(),
         page_api::MarkSaved{
             .serial = 3, .name = "A.quenvale", .objects = 2, .skipped = 1, .load = "L"}
             .args(),
         "return quenvaleHost.markSaved(args.s, args.n, args.o, args.k, args.l)", ""},
        {page_api::IsEdited{}.body(), nullptr,
         "const i = quenvaleHost.identity(); return !!(i && i.edited)", ""},
        {page_api::DiscardChanges{}.body(), nullptr, "if (window.quenvaleHost && ",
         "typeof quenvaleHost.discardChanges === 'function'"},
        {page_api::OpenFile{.address = "/__open/o/A.quenvale", .name = "A.quenvale", .tag = "T"}
             .body(),
         page_api::OpenFile{.address = "/__open/o/A.quenvale", .name = "A.quenvale", .tag = "T"}
             .args(),
         "const r = await fetch(args.p); if (!r.ok) return 'fetch ' + r.status; return await "
         "quenvaleHost.openFile(new File([await r.blob()], args.n), { tag: args.t, fromPanel: "
         "args.f })",
         ""},
        {page_api::OpenCancelled{}.body(), nullptr, "quenvaleHost.openCancelled()", ""},
        {page_api::Filed{.file = "K", .load = std::nullopt, .serial = 4}.body(),
         page_api::Filed{.file = "K", .load = std::nullopt, .serial = 4}.args(),
         "if (window.quenvaleHost && typeof quenvaleHost.filed === 'function') ",
         "quenvaleHost.filed(args)"},
        {page_api::DownloadStarted{}.body(), nullptr,
         "if (window.quenvaleHost && quenvaleHost.downloadStarted) quenvaleHost.downloadStarted()",
         ""},
        {page_api::DownloadFinished{.name = "a.stl", .ok = true}.body(),
         page_api::DownloadFinished{.name = "a.stl", .ok = true}.args(),
         "if (window.quenvaleHost && typeof quenvaleHost.downloadFinished === 'function') ",
         "quenvaleHost.downloadFinished(args)"},
        {page_api::Run{.command = "New"}.body(), page_api::Run{.command = "New"}.args(),
         "return quenvaleHost.run(args)", ""},
        {page_api::Edit{.command = "undo", .page_call = "quenvaleHost.undo()"}.body(), nullptr,
         "if (quenvaleHost.typing()) { document.execCommand('undo'); return 'field'; } "
         "quenvaleHost.undo(); return 'page';",
         ""},
        {page_api::Edit{.command = "copy", .page_call = "quenvaleHost.run('Copy')"}.body(), nullptr,
         "if (quenvaleHost.typing()) { document.execCommand('copy'); return 'field'; } "
         "quenvaleHost.run('Copy'); return 'page';",
         ""},
        {page_api::Deselect{}.body(), nullptr, "quenvaleHost.deselect()", ""},
        {page_api::OpenHelp{}.body(), nullptr, "quenvaleHost.openHelp()", ""},
        {page_api::MenuModel{}.body(), nullptr,
         "return window.quenvaleHost ? { model: quenvaleHost.menuModel(), state: "
         "quenvaleHost.state() } : null",
         ""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.body.starts_with(c.starts)) << c.body;
        // An empty `contains` is found at position 0, so rows without one pass.
        EXPECT_NE(c.body.find(c.contains), std::string::npos) << c.body;
    }
    // The arguments, by the names the scripts read them under; the page's text never goes into
    // the script.
    EXPECT_EQ(cases[1].args, json({{"s", 3}, {"n", "A.quenvale"}, {"o", 2}, {"k", 1}, {"l", "L"}}));
    // OpenFile was built without a value for `f`; its default goes out as false, and the script
    // hands it on as fromPanel.
    EXPECT_EQ(cases[4].args,
              json({{"f", false}, {"n", "A.quenvale"}, {"p", "/__open/o/A.quenvale"}, {"t", "T"}}));
    // An absent load is sent as an explicit null and not left out of the object.
    EXPECT_EQ(cases[6].args, json({{"file", "K"}, {"load", nullptr}, {"serial", 4}}));
    EXPECT_EQ(cases[8].args, json({{"cancelled", false}, {"name", "a.stl"}, {"ok", true}}));
    // Run sends a bare string, because its script passes `args` whole to quenvaleHost.run.
    EXPECT_EQ(cases[9].args, json("New"));
    EXPECT_EQ(page_api::SaveText{}.args(), json(nullptr));
    // Wrapped for the page, the body is followed by its arguments, never spliced into them.
    EXPECT_EQ(fakes::unnumbered(Conversations::script(9, cases[0].body, nullptr)),
              "(async (args) => { " + cases[0].body + "\n})(null))");
}

// A null answer must stay distinct from an answer that says no, so these questions turn it into
// nullopt and not into false or an empty result.
TEST(Questions, a_page_that_gives_no_answer_reaches_nothing_for_every_question) {
    EXPECT_EQ(page_api::decoded<page_api::SaveText>(nullptr), std::nullopt);
    EXPECT_EQ(page_api::decoded<page_api::MarkSaved>(nullptr), std::nullopt);
    EXPECT_EQ(page_api::decoded<page_api::IsEdited>(nullptr), std::nullopt);
    EXPECT_EQ(page_api::decoded<page_api::OpenFile>(nullptr), std::nullopt);
    EXPECT_FALSE(page_api::decoded<page_api::MenuModel>(nullptr).has_value());
    // A notice is done with whatever the page answered.
    EXPECT_EQ(page_api::decoded<page_api::OpenFile>("fetch 404"), page_api::Done{});
}

TEST(Questions, whether_the_document_is_edited_is_true_only_for_exactly_true) {
    // The values are not converted: 1 and "true" count as not edited. Each of these answers still
    // yields a bool, unlike the null above.
    const std::pair<json, bool> cases[] = {
        {true, true}, {false, false}, {1, false}, {"true", false}, {json::object(), false}};
    for (const auto& [answer, edited] : cases)
        EXPECT_EQ(page_api::decoded<page_api::IsEdited>(answer), edited) << answer.dump();
    // MarkSaved has three outcomes: true, false, and nullopt for an answer that is not a boolean.
    // So 1 confirms nothing here, while IsEdited reads it as false.
    const std::pair<json, std::optional<bool>> confirmations[] = {
        {true, true}, {false, false}, {1, std::nullopt}, {"yes", std::nullopt}};
    for (const auto& [answer, taken] : confirmations)
        EXPECT_EQ(page_api::decoded<page_api::MarkSaved>(answer), taken) << answer.dump();
}

TEST(Questions, the_text_for_a_save_needs_a_string_and_an_integer_serial) {
    using Text = page_api::SaveText::Text;
    // A bad count does not cost the whole answer: `skipped` is a string here, yet the text, serial
    // and load still come through.
    const auto text = page_api::decoded<page_api::SaveText>(
        {{"text", "doc"}, {"serial", 7}, {"objects", 3}, {"skipped", "x"}, {"load", "L"}});
    // The optional says whether there was a usable answer, and the variant inside it whether that
    // is the text or the page's reason for refusing. The assertion ends the test before std::get
    // could throw.
    ASSERT_TRUE(text && std::holds_alternative<Text>(*text));
    const Text& got = std::get<Text>(*text);
    EXPECT_EQ(got.text, "doc");
    EXPECT_EQ(got.serial, 7);
    EXPECT_EQ(got.objects, 3);
    EXPECT_EQ(got.skipped, 0); // unusable counts read as 0
    EXPECT_EQ(got.load, "L");

    struct Case {
        json answer;
        std::optional<std::string> refusal; // the page's reason; none for no answer at all
    };
    // A text that is a number, lacks a serial or has a fractional one is no answer. An error
    // string is taken as the refusal even beside a serial, as in the fifth row, while an error
    // that is not a string counts for nothing.
    const Case cases[] = {
        {{{"error", "The document holds text that is not valid Unicode"}},
         "The document holds text that is not valid Unicode"},
        {{{"text", "doc"}}, std::nullopt},
        {{{"text", 5}, {"serial", 1}}, std::nullopt},
        {{{"text", "doc"}, {"serial", 1.5}}, std::nullopt},
        {{{"serial", 1}, {"error", "no text"}}, "no text"},
        {{{"error", 5}}, std::nullopt},
        {"text", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto decoded = page_api::decoded<page_api::SaveText>(c.answer);
        if (!c.refusal) {
            EXPECT_EQ(decoded, std::nullopt) << c.answer.dump();
            continue;
        }
        ASSERT_TRUE(decoded && std::holds_alternative<std::string>(*decoded)) << c.answer.dump();
        EXPECT_EQ(std::get<std::string>(*decoded), *c.refusal);
    }
}

TEST(Questions, the_menu_model_keeps_only_a_state_that_is_an_object) {
    const auto full = page_api::decoded<page_api::MenuModel>(
        {{"model", {{"menus", json::array()}}}, {"state", {{"checked", json::object()}}}});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->model, json({{"menus", json::array()}}));
    EXPECT_EQ(full->state, json({{"checked", json::object()}}));
    // Answers of the wrong shape still decode, to a null model and no state, whereas null gives
    // nothing at all. A caller can thus tell a page without a usable model from one that did not
    // answer.
    for (const json& answer : {json({{"state", 5}}), json(5), json::array()}) {
        const auto bare = page_api::decoded<page_api::MenuModel>(answer);
        ASSERT_TRUE(bare) << answer.dump();
        EXPECT_EQ(bare->state, std::nullopt);
        EXPECT_EQ(bare->model, json(nullptr));
    }
}

TEST(Operations, the_page_may_call_exactly_the_hosts_operations) {
    for (const char* op : {"save", "state", "openPanel", "expectDownload", "veskerInstalled"})
        EXPECT_NE(page_api::operation(op), nullptr) << op;
    // Names match whole and with their case, so "Save" and "state " with its trailing space are
    // not found. An unknown name gives a null pointer, which a caller has to check before use.
    for (const char* op : {"", "Save", "fly", "state "})
        EXPECT_EQ(page_api::operation(op), nullptr) << op;
}

} // namespace
