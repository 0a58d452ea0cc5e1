// Downloads end to end on the sample editor page: an export through the save dialog, a batch of
// three files after one dialog, and sends to the companion with a stand-in companion on PATH.

#include "choosing.h"
#include "harness.h"
#include "sample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace e2e {
namespace {

using ordered = nlohmann::ordered_json;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// The page writes its JSON files with JSON.stringify(value, null, 2) and a final line break; the
// file holds the page's bytes when reading and writing it that way gives the same text.
ordered page_json(const std::string& text) {
    ordered value = ordered::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    if (value.is_discarded()) return ordered::object();
    EXPECT_EQ(value.dump(2) + "\n", text);
    return value;
}

// A folder of the test's own, outside the host's, for the places the scripted dialogs name; it
// goes when the test passes and stays for a look when it fails.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "quenvale-e2e-files-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        if (!::testing::Test::HasFailure())
            fs::remove_all(dir_, ec);
        else
            std::cerr << "files folder kept: " << dir_ << "\n";
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
};

// An environment variable set for the hosts started while it lives, then put back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The current time in UTC to the second, as the envelope writes it.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool evaluated(const json& entry, const std::string& fragment) {
    return is(entry, "eval") && entry.value("script", "").find(fragment) != std::string::npos;
}

bool finished_ok(const json& e) {
    return is(e, "download-finished") && e.value("ok", false);
}

std::size_t count_after(const std::vector<json>& log, std::size_t mark,
                        const std::function<bool(const json&)>& match) {
    return static_cast<std::size_t>(std::count_if(
        log.begin() + static_cast<long>(std::min(mark, log.size())), log.end(), match));
}

// Adds one box with Tools › Add Box and waits until the page reports it, so that the commands
// that need a box are enabled. The new box is selected.
void add_box(Host& host) {
    const std::size_t mark = host.entries().size();
    choose(host, {"&Tools", "Add Box"});
    first_after(
        host, mark,
        [](const json& e) {
            json m = message_of(e);
            return m.is_object() && m.value("op", "") == "state" &&
                   m["arg"]["enabled"].value("ExportBundle", false);
        },
        "the page's report of the new box");
    const json bar = attached_bar(host);
    const json bundle = node_at(bar, {"&File", "Export OBJ Bundle…"});
    host.wait_until([&](const std::vector<json>& log) { return enabled_now(log, bundle); },
                    "the box commands enabled");
}

TEST(Downloads, an_export_is_written_where_the_save_dialog_says_and_the_page_hears_it_is_there) {
    Scratch files;
    const fs::path chosen = files.dir() / "my scene export.json";
    Host host(sample_page, {.answers = {{{"save", chosen.string()}}}, .args = {}});
    add_box(host);
    const std::size_t mark = host.entries().size();
    choose(host, {"&File", "Export Scene…"});

    // The dialog proposes the page's name, says what is saved, and leaves filters and owner to
    // the platform. No export went anywhere before, so the platform's folder applies.
    json dialog = first_after(
        host, mark, [](const json& e) { return is(e, "dialog"); }, "the dialog");
    EXPECT_EQ(dialog.value("kind", ""), "save");
    EXPECT_EQ(dialog.value("proposed", ""), "Untitled.json");
    EXPECT_EQ(dialog.value("title", ""), "Export Scene");
    EXPECT_EQ(dialog["filters"], json::array());
    EXPECT_TRUE(dialog["folder"].is_null());
    EXPECT_FALSE(dialog.value("owned", true));
    json download = first_after(
        host, mark, [](const json& e) { return is(e, "download"); }, "download");
    EXPECT_EQ(download.value("destination", ""), chosen.string());
    json finished = first_after(
        host, mark, [](const json& e) { return is(e, "download-finished"); },
        "the end of the download");
    EXPECT_TRUE(finished.value("ok", false));
    EXPECT_EQ(finished.value("path", ""), chosen.string());
    first_after(
        host, mark, [](const json& e) { return evaluated(e, "quenvaleHost.downloadStarted()"); },
        "the page told that its download started");

    // The page hears that the file is there, and its status line says so.
    json told = first_after(
        host, mark,
        [](const json& e) { return evaluated(e, "quenvaleHost.downloadFinished(args)"); },
        "the page told that its download finished");
    EXPECT_NE(told.value("script", "")
                  .find(R"({"cancelled":false,"name":"my scene export.json","ok":true})"),
              std::string::npos)
        << told;

    ordered exported = page_json(file_text(chosen));
    EXPECT_EQ(exported.value("title", ""), "");
    ASSERT_EQ(exported["boxes"].size(), 1u);
    EXPECT_EQ(exported["boxes"][0].value("name", ""), "Box 1");
    // Only the chosen file: nothing went to the default download folder.
    EXPECT_EQ(names_in(files.dir()), std::set<std::string>{chosen.filename().string()});
    EXPECT_TRUE(names_in(host.dir() / "home" / "Downloads").empty());
}

