// Runs the host's flows and the limits beside them in one sitting and prints one table: flow, ours,
// limit, ratio. Each figure is the median of repeated runs; the ratio is ours over the limit for
// times and sizes, the limit over ours for rates, so 1.00 means "at the limit" and larger is
// slower.
//
//   quenvale-bench --host PROGRAM --bare PROGRAM --webext DIR --page FILE --work DIR [--reps N]

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::size_t big_bytes = 64u << 20;
constexpr int small_files = 500;
constexpr int save_mb = 50;

long long monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(1);
}

struct Options {
    fs::path host, bare, webext, page, work;
    int reps = 5;
};

// What one run of a program reported.
struct Run {
    double start_ms = 0;                 // launch → "first"
    std::map<std::string, long> rss_kib; // mark → resident size
    std::map<std::string, std::vector<double>> samples;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    std::string bytes(fs::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in) fail("cannot read " + path.string());
    return bytes;
}

// The app folder both programs serve: the bench page, a 64 MiB asset and 500 small files.
json prepare(const Options& o) {
    fs::remove_all(o.work);
    fs::create_directories(o.work / "app" / "small");
    fs::create_directories(o.work / "save");
    fs::copy_file(o.page, o.work / "app" / "quenvale3d.html");
    // The host finds its app folder beside its own program file, as installed.
    fs::copy_file(o.host, o.work / "quenvale", fs::copy_options::overwrite_existing);

    std::mt19937_64 random(8);
    std::string big(big_bytes, '\0');
    for (std::size_t i = 0; i < big.size(); i += 8) {
        const auto r = random();
        std::memcpy(big.data() + i, &r, 8);
    }
    write_file(o.work / "app" / "big.bin", big);
    std::size_t small_total = 0;
    for (int i = 0; i < small_files; ++i) {
        std::string body(512 + (random() % 3584), 'a' + static_cast<char>(i % 26));
        char name[16];
        std::snprintf(name, sizeof name, "%03d.txt", i);
        write_file(o.work / "app" / "small" / name, body);
        small_total += body.size();
    }
    return {{"bigBytes", big_bytes}, {"smallFiles", small_files}, {"smallBytes", small_total}};
}

enum class Program { host, bare };

