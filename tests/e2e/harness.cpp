#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The environment with some variables replaced; an empty value removes the variable.
std::vector<std::string> environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (!changes.contains(name)) out.push_back(entry);
    }
    for (auto& [name, value] : changes)
        if (!value.empty()) out.push_back(name + "=" + value);
    return out;
}

// Reads from `fd` until end of file or the deadline.
std::string read_until(int fd, Clock::time_point deadline, bool stop_at_newline = false) {
    std::string out;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (stop_at_newline && out.find('\n') != std::string::npos) break;
    }
    return out;
}

// Waits for a child; none when it is still running at the deadline.
std::optional<int> wait_child(int pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        int done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

struct Result {
    int status = -1;
    std::string out;
};

// Runs a helper program (xdotool, the close tool) to its end, killing it when it overruns.
Result run(std::vector<std::string> args, const std::vector<std::string>& env,
           std::chrono::milliseconds timeout = 5s) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    std::vector<std::string> env_copy = env;
    auto argv = argv_of(args);
    auto envp = argv_of(env_copy);
    pid_t pid = -1;
    int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (failed != 0) {
        ::close(pipe_fds[0]);
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(failed);
        return {};
    }
    auto deadline = Clock::now() + timeout;
    Result result;
    result.out = read_until(pipe_fds[0], deadline);
    ::close(pipe_fds[0]);
    auto status = wait_child(pid, deadline);
    if (!status) {
        ::kill(pid, SIGKILL);
        (void)wait_child(pid, Clock::now() + 5s);
        ADD_FAILURE() << args[0] << " did not finish in time";
        return {};
    }
    result.status = *status;
    return result;
}

// One private X server for this test process, so that focus and windows of parallel tests never
// meet, and no user's display is touched.
class Xvfb {
  public:
    static const std::string& display() {
        static Xvfb server;
        return server.display_;
    }

  private:
    Xvfb() {
        int pipe_fds[2];
        // Both ends close on exec; the server keeps only the copy made as its descriptor 3.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
        // It reports every display it finds taken on the way to a free one; that is no news.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                      "1600x1000x24", "-nolisten",  "tcp", "-noreset"};
        auto argv = argv_of(args);
        int failed = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        if (failed != 0) throw std::runtime_error("cannot start Xvfb");
        std::string number = read_until(pipe_fds[0], Clock::now() + 10s, true);
        ::close(pipe_fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
            number.pop_back();
        if (number.empty()) throw std::runtime_error("Xvfb gave no display number");
        display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            (void)wait_child(pid_, Clock::now() + 5s);
        }
    }
    pid_t pid_ = -1;
    std::string display_;
};

std::vector<std::string> tool_env(const fs::path& dir) {
    return environment({{"DISPLAY", Xvfb::display()}, {"HOME", (dir / "home").string()}});
}

// Ends whatever is left of a host's process group, which the engine's helper processes share
// with it, and reaps it. The helpers outlive the host by a moment and write their caches into
// the test's folder meanwhile, so the folder can be removed only once they are gone.
void end_group(pid_t group) {
    if (::kill(-group, SIGKILL) != 0) return; // nobody left
    const auto deadline = Clock::now() + 5s;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(-group, &status, WNOHANG);
        if (done > 0 || (done < 0 && errno == EINTR)) continue;
        // No child left in the group (ECHILD), or helpers that will not go: give up waiting.
        if (done < 0 || Clock::now() >= deadline) return;
        std::this_thread::sleep_for(10ms);
    }
}

fs::path fresh_dir_impl() {
    std::string pattern = (fs::temp_directory_path() / "quenvale-e2e-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    return fs::path(pattern);
}

} // namespace

fs::path fresh_dir() {
    return fresh_dir_impl();
}

const std::string& test_display() {
    return Xvfb::display();
}

namespace {

// Runs an xdotool command that focuses a window and types into it. A window that GTK maps again
// while it settles makes the focus request fail (BadMatch); no key has been sent then, so trying
// again is safe.
bool focus_and_type(const std::vector<std::string>& args) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (run(args, environment({{"DISPLAY", Xvfb::display()}}), patience).status == 0)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

} // namespace