TEST(Downloads, a_batch_of_three_lands_in_the_folder_of_its_one_dialog_without_replacing_a_file) {
    Scratch files;
    const fs::path folder = files.dir() / "bundle";
    fs::create_directories(folder);
    // A file of the user's that happens to have the name of the batch's second file.
    std::ofstream(folder / "Untitled.mtl") << "the user's own\n";
    Host host(sample_page,
              {.answers = {{{"save", (folder / "Untitled.obj").string()}}}, .args = {}});
    add_box(host);
    const std::size_t mark = host.entries().size();
    choose(host, {"&File", "Export OBJ Bundle…"});
    host.wait_until(
        [&](const std::vector<json>& log) { return count_after(log, mark, finished_ok) >= 3; },
        "three finished downloads");

    const auto log = host.entries();
    EXPECT_EQ(count_after(log, mark, [](const json& e) { return is(e, "dialog"); }), 1u);
    const json dialog = first_after(
        host, mark, [](const json& e) { return is(e, "dialog"); }, "the dialog");
    EXPECT_EQ(dialog.value("proposed", ""), "Untitled.obj");
    EXPECT_EQ(dialog.value("title", ""), "Export OBJ Bundle");
    std::vector<std::string> destinations;
    for (std::size_t i = mark; i < log.size(); ++i)
        if (is(log[i], "download")) destinations.push_back(log[i].value("destination", ""));
    EXPECT_EQ(destinations, (std::vector<std::string>{(folder / "Untitled.obj").string(),
                                                      (folder / "Untitled 2.mtl").string(),
                                                      (folder / "Untitled-preview.png").string()}));

    EXPECT_EQ(names_in(folder), (std::set<std::string>{"Untitled.obj", "Untitled.mtl",
                                                       "Untitled 2.mtl", "Untitled-preview.png"}));
    EXPECT_EQ(file_text(folder / "Untitled.mtl"), "the user's own\n");
    EXPECT_TRUE(file_text(folder / "Untitled.obj")
                    .starts_with("# Untitled\nmtllib Untitled.mtl\no Box_1\n# color #"));
    EXPECT_TRUE(file_text(folder / "Untitled 2.mtl").starts_with("newmtl colour0\nKd "));
    EXPECT_TRUE(file_text(folder / "Untitled-preview.png").starts_with("\x89PNG\r\n\x1a\n"));
}

// The link the page announced for its latest send.
json announced_link(Host& host, std::size_t mark) {
    json call = first_after(
        host, mark,
        [](const json& e) {
            json m = message_of(e);
            return m.is_object() && m.value("op", "") == "expectDownload" &&
                   m["arg"].value("purpose", "") == "vesker-link";
        },
        "the announced send");
    json m = message_of(call);
    return m.is_object() ? m["arg"]["link"] : json::object();
}