// Starts one program on the plan, reads its reports until the page says it is done, and ends it
// with its web processes (its own process group).
Run launch(const Options& o, Program program, const json& plan) {
    write_file(o.work / "app" / "bench.json", plan.dump());
    int out[2];
    if (pipe(out) != 0) fail(std::string("pipe: ") + std::strerror(errno));

    const std::string self = (o.work / "quenvale").string();
    const std::string bare = o.bare.string();
    const std::string webext = o.webext.string();
    const std::string save = (o.work / "save" / "Bench.quenvale").string();
    const std::string root = (o.work / "app").string();
    const std::string data = (o.work / "bare-data").string();
    const std::string config_home = (o.work / "config").string();
    const std::string data_home = (o.work / "data").string();

    const long long started = monotonic_ns();
    const pid_t pid = fork();
    if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
        setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        if (program == Program::host)
            execl(self.c_str(), self.c_str(), "--webext", webext.c_str(), "--save", save.c_str(),
                  nullptr);
        else
            execl(bare.c_str(), bare.c_str(), "--root", root.c_str(), "--data", data.c_str(),
                  nullptr);
        std::perror("bench: exec");
        _exit(127);
    }
    setpgid(pid, pid);
    close(out[1]);

    Run run;
    std::string buffer;
    bool done = false, first = false;
    std::string error;
    const long long deadline = started + 180'000'000'000LL;
    while (!done && error.empty()) {
        const long long left_ms = (deadline - monotonic_ns()) / 1'000'000;
        if (left_ms <= 0) {
            error = "no answer within three minutes";
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left_ms)) <= 0) continue;
        char chunk[65536];
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) {
            error = "the program ended early";
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            char what[16] = {};
            long long ns = 0;
            long rss = 0;
            int used = 0;
            if (std::sscanf(line.c_str(), "%15s %lld %ld %n", what, &ns, &rss, &used) < 3) continue;
            if (std::string(what) == "first" && !first) {
                first = true;
                run.start_ms = static_cast<double>(ns - started) / 1e6;
                run.rss_kib["first"] = rss;
            } else if (std::string(what) == "page") {
                json report =
                    json::parse(line.substr(static_cast<std::size_t>(used)), nullptr, false);
                if (report.contains("error")) error = "the page failed: " + report["error"].dump();
                if (report.contains("done")) done = true;
                if (report.contains("mark")) run.rss_kib[report["mark"].get<std::string>()] = rss;
                if (report.contains("sample"))
                    run.samples[report["sample"].get<std::string>()].push_back(
                        report["value"].get<double>());
            }
        }
    }
    kill(-pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        usleep(100'000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    kill(-pid, SIGKILL); // web processes left behind in the group
    close(out[0]);
    if (!error.empty())
        fail((program == Program::host ? "host: " : "bare: ") + error + " (plan " + plan.dump() +
             ")");
    if (!first) fail("no start-up mark");
    return run;
}

// write + fsync + rename of the same bytes in the same folder: the disk's part of a save.
double raw_write_ms(const fs::path& folder, const std::string& bytes) {
    const fs::path temp = folder / ".raw.tmp", target = folder / "raw.quenvale";
    const long long t0 = monotonic_ns();
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("raw write: " + std::string(std::strerror(errno)));
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) fail("raw write: " + std::string(std::strerror(errno)));
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) fail("raw flush: " + std::string(std::strerror(errno)));
    if (rename(temp.c_str(), target.c_str()) != 0)
        fail("raw rename: " + std::string(std::strerror(errno)));
    return static_cast<double>(monotonic_ns() - t0) / 1e6;
}

struct Row {
    std::string flow, ours, limit, ratio;
};

std::string fixed(double v, int digits) {
    char s[64];
    std::snprintf(s, sizeof s, "%.*f", digits, v);
    return s;
}

Row times(const std::string& flow, double ours, double limit, const std::string& unit = "ms") {
    return {flow, fixed(ours, 1) + " " + unit, fixed(limit, 1) + " " + unit,
            limit > 0 ? fixed(ours / limit, 2) : "—"};
}

std::string option(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return {};
}

} // namespace

