#include "support/fakes.h"
#include "support/files.h"

#include "documents/documents.h"
#include "vesker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using test_files::names_in;
using test_files::write;
using namespace std::chrono_literals;

const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";

// 2026-03-05T09:07:00Z
std::chrono::system_clock::time_point march_fifth() {
    using namespace std::chrono;
    // sys_days counts from the epoch in UTC, so the sum is the same instant whatever the time zone
    // of the machine.
    return sys_days{year{2026} / March / 5} + 9h + 7min;
}

TEST(LinkId, takes_only_lower_case_uuids_in_five_groups) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Several refused texts keep the right length of 36 and fail on grouping alone: "a16-5708..."
    // moves one hyphen, giving groups of 3 and 13, and "2895-e" puts a fifth hyphen into the last
    // group. A check of length and characters would let them pass. The id becomes a folder name,
    // so text with "../" in it must be refused too.
    const Case cases[] = {
        {id, true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
        {"{" + id + "}", false},
        {"0f8fad5b-d9cb-469f-a16-570867728950e", false},
        {"0f8fad5bd-9cb-469f-a165-70867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e-", false},
        {"0f8fad5b-d9cb-469f-a16570867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-7086772895-e", false},
        {"0f8fad5g-d9cb-469f-a165-70867728950e", false},
        {"../../../..-d9cb-469f-a165-70867728950e", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vesker::is_link_id(c.text), c.ok);
    }
}

// Dropping the data folder halfway shows that the root follows the current state of the system and
// is not kept from the first call.
TEST(LinkRoot, lies_in_the_local_data_folder_or_else_in_the_temporary_folder) {
    fakes::TestApp t;
    EXPECT_EQ(vesker::link_root(), *t.system.data / "Vesker" / "Link");
    t.system.data.reset();
    EXPECT_EQ(vesker::link_root(), *t.system.temp / "Vesker" / "Link");
    EXPECT_EQ(vesker::link_folder(id), *t.system.temp / "Vesker" / "Link" / id);
    // Asking for the folder also creates it: the test makes no directory itself.
    EXPECT_TRUE(fs::is_directory(*t.system.temp / "Vesker" / "Link" / id));
}

TEST(LinkFolder, is_nothing_for_a_malformed_id_or_a_folder_that_cannot_be_made) {
    fakes::TestApp t;
    EXPECT_EQ(vesker::link_folder("{" + id + "}"), std::nullopt);
    // A plain file holds the folder's name, so the directory cannot be made, and the caller gets
    // nullopt instead of a path it could not write into.
    write(vesker::link_root() / id, "a file where the folder belongs");
    EXPECT_EQ(vesker::link_folder(id), std::nullopt);
}

TEST(VeskerInstalled, answers_the_page_with_whether_the_companion_is_there) {
    fakes::TestApp t;
    t.call("veskerInstalled");
    EXPECT_EQ(t.last_script(), "window.__quenvaleNativeReply(1, true, false)");
    // Setting the path is enough to turn the last value of the reply to true in the same
    // application, so the answer is worked out anew for the second call.
    t.system.companion_path = t.dir / "bin" / "vesker";
    t.call("veskerInstalled", nullptr, 2);
    EXPECT_EQ(t.last_script(), "window.__quenvaleNativeReply(2, true, true)");
}

