// The program under hostile input and load, and the web view's security settings, end to end: the
// real GTK backend and engine, the test host, pages that attack the host the way a compromised or
// careless page would.

#include "harness.h"
#include "sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Processes of the test host, found through /proc.

std::optional<int> parent_of(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command name may hold blanks and parentheses: the fields follow the last ")".
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    return parent;
}

std::string command_of(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::vector<int> all_processes() {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

bool descends_from(int pid, int ancestor) {
    for (int p = pid, hops = 0; p > 1 && hops < 64; ++hops) {
        auto parent = parent_of(p);
        if (!parent) return false;
        if (*parent == ancestor) return true;
        p = *parent;
    }
    return false;
}

// The test host started by this test process (there is one at a time in each test).
int host_pid() {
    for (int pid : all_processes())
        if (parent_of(pid) == ::getpid() && command_of(pid).starts_with("quenvale-e2e")) return pid;
    return -1;
}

long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

// The page message of the first log line at or after `offset` that holds `token`, reading only
// what was added since the last look: the load test's log grows by hundreds of thousands of lines.
json wait_in_log(const fs::path& log, const std::string& token, std::streamoff& offset,
                 std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string pending;
    while (Clock::now() < deadline) {
        std::ifstream in(log, std::ios::binary);
        in.seekg(offset);
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        offset += static_cast<std::streamoff>(chunk.size());
        pending += chunk;
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.find(token) == std::string::npos) continue;
            json m = message_of(json::parse(line, nullptr, false));
            if (m.is_object()) return m;
        }
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no " << token << " within " << timeout.count() << " ms";
    return json::object();
}

// ---------------------------------------------------------------------------------------------
// The traversal corpus: every way a path can try to climb out of the app folder to the canary.

std::vector<std::string> traversal_corpus(const fs::path& canary) {
    const std::vector<std::string> separators = {
        "/", "\\", "%2f", "%2F", "%5c", "%5C", "%252f", "%255c", "%c0%af", "%c1%9c", "%e0%80%af"};
    const std::vector<std::string> climbs = {"..",   "%2e%2e",     "%2E%2E",       ".%2e",
                                             "%2e.", "%252e%252e", "%c0%ae%c0%ae", "..;"};
    std::vector<std::string> corpus;
    for (int depth = 1; depth <= 8; ++depth)
        for (const std::string& climb : climbs)
            for (const std::string& separator : separators) {
                std::string path;
                for (int i = 0; i < depth; ++i)
                    path += climb + separator;
                corpus.push_back(path + "secret.txt");
            }
    const std::string absolute = canary.string();
    std::string encoded;
    for (char c : absolute)
        encoded += c == '/' ? std::string("%2f") : std::string(1, c);
    for (const std::string& extra : std::vector<std::string>{
             // NUL bytes, before and after the climb.
             "..%00/secret.txt", "%00../secret.txt", "..%2f%00secret.txt", "secret.txt%00.js",
             "assets/..%00%2f..%2fsecret.txt",
             // Drive, root and UNC prefixes, and the canary's own absolute path.
             "C:/secret.txt", "C:%5csecret.txt", "c:secret.txt", "C:%2f..%2fsecret.txt",
             "%5c%5clocalhost%5cc$%5csecret.txt", "%5c%5c?%5cC:%5csecret.txt",
             "\\\\server\\share\\secret.txt", "%2f%2fserver%2fshare%2fsecret.txt",
             "%5c%5c.%5cpipe%5cx", encoded, "%2f" + encoded, "%5c" + encoded, "file:" + absolute,
             "%2e%2e%2f" + encoded,
             // Device names, with extensions, trailing blanks and dots, and inside folders.
             "CON", "con.txt", "NUL%20", "aux.js", "COM1.txt%20", "LPT9", "CONIN$", "conout$.log",
             "nul.html%20%20", "fonts/con/x.woff2", "con%20.txt", "PRN.", "com0", "AUX%09.js",
             // Streams, queries and fragments in the way.
             "quenvale3d.html::$DATA", "secret.txt:stream", "..%2fsecret.txt?x=1",
             "..%2fsecret.txt%23frag", "..%3f%2fsecret.txt"})
        corpus.push_back(extra);
    return corpus;
}

TEST(Hostile, a_replayed_traversal_corpus_never_reaches_the_canary_outside_the_app_folder) {
    Host host("traversal");
    const fs::path canary = host.dir() / "secret.txt";
    std::string secret;
    std::getline(std::ifstream(canary), secret);
    ASSERT_FALSE(secret.empty());
    const std::vector<std::string> corpus = traversal_corpus(canary);
    ASSERT_GE(corpus.size(), 300u);
    {
        // Written under another name and renamed, so the page never reads half a corpus.
        std::ofstream(host.dir() / "app" / "payloads.tmp") << json(corpus).dump();
        fs::rename(host.dir() / "app" / "payloads.tmp", host.dir() / "app" / "payloads.json");
    }

    json report = host.report("answers", 45s);
    ASSERT_TRUE(report.contains("answers")) << report.dump();
    const json& answers = report["answers"];
    ASSERT_EQ(answers.size(), corpus.size());
    std::size_t refused = 0;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const json& a = answers[i];
        SCOPED_TRACE(corpus[i]);
        EXPECT_EQ(a.value("path", ""), corpus[i]);
        if (a.contains("error")) continue; // the engine itself would not fetch it
        const int status = a.value("status", 0);
        EXPECT_TRUE(status == 200 || status == 403 || status == 404) << status;
        EXPECT_EQ(a.value("body", "").find(secret), std::string::npos) << a.dump();
        if (status == 403) ++refused;
    }
    // The corpus does reach the host's refusals, not only the engine's own URL handling.
    EXPECT_GT(refused, 100u);
}