bool type_into(const std::string& window_name, const std::vector<std::string>& keys) {
    // A window is shown, and focused, a moment before GTK has it ready for keys (a file chooser
    // still reads its folder): the keys follow a short pause.
    std::vector<std::string> args{
        "xdotool",     "search", "--sync", "--onlyvisible", "--name", "^" + window_name + "$",
        "windowfocus", "--sync", "sleep",  "0.3",           "key",    "--delay",
        "60"};
    args.insert(args.end(), keys.begin(), keys.end());
    return focus_and_type(args);
}

bool type_into_window(const std::string& id, const std::vector<std::string>& keys) {
    std::vector<std::string> args{"xdotool", "windowfocus", "--sync", id, "sleep", "0.3",
                                  "key",     "--delay",     "60"};
    args.insert(args.end(), keys.begin(), keys.end());
    return focus_and_type(args);
}

bool close_window_named(const std::string& window_name) {
    auto env = environment({{"DISPLAY", Xvfb::display()}});
    std::string id;
    // xdotool walks the window tree and gives up (BadWindow) when a window vanishes under it, as
    // the previous test's windows may still be doing: search again until the deadline.
    for (auto deadline = std::chrono::steady_clock::now() + patience;
         id.empty() && std::chrono::steady_clock::now() < deadline;) {
        Result found =
            run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + window_name + "$"},
                env, patience);
        std::istringstream lines(found.out);
        if (found.status != 0 || !std::getline(lines, id)) {
            id.clear();
            std::this_thread::sleep_for(100ms);
        }
    }
    if (id.empty()) return false;
    // As with keys, a window is shown a moment before GTK has it ready: a close request that
    // arrives while it is still settling can go unanswered.
    std::this_thread::sleep_for(300ms);
    return run({E2E_CLOSE_TOOL, id}, env).status == 0;
}

Host::Host(const std::string& page, Setup setup,
           const std::function<void(const fs::path& dir)>& prepare)
    : dir_(fresh_dir()) {
    const std::string display = Xvfb::display();
    // "sample" is the sample editor page the program ships; every other name is a test page.
    const fs::path source =
        page == sample_page ? fs::path(E2E_APP_DIR) : fs::path(E2E_PAGES_DIR) / page;
    if (!page.empty()) fs::copy(source, dir_ / "app", fs::copy_options::recursive);
    // Outside the app folder: what a traversal would reach.
    std::ofstream(dir_ / "secret.txt") << "the secret outside the app folder\n";
    for (const char* sub : {"home/Downloads", "config", "data", "cache", "runtime"})
        fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    std::ofstream(dir_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    for (const auto& [name, content] : setup.files) {
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    if (!setup.answers.empty()) {
        std::ofstream answers(dir_ / "answers.jsonl");
        for (const json& a : setup.answers)
            answers << a.dump() << "\n";
    }
    if (prepare) prepare(dir_);

    std::vector<std::string> args{E2E_HOST_PATH, "--log",       (dir_ / "log.jsonl").string(),
                                  "--root",      dir_.string(), "--webext",
                                  E2E_WEBEXT_DIR};
    if (!setup.traffic) {
        args.push_back("--traffic");
        args.push_back("off");
    }
    if (!setup.answers.empty()) {
        args.push_back("--answers");
        args.push_back((dir_ / "answers.jsonl").string());
    }
    if (setup.program) args = {setup.program->string()};
    for (auto& a : setup.args)
        args.push_back(a);
    std::map<std::string, std::string> changes = {
        {"DISPLAY", display},
        {"GDK_BACKEND", "x11"},
        {"HOME", (dir_ / "home").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"XDG_DATA_HOME", (dir_ / "data").string()},
        {"XDG_CACHE_HOME", (dir_ / "cache").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
        // No accessibility bus to look for: without a session bus the lookup only costs time.
        {"NO_AT_BRIDGE", "1"},
        // A session bus of the test's own, where nothing listens unless the test starts one.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "runtime" / "no-bus").string()},
        // Desktop settings in a file of the test's own (config/glib-2.0/settings/keyfile),
        // which a test may write before or while the host runs.
        {"GSETTINGS_BACKEND", "keyfile"},
    };
    for (const auto& [name, value] : setup.env)
        changes[name] = value;
    std::vector<std::string> env = environment(changes);
    int out = ::open((dir_ / "host.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    auto argv = argv_of(args);
    auto envp = argv_of(env);
    // The host leads a process group of its own, which its engine's helpers join; orphaned
    // helpers come back to this process (a subreaper), so that ~Host can reap them. Without the
    // subreaper they go to the system's first process and are only killed, not waited for.
    static const bool reaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)reaper;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    if (failed != 0) throw std::runtime_error("cannot start the test host");
    pid_ = pid;
}

Host::~Host() {
    if (pid_ > 0 && !status_) {
        // A test that failed half-way leaves the host running; it is the test's own process.
        ::kill(pid_, SIGKILL);
        (void)wait_child(pid_, Clock::now() + 5s);
    }
    if (pid_ > 0) end_group(pid_);
    if (!::testing::Test::HasFailure()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    } else {
        std::cerr << "test folder kept: " << dir_ << "\n--- host output ---\n" << output() << "\n";
    }
}

std::vector<json> Host::entries() const {
    std::vector<json> out;
    std::ifstream in(dir_ / "log.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break; // a line still being written
        auto entry = json::parse(line, nullptr, false);
        if (!entry.is_discarded()) out.push_back(std::move(entry));
    }
    return out;
}

bool Host::wait_until(const std::function<bool(const std::vector<json>&)>& done,
                      const std::string& what, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done(entries())) return true;
        // Once the host has ended the log can only be read once more.
        if (status_ || Clock::now() >= deadline) break;
        if (auto ended = wait_child(pid_, Clock::now())) status_ = ended;
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no " << what << " within " << timeout.count() << " ms";
    return false;
}

json Host::wait_for(const std::function<bool(const json&)>& match, const std::string& what,
                    std::chrono::milliseconds timeout) {
    json found = nullptr;
    wait_until(
        [&](const std::vector<json>& log) {
            auto it = std::find_if(log.begin(), log.end(), match);
            if (it == log.end()) return false;
            found = *it;
            return true;
        },
        what, timeout);
    return found;
}

void Host::wait_count(const std::function<bool(const json&)>& match, std::size_t n,
                      const std::string& what, std::chrono::milliseconds timeout) {
    wait_until(
        [&](const std::vector<json>& log) {
            return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), match)) >= n;
        },
        what, timeout);
}