TEST(Companion,
     each_send_lands_in_its_link_folder_with_an_envelope_and_starts_the_companion_on_it) {
    Scratch files;
    fs::create_directories(files.dir() / "bin");
    const fs::path companion = files.dir() / "bin" / "vesker";
    fs::copy_file(E2E_ARGV_RECORDER, companion);
    const fs::path recorded = files.dir() / "argv";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ScopedEnv on_path("PATH", (files.dir() / "bin").string() + ":" + path);
    ScopedEnv record("ARGV_RECORDER_OUT", recorded.string());

    Host host(sample_page, {}, sample::add_shown_probe);
    // With the companion installed the File menu offers the send.
    EXPECT_FALSE(node_at(attached_bar(host), {"&File", "Send to Vesker"}).is_null());
    add_box(host);
    const std::string before = utc_now();

    fs::path link_folder;
    std::string box_id;
    // The new box is selected, so the first send is of some of the scene; then of all of it.
    for (int seq : {1, 2, 3}) {
        SCOPED_TRACE("send " + std::to_string(seq));
        if (seq == 2) {
            const std::size_t mark = host.entries().size();
            host.keys({"ctrl+shift+a"});
            first_after(
                host, mark,
                [](const json& e) {
                    json m = message_of(e);
                    return m.is_object() && m.value("op", "") == "state" &&
                           !m["arg"]["enabled"].value("Deselect", true);
                },
                "the deselection");
        }
        std::error_code ec;
        fs::remove(recorded, ec);
        const std::size_t mark = host.entries().size();
        choose(host, {"&File", "Send to Vesker"});
        const json link = announced_link(host, mark);
        ASSERT_TRUE(link.is_object());
        EXPECT_EQ(link.value("seq", 0), seq);
        const std::string link_id = link.value("linkId", "");
        link_folder = host.dir() / "data" / "Vesker" / "Link" / link_id;
        box_id = link["ids"].at(0).get<std::string>();
        const fs::path envelope = link_folder / ("send-" + std::to_string(seq) + ".veskerlink");

        host.wait_until([&](const std::vector<json>&) { return fs::exists(recorded); },
                        "the companion started");
        // One argument, the envelope's path, with no shell in between.
        EXPECT_EQ(file_text(recorded), envelope.string() + std::string(1, '\0'));

        const std::string text = file_text(envelope);
        std::smatch sent;
        ASSERT_TRUE(std::regex_search(
            text, sent, std::regex(R"re("sentAt":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")re")))
            << text;
        EXPECT_GE(sent[1].str(), before);
        EXPECT_EQ(text,
                  std::string(R"({"app":"quenvale","camera":null,"docName":"Untitled","ids":[")") +
                      box_id + R"("],"linkId":")" + link_id + R"(","model":"send-)" +
                      std::to_string(seq) + R"(.vesker","scope":")" + (seq == 1 ? "some" : "all") +
                      R"(","sentAt":")" + sent[1].str() + R"(","seq":)" + std::to_string(seq) +
                      R"(,"v":1})");

        ordered model =
            page_json(file_text(link_folder / ("send-" + std::to_string(seq) + ".vesker")));
        EXPECT_EQ(model.value("format", ""), "quenvale-vesker-model");
        EXPECT_EQ(model.value("docName", ""), "Untitled");
        ASSERT_EQ(model["boxes"].size(), 1u);
        EXPECT_EQ(model["boxes"][0].value("id", ""), box_id);
        // A send asks nothing, and once it is over the status line no longer says it is under way.
        EXPECT_EQ(count_after(host.entries(), mark, [](const json& e) { return is(e, "dialog"); }),
                  0u);
        sample::wait_shown(
            host, [](const json& s) { return s.value("status", "?").empty(); },
            "the status line cleared after the send");
    }
    // The latest send and the one before it stay; the first has gone.
    EXPECT_EQ(names_in(link_folder), (std::set<std::string>{"send-2.vesker", "send-2.veskerlink",
                                                            "send-3.vesker", "send-3.veskerlink"}));
}

TEST(Companion, a_foreign_frames_download_of_the_announced_name_never_takes_the_pages_send) {
    Scratch files;
    fs::create_directories(files.dir() / "bin");
    fs::copy_file(E2E_ARGV_RECORDER, files.dir() / "bin" / "vesker");
    const fs::path recorded = files.dir() / "argv";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ScopedEnv on_path("PATH", (files.dir() / "bin").string() + ":" + path);
    ScopedEnv record("ARGV_RECORDER_OUT", recorded.string());

    // The foreign file is handled as an unannounced one: the user is asked, and cancels.
    Host host("foreign_download", {.answers = {{{"save", nullptr}}}});
    host.report("own-started");
    const fs::path folder =
        host.dir() / "data" / "Vesker" / "Link" / "0f8fad5b-d9cb-469f-a165-70867728950e";
    host.wait_until([&](const std::vector<json>&) { return fs::exists(recorded); },
                    "the companion started");

    std::vector<json> downloads;
    for (const json& e : host.entries())
        if (is(e, "download")) downloads.push_back(e);
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_FALSE(downloads[0].value("url", "").starts_with("blob:" + page_origin + "/"))
        << downloads[0];
    EXPECT_TRUE(downloads[0]["destination"].is_null());
    EXPECT_TRUE(downloads[1].value("url", "").starts_with("blob:" + page_origin + "/"))
        << downloads[1];
    EXPECT_EQ(downloads[1]["destination"], json((folder / "send-1.vesker").string()));
    const json dialog = host.wait_for([](const json& e) { return is(e, "dialog"); }, "the dialog");
    EXPECT_EQ(dialog.value("proposed", ""), "Model.vesker");

    // The link folder holds the page's bytes, and the companion was started on their envelope.
    EXPECT_EQ(file_text(folder / "send-1.vesker"), "the page's model");
    EXPECT_EQ(file_text(recorded), (folder / "send-1.veskerlink").string() + std::string(1, '\0'));
    EXPECT_NE(file_text(folder / "send-1.veskerlink").find(R"("docName":"The Page")"),
              std::string::npos);
    EXPECT_TRUE(names_in(host.dir() / "home" / "Downloads").empty());
}

} // namespace
} // namespace e2e