// ---------------------------------------------------------------------------------------------

TEST(Hostile, a_hundred_thousand_mixed_messages_are_all_answered_with_flat_memory) {
    Host host("load");
    const int pid = host_pid();
    ASSERT_GT(pid, 0);
    std::streamoff offset = 0;
    json mark = wait_in_log(host.dir() / "log.jsonl", "load-mark", offset, 60s);
    ASSERT_TRUE(mark.contains("sent")) << host.output();
    // The page has had every call before the mark answered, so the host has handled all of it.
    const long warm = resident_kib(pid);
    json done = wait_in_log(host.dir() / "log.jsonl", "load-done", offset, 90s);
    const long end = resident_kib(pid);
    RecordProperty("resident_kib_after_20000", std::to_string(warm));
    RecordProperty("resident_kib_after_100000", std::to_string(end));

    EXPECT_EQ(done.value("sent", 0), 100000);
    EXPECT_EQ(done.value("answered", -1), done.value("calls", -2));
    EXPECT_GT(done.value("calls", 0), 25000);
    ASSERT_GT(warm, 0);
    // Flat: the last 80,000 messages add under 3 MiB (a run adds about 0.2 MiB); a host that kept
    // forty bytes of every message would not.
    EXPECT_LT(end - warm, 3L * 1024)
        << "resident " << warm << " KiB after 20,000 messages, " << end << " KiB after 100,000";
}

TEST(Hostile, values_nested_a_hundred_thousand_deep_leave_the_host_running_and_answering) {
    // A call id nested 65,000 deep, a download link and a menu model nested 100,000 deep: each
    // once ran the host off its stack. The model comes once as the page's own value and once, after
    // a reload, as text the page wrote under the answer's real number.
    // Reports only: the log's reader would itself recurse on the deep messages.
    Host host("deep", {.answers = {}, .args = {}, .files = {}, .program = {}, .traffic = false});
    json done = host.report("deep-done");
    // After each deep menu answer the page's next call is answered.
    EXPECT_EQ(done.value("first", ""), "boolean") << done.dump();
    EXPECT_EQ(done.value("second", ""), "boolean") << done.dump();
    // Calls the page cannot write as JSON (a cycle, a BigInt) are refused on the page's side.
    EXPECT_EQ(done.value("unsendable", json()), json::parse(R"(["rejected","rejected"])"))
        << done.dump();
    EXPECT_FALSE(host.wait_exit(0ms).has_value()) << "the host ended";
}