int main(int argc, char** argv) {
    Options o{option(argc, argv, "--host"), option(argc, argv, "--bare"),
              option(argc, argv, "--webext"), option(argc, argv, "--page"),
              option(argc, argv, "--work")};
    if (auto reps = option(argc, argv, "--reps"); !reps.empty()) o.reps = std::stoi(reps);
    if (o.host.empty() || o.bare.empty() || o.webext.empty() || o.page.empty() || o.work.empty())
        fail("usage: quenvale-bench --host P --bare P --webext DIR --page FILE --work DIR [--reps "
             "N]");
    std::signal(SIGPIPE, SIG_IGN);

    const json assets = prepare(o);
    std::vector<Row> rows;
    auto progress = [](const char* what) { std::fprintf(stderr, "bench: %s\n", what); };

    // Start-up: a fresh process each time; the first launch of each only warms the caches.
    progress("start-up");
    std::vector<double> host_start, bare_start, host_boot_rss, bare_boot_rss;
    for (int i = 0; i <= o.reps; ++i) {
        Run h = launch(o, Program::host, {{"flow", "startup"}});
        Run b = launch(o, Program::bare, {{"flow", "startup"}});
        if (i == 0) continue;
        host_start.push_back(h.start_ms);
        bare_start.push_back(b.start_ms);
        host_boot_rss.push_back(static_cast<double>(h.rss_kib["after_boot"]));
        bare_boot_rss.push_back(static_cast<double>(b.rss_kib["after_boot"]));
    }
    rows.push_back(times("start-up: process start → first \"state\" handled", median(host_start),
                         median(bare_start)));

    progress("bridge round trips");
    const json rt = {
        {"flow", "roundtrip"}, {"reps", o.reps}, {"calls", 2000}, {"sizes", {1, 10, 50}}};
    Run h = launch(o, Program::host, rt);
    Run b = launch(o, Program::bare, rt);
    {
        const double ours = median(h.samples["calls_per_s"]),
                     limit = median(b.samples["calls_per_s"]);
        rows.push_back({"bridge: small calls answered", fixed(ours, 0) + " calls/s",
                        fixed(limit, 0) + " calls/s", ours > 0 ? fixed(limit / ours, 2) : "—"});
    }
    for (int mb : {1, 10, 50}) {
        const std::string key = "value_" + std::to_string(mb) + "mb_ms";
        rows.push_back(times("bridge: call with a " + std::to_string(mb) + " MB value answered",
                             median(h.samples[key]), median(b.samples[key])));
    }

    progress("saving");
    const json sv = {{"flow", "save"}, {"reps", o.reps}, {"mb", save_mb}};
    h = launch(o, Program::host, sv);
    b = launch(o, Program::bare, sv);
    const std::string written = read_file(o.work / "save" / "Bench.quenvale");
    std::vector<double> raw;
    for (int i = 0; i <= o.reps; ++i) {
        const double ms = raw_write_ms(o.work / "save", written);
        if (i > 0) raw.push_back(ms);
    }
    const double produce = median(b.samples["produce_ms"]),
                 deliver = median(b.samples["deliver_ms"]), disk = median(raw);
    rows.push_back(times("save 50 MB: Save → written, flushed, replaced → confirmed",
                         median(h.samples["save_ms"]), produce + deliver + disk));
    rows.push_back({"  of the limit: page produces the text", "—", fixed(produce, 1) + " ms", "—"});
    rows.push_back({"  of the limit: engine delivers it to the bare program", "—",
                    fixed(deliver, 1) + " ms", "—"});
    rows.push_back(
        {"  of the limit: raw write + fsync + rename", "—", fixed(disk, 1) + " ms", "—"});
    rows.push_back({"  ours: page produces the text inside the save",
                    fixed(median(h.samples["produce_ms"]), 1) + " ms", "—", "—"});
    const long host_save_rss = h.rss_kib["after_save"], bare_save_rss = b.rss_kib["after_save"];

    progress("app protocol");
    json pr = {{"flow", "protocol"}, {"reps", o.reps}};
    pr.update(assets);
    h = launch(o, Program::host, pr);
    b = launch(o, Program::bare, pr);
    rows.push_back(times("app protocol: 64 MiB asset fetched by the page",
                         median(h.samples["asset_ms"]), median(b.samples["asset_ms"])));
    rows.push_back(times("app protocol: 500 small files fetched by the page",
                         median(h.samples["small_ms"]), median(b.samples["small_ms"])));

    rows.push_back(times("host memory: resident after boot", median(host_boot_rss) / 1024,
                         median(bare_boot_rss) / 1024, "MiB"));
    rows.push_back(times("host memory: resident after the 50 MB save",
                         static_cast<double>(host_save_rss) / 1024,
                         static_cast<double>(bare_save_rss) / 1024, "MiB"));

    std::printf("| Flow | Ours | Limit | Ratio |\n|---|---:|---:|---:|\n");
    for (const Row& r : rows)
        std::printf("| %s | %s | %s | %s |\n", r.flow.c_str(), r.ours.c_str(), r.limit.c_str(),
                    r.ratio.c_str());
    std::printf(
        "\nMedians of %d runs each (start-up: %d launches of each program after one warm-up).\n",
        o.reps, o.reps);
    return 0;
}