// Sends made through the whole download flow on fakes: announce, decide, download, finish.
class Send : public ::testing::Test {
  protected:
    Send() {
        t.system.utc = march_fifth();
        t.system.companion_path = t.dir / "bin" / "vesker";
    }
    // Announces a send whose link is given as JSON text, so that 7 and 7.0 stay apart.
    void announce(const std::string& name, const std::string& link_text) {
        auto link = jsonx::parse(link_text);
        ASSERT_TRUE(link) << link_text;
        t.call("expectDownload", json{{"name", name}, {"purpose", "vesker-link"}, {"link", *link}});
    }
    std::optional<fs::path> start(const std::string& name) {
        return documents::download_destination(*t.shared, fakes::page_blob(),
                                               t.dir / "Downloads" / name, t.dialogs);
    }
    // The web view writes the file, then reports success.
    void finish(const fs::path& path) {
        write(path, "model bytes");
        documents::download_finished(*t.shared, path);
    }
    fs::path send(std::int64_t seq) {
        const std::string name = "send-" + std::to_string(seq) + ".vesker";
        announce(name, R"({"linkId":")" + id + R"(","seq":)" + std::to_string(seq) + "}");
        auto path = start(name);
        EXPECT_TRUE(path) << name;
        if (path) finish(*path);
        return path.value_or(fs::path());
    }
    fs::path folder() const { return vesker::link_root() / id; }

    fakes::TestApp t;
};

TEST_F(Send, lands_in_its_link_folder_with_its_envelope_and_starts_the_companion) {
    announce("send-7.vesker",
             R"({"linkId":")" + id +
                 R"(","seq":7,"ids":["a","b"],"scope":"some","docName":"Desk","extra":1})");
    auto path = start("send-7.vesker");
    ASSERT_EQ(path, folder() / "send-7.vesker");
    EXPECT_TRUE(t.dialogs.saves.empty());
    finish(*path);

    const fs::path envelope = folder() / "send-7.veskerlink";
    // The comparison is by exact text, so it also fixes the alphabetical order of the keys and the
    // lack of spaces. The unknown member extra is dropped, and camera is null because the link has
    // none.
    EXPECT_EQ(test_files::slurp(envelope),
              R"({"app":"quenvale","camera":null,"docName":"Desk","ids":["a","b"],)"
              R"("linkId":")" +
                  id +
                  R"(","model":"send-7.vesker","scope":"some",)"
                  R"("sentAt":"2026-03-05T09:07:00Z","seq":7,"v":1})");
    EXPECT_EQ(test_files::slurp(*path), "model bytes");
    ASSERT_EQ(t.system.started.size(), 1u);
    EXPECT_EQ(t.system.started[0].program, *t.system.companion_path);
    // The companion is given the envelope, not the model file; the envelope names the model lying
    // beside it.
    EXPECT_EQ(t.system.started[0].args, std::vector<std::string>{envelope.string()});
    // Finishing uses up the link, so a later file cannot be described by it.
    EXPECT_FALSE(t.shared->lock()->pending_link);
}