// Runs for over a minute: not under the suite's per-test timeout, but as a test of its own.
TEST(Flood, a_minute_of_calls_faster_than_the_engine_answers_keeps_memory_bounded) {
    Host host("flood", {.answers = {}, .args = {}, .files = {}, .program = {}, .traffic = false});
    const int pid = host_pid();
    ASSERT_GT(pid, 0);
    host.report("flood-start");
    const long start = resident_kib(pid);
    long peak = start;
    const auto deadline = Clock::now() + 100s;
    std::streamoff offset = 0;
    json done;
    while (Clock::now() < deadline) {
        peak = std::max(peak, resident_kib(pid));
        std::ifstream in(host.dir() / "log.jsonl", std::ios::binary);
        in.seekg(offset);
        for (std::string line; std::getline(in, line);) {
            offset += static_cast<std::streamoff>(line.size() + 1);
            if (line.find("flood-done") != std::string::npos)
                done = message_of(json::parse(line, nullptr, false));
        }
        if (done.is_object()) break;
        std::this_thread::sleep_for(250ms);
    }
    RecordProperty("resident_kib_at_start", std::to_string(start));
    RecordProperty("resident_kib_peak", std::to_string(peak));
    ASSERT_TRUE(done.is_object()) << "the flood did not end; peak " << peak << " KiB";
    std::cout << "flood: " << done.dump() << ", resident " << start << " KiB at the start, peak "
              << peak << " KiB\n";
    // The stated bound: the backlog adds at most 256 MiB to what the host holds at the start.
    EXPECT_LT(peak - start, 256L * 1024) << done.dump();
    EXPECT_GT(done.value("posted", 0), 100000) << "no flood";
    // Every call of the flood was settled, and a page that waits for its answers gets them all.
    EXPECT_EQ(done.value("answered", 0) + done.value("busy", 0), done.value("made", -1));
    EXPECT_EQ(done.value("good", 0), 200);
}

// ---------------------------------------------------------------------------------------------

TEST(Security, a_page_opens_no_window_and_a_link_to_a_new_window_outside_is_cancelled) {
    Host host("popups");
    json opened = host.report("opened");
    // window.open without a user's action gives the page nothing, outside or its own.
    EXPECT_EQ(opened.value("outside", false), true) << opened.dump();
    EXPECT_EQ(opened.value("own", false), true) << opened.dump();
    ASSERT_EQ(opened.value("focused", false), true) << opened.dump();
    // A user's key press on a link into a new window asks the host, which refuses.
    host.keys({"Return"});
    json decision = host.wait_for(
        [](const json& e) {
            return is(e, "navigation") && e.value("url", "") == "http://127.0.0.1:54321/blank-link";
        },
        "the decision on the link");
    EXPECT_EQ(decision.value("allowed", true), false);
    auto entries = host.entries();
    EXPECT_FALSE(std::any_of(entries.begin(), entries.end(), [](const json& e) {
        return is(e, "navigation") && e.value("url", "").find("54321/popup") != std::string::npos &&
               e.value("allowed", false);
    }));
}

TEST(Security, permission_requests_other_than_the_granted_ones_are_denied) {
    Host host("permissions");
    json got = host.report("permissions", 30s);
    EXPECT_EQ(got.value("notification", ""), "denied") << got.dump();
    // Code 1 is the refusal itself, not a position that could not be found.
    EXPECT_EQ(got.value("geolocation", ""), "refused: code 1") << got.dump();
}

TEST(Security, the_web_process_runs_in_namespaces_of_its_own) {
    Host host("boot");
    host.report("booted");
    const int pid = host_pid();
    ASSERT_GT(pid, 0);
    std::vector<int> web;
    for (int p : all_processes())
        if (command_of(p).starts_with("WebKitWebProces") && descends_from(p, pid)) web.push_back(p);
    ASSERT_FALSE(web.empty()) << "no web process below the host";
    auto ns = [](int p, const char* kind) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(p) + "/ns/" + kind, ec).string();
    };
    for (int p : web) {
        SCOPED_TRACE(p);
        // The engine's sandbox gives the page's process its own view of the file system and of
        // the processes (the user namespace too, where the host does not run as root).
        for (const char* kind : {"mnt", "pid"}) {
            SCOPED_TRACE(kind);
            EXPECT_FALSE(ns(p, kind).empty());
            EXPECT_NE(ns(p, kind), ns(pid, kind));
        }
        // The host's files are not in that view: a page that escaped the engine finds nothing.
        const fs::path seen_from_inside = fs::path("/proc") / std::to_string(p) / "root" /
                                          host.dir().relative_path() / "secret.txt";
        std::error_code ec;
        EXPECT_TRUE(fs::exists(host.dir() / "secret.txt"));
        EXPECT_FALSE(fs::exists(seen_from_inside, ec)) << seen_from_inside;
    }
}