json Host::report(const std::string& probe, std::chrono::milliseconds timeout) {
    json entry = wait_for(
        [&](const json& e) {
            json m = message_of(e);
            return m.is_object() && m.value("kind", "") == "report" &&
                   m.value("probe", "") == probe;
        },
        "report \"" + probe + "\"", timeout);
    return entry.is_null() ? json::object() : message_of(entry);
}

std::string Host::window() {
    if (!window_.empty()) return window_;
    auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        Result r = run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_)},
                       tool_env(dir_));
        std::istringstream lines(r.out);
        std::string id;
        if (r.status == 0 && std::getline(lines, id) && !id.empty()) {
            window_ = id;
            return window_;
        }
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the host's window did not show";
    return {};
}

std::string Host::title() {
    Result r = run({"xdotool", "getwindowname", window()}, tool_env(dir_));
    std::string name = r.out;
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

void Host::keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"xdotool", "windowfocus", "--sync", window(),
                                  "key",     "--delay",     "30"};
    args.insert(args.end(), keys.begin(), keys.end());
    Result r = run(args, tool_env(dir_));
    EXPECT_EQ(r.status, 0) << "xdotool could not type";
}

void Host::click(int button) {
    Result r = run({"xdotool", "mousemove", "--window", window(), "600", "400", "click",
                    std::to_string(button)},
                   tool_env(dir_));
    EXPECT_EQ(r.status, 0) << "xdotool could not click";
}

void Host::click_at(int x, int y, int count) {
    // Not xdotool's repeated click: it sleeps between the presses in its own process, and on a
    // loaded machine a late wake-up stretches a double-click into two single clicks.
    Result r =
        run({E2E_CLICK_TOOL, window(), std::to_string(x), std::to_string(y), std::to_string(count)},
            tool_env(dir_));
    EXPECT_EQ(r.status, 0) << "the click tool failed";
}

void Host::kill() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    status_ = wait_child(pid_, Clock::now() + patience);
    // The engine's helpers notice that the program is gone and end on their own, as they do
    // after a crash; whatever they still hold is written by then. Those that linger are ended.
    for (const auto deadline = Clock::now() + patience; Clock::now() < deadline;) {
        int status = 0;
        const pid_t done = ::waitpid(-pid_, &status, WNOHANG);
        if (done < 0 && errno != EINTR) break; // none left
        if (done == 0) std::this_thread::sleep_for(20ms);
    }
    end_group(pid_);
}