TEST_F(Send, is_refused_before_anything_is_written_unless_its_link_names_a_folder_and_a_number) {
    struct Case {
        // The name the file gets in the link folder, or nullopt where the send must be refused.
        std::string link;
        std::optional<std::string> file;
    };
    const std::string good = R"("linkId":")" + id + R"(")";
    // The number must be a JSON integer that fits 64 signed bits: 9223372036854775807 is the
    // largest, and one more is refused, not wrapped. 7.0 and 1e3 are whole but parse as floating
    // point, so they are refused as well. Zero and negative numbers pass at this stage.
    const Case cases[] = {
        {"{" + good + R"(,"seq":7})", "send-7.vesker"},
        {"{" + good + R"(,"seq":0})", "send-0.vesker"},
        {"{" + good + R"(,"seq":-3})", "send--3.vesker"},
        {"{" + good + R"(,"seq":9223372036854775807})", "send-9223372036854775807.vesker"},
        {"{" + good + R"(,"seq":7.0})", std::nullopt},
        {"{" + good + R"(,"seq":1e3})", std::nullopt},
        {"{" + good + R"(,"seq":9223372036854775808})", std::nullopt},
        {"{" + good + R"(,"seq":"7"})", std::nullopt},
        {"{" + good + "}", std::nullopt},
        {R"({"linkId":"0F8FAD5B-D9CB-469F-A165-70867728950E","seq":7})", std::nullopt},
        {R"({"linkId":"{)" + id + R"(}","seq":7})", std::nullopt},
        {R"({"linkId":"0f8fad5b-d9cb-469f-a1657-0867728950e","seq":7})", std::nullopt},
        {R"({"linkId":7,"seq":7})", std::nullopt},
        {R"({"seq":7})", std::nullopt},
        {"[7]", std::nullopt},
        {"false", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // An accepted case leaves its link pending, as nothing finishes it here. Without the
        // reset, a refused case after it would still find that link.
        t.shared->lock()->pending_link.reset();
        // The announced name has no number, so the one in the resulting file name must come from
        // seq.
        announce("send.vesker", c.link);
        auto path = start("send.vesker");
        // A refused send does not fall back to an ordinary download with a save dialog.
        EXPECT_TRUE(t.dialogs.saves.empty());
        if (c.file) {
            EXPECT_EQ(path, folder() / *c.file);
            EXPECT_EQ(t.shared->lock()->pending_link, jsonx::parse(c.link));
        } else {
            EXPECT_EQ(path, std::nullopt);
            EXPECT_FALSE(t.shared->lock()->pending_link);
        }
    }
    // Nothing was downloaded, so no send left a file behind.
    EXPECT_TRUE(names_in(folder()).empty());
}

TEST_F(Send, numbered_below_one_gets_its_model_file_but_no_envelope_and_no_companion) {
    // The destination step accepts these numbers, but an envelope needs one from 1 upwards, so the
    // flow ends with the model file.
    for (std::int64_t seq : {0, -3}) {
        SCOPED_TRACE(seq);
        const fs::path path = send(seq);
        EXPECT_EQ(test_files::slurp(path), "model bytes");
        EXPECT_FALSE(fs::exists(folder() / ("send-" + std::to_string(seq) + ".veskerlink")));
    }
    EXPECT_TRUE(t.system.started.empty());
}

TEST_F(Send, leaves_only_the_last_two_sends_and_every_foreign_file) {
    // Near misses that pruning must not touch: no number, an empty one, text after the number, a
    // number too large for 64 bits, and another prefix.
    for (auto name : {"notes.txt", "send-x.vesker", "send-.vesker", "send-1-2.vesker",
                      "send-99999999999999999999.vesker", "sent-1.vesker"})
        write(folder() / name, "foreign");
    // This name and the next do count as old sends: a sign before the number is accepted and the
    // extension is not needed. Both are missing from the expected names below.
    write(folder() / "send-+2", "old, with a plus and no extension");
    write(folder() / "send--1.vesker", "old, negative");
    for (int seq = 1; seq <= 5; ++seq)
        send(seq);
    // After send 5 only numbers from 4 upwards remain, each with its model and envelope; 1 to 3
    // are gone.
    EXPECT_EQ(names_in(folder()),
              (std::set<std::string>{"send-4.vesker", "send-4.veskerlink", "send-5.vesker",
                                     "send-5.veskerlink", "notes.txt", "send-x.vesker",
                                     "send-.vesker", "send-1-2.vesker",
                                     "send-99999999999999999999.vesker", "sent-1.vesker"}));
    EXPECT_EQ(t.system.started.size(), 5u);
}

TEST_F(Send, a_finished_file_that_is_no_send_leaves_the_pending_link_alone) {
    announce("send-3.vesker", R"({"linkId":")" + id + R"(","seq":3})");
    ASSERT_TRUE(start("send-3.vesker"));
    // Each path misses a send in one respect: the case of the extension, a deeper folder, no
    // number, a further extension, another root above the same id, or no folder at all.
    const fs::path not_sends[] = {
        folder() / "send-3.VESKER",
        folder() / "deeper" / "send-3.vesker",
        folder() / "model.vesker",
        folder() / "send-3.vesker.part",
        t.dir / "Downloads" / id / "send-3.vesker",
        "send-3.vesker",
    };
    for (const auto& path : not_sends) {
        SCOPED_TRACE(path);
        documents::download_finished(*t.shared, path);
        // Had one of these used up the link, the real send-3.vesker would later finish without an
        // envelope.
        EXPECT_TRUE(t.shared->lock()->pending_link);
    }
    EXPECT_EQ(names_in(folder()), std::set<std::string>{});
    EXPECT_TRUE(t.system.started.empty());
}

TEST_F(Send, two_overlapping_sends_describe_the_later_link_once) {
    announce("send-1.vesker", R"({"linkId":")" + id + R"(","seq":1,"docName":"first"})");
    announce("send-2.vesker", R"({"linkId":")" + id + R"(","seq":2,"docName":"second"})");
    auto first = start("send-1.vesker");
    auto second = start("send-2.vesker");
    ASSERT_TRUE(first && second);
    // Only one link can be pending, and by now it is that of send 2. The envelope is therefore
    // named after number 2 while its model is the file that finished, send-1.vesker.
    finish(*first);
    // No link is pending any more, so this adds neither an envelope nor a second start.
    finish(*second);
    EXPECT_EQ(names_in(folder()),
              (std::set<std::string>{"send-1.vesker", "send-2.vesker", "send-2.veskerlink"}));
    auto envelope = jsonx::parse(test_files::slurp(folder() / "send-2.veskerlink"));
    ASSERT_TRUE(envelope);
    EXPECT_EQ((*envelope)["docName"], "second");
    EXPECT_EQ((*envelope)["model"], "send-1.vesker");
    EXPECT_EQ(t.system.started.size(), 1u);
}

TEST_F(Send, with_no_local_data_folder_is_recognised_under_the_temporary_folder) {
    // Both the choice of destination and the later recognition of the finished file must arrive at
    // the same fallback root, or no envelope would appear.
    t.system.data.reset();
    send(1);
    EXPECT_TRUE(fs::exists(*t.system.temp / "Vesker" / "Link" / id / "send-1.veskerlink"));
    EXPECT_EQ(t.system.started.size(), 1u);
}

TEST_F(Send, without_the_companion_still_writes_the_envelope_and_prunes) {
    t.system.companion_path.reset();
    for (int seq = 1; seq <= 3; ++seq)
        send(seq);
    // Pruning does not depend on the companion: send 3 removes both files of send 1.
    EXPECT_EQ(names_in(folder()), (std::set<std::string>{"send-2.vesker", "send-2.veskerlink",
                                                         "send-3.vesker", "send-3.veskerlink"}));
    EXPECT_TRUE(t.system.started.empty());
}

TEST_F(Send, an_envelope_that_cannot_be_written_prunes_nothing_and_starts_nothing) {
    send(1);
    // A directory that is not empty holds the envelope's name, so no file can be written or moved
    // there.
    fs::create_directories(folder() / "send-3.veskerlink" / "in the way");
    announce("send-3.vesker", R"({"linkId":")" + id + R"(","seq":3})");
    finish(start("send-3.vesker").value());
    // Number 1 would be pruned after a successful send 3. Its survival shows that pruning waits
    // for the envelope.
    EXPECT_TRUE(fs::exists(folder() / "send-1.vesker"));
    EXPECT_TRUE(fs::exists(folder() / "send-3.vesker"));
    // The one start belongs to send 1.
    EXPECT_EQ(t.system.started.size(), 1u);
}

// The envelope's members, written directly for a model file in a folder of the test's own.
class Envelope : public ::testing::Test {
  protected:
    json written(const json& link) {
        auto result = vesker::write_envelope(dir / "send-2.vesker", link);
        auto* path = std::get_if<fs::path>(&result);
        // The message is evaluated only when the check fails, which is when the result holds an
        // error; on success this std::get would throw.
        EXPECT_TRUE(path) << std::get<vesker::EnvelopeError>(result).text;
        if (!path) return nullptr;
        EXPECT_EQ(*path, dir / "send-2.veskerlink");
        // Unreadable text becomes a JSON null, so the caller's comparison fails without an empty
        // optional being read.
        return jsonx::parse(test_files::slurp(*path)).value_or(nullptr);
    }
    // Adds a valid id and number, so that a case lists only the member it is about.
    json link(json more) {
        more["linkId"] = id;
        more["seq"] = 2;
        return more;
    }

    fakes::TempDir dir;
    fakes::System system;
    // Declared after the system it refers to: members are destroyed in reverse order, so the fake
    // outlives it.
    platform::ScopedSystem scoped{system};
};

TEST_F(Envelope, reads_the_link_leniently) {
    struct Case {
        std::string name;
        json more;
        std::string member;
        json value;
    };
    // The longest id that is kept; with one more character, 65, it is dropped.
    const std::string long_id(64, 'x');
    // A bad member is replaced or filtered and does not fail the envelope. Of the mixed ids only
    // texts of acceptable length stay, in their order. "a:b?.quenvale." loses the colon, the
    // question mark and the final dot, and the device name CON gets an underscore in front.
    const Case cases[] = {
        {"exact some", {{"scope", "some"}}, "scope", "some"},
        {"other case", {{"scope", "Some"}}, "scope", "all"},
        {"no scope", json::object(), "scope", "all"},
        {"mixed ids",
         {{"ids", {1, "a", nullptr, long_id, long_id + "y", {"z"}, "b"}}},
         "ids",
         {"a", long_id, "b"}},
        {"ids no array", {{"ids", "a"}}, "ids", json::array()},
        {"no ids", json::object(), "ids", json::array()},
        {"unsafe name", {{"docName", "a:b?.quenvale."}}, "docName", "ab.quenvale"},
        {"device name", {{"docName", "CON"}}, "docName", "_CON"},
        {"name no text", {{"docName", 5}}, "docName", "Quenvale_project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(link(c.more))[c.member], c.value);
    }
}

TEST_F(Envelope, stamps_the_time_in_utc_and_never_before_1970) {
    using namespace std::chrono;
    struct Case {
        system_clock::time_point at;
        std::string text;
    };
    // Fractions are cut, not rounded: 999 ms past 09:07:00 still gives 09:07:00. Times before the
    // epoch, by a second or by months, give the epoch itself.
    const Case cases[] = {
        {march_fifth() + 999ms, "2026-03-05T09:07:00Z"},
        {sys_days{year{2024} / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
        {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        {system_clock::time_point{} - 1s, "1970-01-01T00:00:00Z"},
        {sys_days{year{1969} / July / 20}, "1970-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        system.utc = c.at;
        EXPECT_EQ(written(link(json::object()))["sentAt"], c.text);
    }
}

TEST_F(Envelope, names_no_link_without_a_proper_id_a_number_from_one_or_a_folder) {
    const json links[] = {
        {{"linkId", id}, {"seq", 0}},
        {{"linkId", id}, {"seq", -3}},
        {{"linkId", id}, {"seq", 2.0}},
        {{"linkId", id}},
        {{"linkId", "{" + id + "}"}, {"seq", 2}},
        {{"seq", 2}},
        nullptr,
    };
    for (const auto& l : links) {
        SCOPED_TRACE(l.dump());
        auto result = vesker::write_envelope(dir / "send-2.vesker", l);
        ASSERT_TRUE(std::holds_alternative<vesker::EnvelopeError>(result));
        EXPECT_EQ(std::get<vesker::EnvelopeError>(result).text, "the send names no link");
    }
    // A bare file name has no parent folder, so there is no place for an envelope even though the
    // link is good.
    auto result = vesker::write_envelope("send-2.vesker", link(json::object()));
    EXPECT_TRUE(std::holds_alternative<vesker::EnvelopeError>(result));
    // None of the refusals above left a file behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