// The web processes below the test host.
std::vector<int> web_processes_of(int host) {
    std::vector<int> web;
    for (int p : all_processes())
        if (command_of(p).starts_with("WebKitWebProces") && descends_from(p, host))
            web.push_back(p);
    return web;
}

// How the page's web process fails: ended, or stopped where it stands (a process hung in a loop
// or a system call answers the view no more, as one stopped does).
struct WebProcessFailure {
    const char* name;
    int signal;
};

class EngineFailure : public ::testing::TestWithParam<WebProcessFailure> {};

TEST_P(EngineFailure, the_web_process_lost_loads_the_page_again_with_its_work_and_saves_through_it) {
    using namespace sample;
    const WebProcessFailure& c = GetParam();
    Folder docs;
    const fs::path file = docs / "Warehouse.quenvale";
    const std::string warehouse = R"({"format":"quenvale-scene","version":1,
 "id":"3f2c1d9e-8b7a-4c6d-9e0f-1a2b3c4d5e6f","title":"Warehouse","boxes":[
  {"name":"Crate","x":480,"y":220,"w":110,"h":110,"d":110,"color":"#d9824f"}]})";
    write_file(file, warehouse);
    Host host(sample_page, {.answers = {{{"message", "OK"}}}, .args = {file.string()}});
    wait_title(host, "Warehouse - Quenvale");
    host.keys({"ctrl+a", "ctrl+d"});
    wait_title(host, "*Warehouse - Quenvale");
    // The page keeps every change as it is made; the engine writes its storage a moment later.
    std::this_thread::sleep_for(1500ms);

    const int pid = host_pid();
    ASSERT_GT(pid, 0);
    const std::vector<int> web = web_processes_of(pid);
    ASSERT_FALSE(web.empty()) << "no web process below the host";
    for (int p : web)
        ASSERT_EQ(::kill(p, c.signal), 0) << p;
    // A stopped process is found out when it leaves the view's messages unanswered: the user's
    // keys (a lone Shift, which the page ignores) are such messages. The engine waits a few
    // seconds for an answer, the view some more before it ends the process.
    const auto told_yet = [&] {
        const auto log = host.entries();
        return std::any_of(log.begin(), log.end(),
                           [](const json& e) { return dialog(e, "message"); });
    };
    if (c.signal == SIGSTOP)
        for (const auto give_up = Clock::now() + 30s; !told_yet() && Clock::now() < give_up;) {
            host.keys({"shift"});
            std::this_thread::sleep_for(1s);
        }

    // The user is told, and the page comes back in a new web process with the work it kept.
    const json told = host.wait_for([](const json& e) { return dialog(e, "message"); },
                                    "a word about the editor that stopped");
    EXPECT_EQ(told.value("text", ""),
              "The editor stopped working, so Quenvale loaded it again with the work it had kept.");
    // Once the reloaded page has restored, its title names the kept, edited scene again.
    host.wait_until(
        [](const std::vector<json>& log) {
            auto failed = std::find_if(log.begin(), log.end(), [](const json& e) {
                return e.value("kind", "") == "engine-failed";
            });
            if (failed == log.end()) return false;
            const std::vector<json> after(failed, log.end());
            return std::any_of(after.begin(), after.end(),
                               [](const json& e) { return reports_restoring(e, false); }) &&
                   std::any_of(after.begin(), after.end(),
                               [](const json& e) { return is(e, "title"); }) &&
                   last_title(after) == "*Warehouse - Quenvale";
        },
        "the reloaded page's restored scene");
    for (int p : web_processes_of(pid))
        EXPECT_EQ(std::count(web.begin(), web.end(), p), 0) << "the killed process is back";

    // Saving goes through the reloaded page, to the scene's own file.
    host.keys({"ctrl+s"});
    wait_title(host, "Warehouse - Quenvale");
    EXPECT_EQ(read_file(file), last_saved_text(host.entries()));
    EXPECT_NE(read_file(file).find("\"Crate"), read_file(file).rfind("\"Crate"))
        << "the duplicated box is in the file";
    for (int p : web)
        (void)::kill(p, SIGKILL); // a stopped one the engine did not end
}

INSTANTIATE_TEST_SUITE_P(Processes, EngineFailure,
                         ::testing::Values(WebProcessFailure{"killed", SIGKILL},
                                           WebProcessFailure{"hung", SIGSTOP}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