void Host::screenshot(const fs::path& path) {
    Result r = run({"import", "-window", window(), path.string()}, tool_env(dir_));
    EXPECT_EQ(r.status, 0) << "no screenshot";
}

std::size_t colours(const fs::path& picture, int x, int y, int width, int height) {
    const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                             std::to_string(x) + "+" + std::to_string(y);
    Result r =
        run({"convert", picture.string(), "-crop", crop, "+repage", "-format", "%k", "info:-"},
            environment({}));
    EXPECT_EQ(r.status, 0) << "cannot read " << picture;
    return r.status == 0 ? std::stoul(r.out) : 0;
}

void Host::request_close() {
    Result r = run({E2E_CLOSE_TOOL, window()}, tool_env(dir_));
    EXPECT_EQ(r.status, 0) << "the close request could not be sent";
}

void Host::request_close_inside() {
    EXPECT_EQ(::kill(pid_, SIGUSR2), 0) << "the close request could not be sent";
}

std::optional<int> Host::wait_exit(std::chrono::milliseconds timeout) {
    if (!status_) status_ = wait_child(pid_, Clock::now() + timeout);
    return status_;
}

std::string Host::output() const {
    std::ifstream in(dir_ / "host.out");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Finished run_program(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds timeout) {
    std::map<std::string, std::string> changes = {{"DISPLAY", Xvfb::display()}};
    for (const auto& [name, value] : env)
        changes[name] = value;
    const fs::path dir = fresh_dir_impl();
    std::vector<std::string> shell{"sh", "-c", "exec \"$@\" 2>\"$0\"", (dir / "err").string()};
    shell.insert(shell.end(), args.begin(), args.end());
    Result r = run(shell, environment(changes), timeout);
    Finished done{.status = r.status, .out = r.out, .err = {}};
    std::ifstream err(dir / "err");
    std::ostringstream text;
    text << err.rdbuf();
    done.err = text.str();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return done;
}

Helper::Helper(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const fs::path& output)
    : output_(output) {
    std::map<std::string, std::string> changes = {{"DISPLAY", Xvfb::display()}};
    for (const auto& [name, value] : env)
        changes[name] = value;
    int in_fds[2];
    if (::pipe2(in_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    std::vector<std::string> copy = args;
    auto argv = argv_of(copy);
    std::vector<std::string> env_list = environment(changes);
    auto envp = argv_of(env_list);
    int failed = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_fds[0]);
    ::close(out);
    input_ = in_fds[1];
    if (failed != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(failed);
    }
}

Helper::~Helper() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!wait_child(pid_, Clock::now() + 5s)) {
            ::kill(pid_, SIGKILL);
            (void)wait_child(pid_, Clock::now() + 5s);
        }
    }
}

void Helper::say(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string Helper::output() const {
    std::ifstream in(output_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

SessionBus::SessionBus(const fs::path& folder) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    std::vector<std::string> args{
        "dbus-daemon", "--session",         "--nofork",
        "--nopidfile", "--print-address=1", "--address=unix:path=" + (folder / "bus").string()};
    auto argv = argv_of(args);
    int failed = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (failed != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start dbus-daemon");
    }
    std::string line = read_until(pipe_fds[0], Clock::now() + 10s, true);
    ::close(pipe_fds[0]);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty()) throw std::runtime_error("dbus-daemon gave no address");
    address_ = line;
}

SessionBus::~SessionBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        (void)wait_child(pid_, Clock::now() + 5s);
    }
}

bool is(const json& entry, const std::string& what) {
    return entry.is_object() && entry.value("what", "") == what;
}

json message_of(const json& entry) {
    if (!is(entry, "message")) return nullptr;
    const std::string text = entry.value("text", "");
    // A host reply whose answer's text follows it on the lines after the first is read back as
    // the one reply the page answered.
    if (text.starts_with(R"({"kind":"hostText",)") && text.find('\n') != std::string::npos) {
        const std::size_t end = text.find('\n');
        json head = json::parse(text.substr(0, end), nullptr, false);
        if (head.is_discarded() || !head["v"].is_object()) return nullptr;
        head["kind"] = "hostReply";
        head["v"]["text"] = text.substr(end + 1);
        return head;
    }
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json(nullptr) : parsed;
}

bool message_from(const json& entry, const std::string& frame_prefix) {
    return is(entry, "message") && entry.value("frame", "").starts_with(frame_prefix);
}

} // namespace e2e
