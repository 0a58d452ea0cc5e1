// Runs the host's flows and the limits beside them in one sitting and prints one table. Each
// repetition runs ours and its limit one right after the other, the one going first changing from
// repetition to repetition, so that a noisy moment of the shared machine lands on both rather
// than on one. Each side shows its median with the least and the most of its repetitions; the
// ratio is ours over the limit for times and sizes, the limit over ours for rates, so 1.00 means
// "at the limit" and larger is slower.
//
//   quenvale-bench --host PROGRAM --bare PROGRAM --webext DIR --page FILE --work DIR
//                  --menus MENUS_BENCH --thumbs THUMBS_BENCH [--reps N]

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
    const std::string bare_save = (o.work / "save" / "Bare.quenvale").string();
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
                  "--save", bare_save.c_str(), nullptr);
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

// One row of the table: the samples of ours and of the limit, one pair per repetition, taken
// alternately so that a noisy moment of the machine lands on both sides rather than on one.
struct Row {
    Row(std::string f, std::string u, bool r = false, int d = 1)
        : flow(std::move(f)), unit(std::move(u)), rate(r), digits(d) {}
    std::string flow, unit;
    std::vector<double> ours, limit;
    bool rate; // larger is better: the ratio is limit over ours
    int digits;
};

std::string fixed(double v, int digits) {
    char s[64];
    std::snprintf(s, sizeof s, "%.*f", digits, v);
    return s;
}

double ratio_of(const Row& r, double ours, double limit) {
    if (r.rate) return ours > 0 ? limit / ours : 0;
    return limit > 0 ? ours / limit : 0;
}

// "median (min–max)" of one side, or a dash when the side has no figure.
std::string spread(const std::vector<double>& v, int digits, const std::string& unit) {
    if (v.empty()) return "—";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return fixed(median(v), digits) + " " + unit + " (" + fixed(*lo, digits) + "–" +
           fixed(*hi, digits) + ")";
}

void print_row(const Row& r) {
    std::string ratio = "—", pairs = "—";
    if (!r.ours.empty() && !r.limit.empty()) {
        ratio = fixed(ratio_of(r, median(r.ours), median(r.limit)), 2);
        // The ratio of each alternated pair shows how far a single run can be trusted.
        std::vector<double> each;
        for (std::size_t i = 0; i < std::min(r.ours.size(), r.limit.size()); ++i)
            each.push_back(ratio_of(r, r.ours[i], r.limit[i]));
        const auto [lo, hi] = std::minmax_element(each.begin(), each.end());
        pairs = fixed(*lo, 2) + "–" + fixed(*hi, 2);
    }
    std::printf("| %s | %s | %s | %s | %s |\n", r.flow.c_str(),
                spread(r.ours, r.digits, r.unit).c_str(), spread(r.limit, r.digits, r.unit).c_str(),
                ratio.c_str(), pairs.c_str());
}

std::string option(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return {};
}

// Runs a program to its end and returns what it wrote on its standard output.
std::string output_of(const std::vector<std::string>& command) {
    int out[2];
    if (pipe(out) != 0) fail(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const std::string& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::perror("bench: exec");
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(command[0] + " failed");
    return text;
}

// One repetition of one Google Benchmark case of a benchmark program: its time per iteration in
// milliseconds, and the counters it reported.
json benchmark_case(const fs::path& program, const std::string& name) {
    const json report =
        json::parse(output_of({program.string(), "--benchmark_filter=^" + name + "$",
                               "--benchmark_format=json", "--benchmark_min_time=0.5"}),
                    nullptr, false);
    if (!report.is_object() || !report.contains("benchmarks") || report["benchmarks"].empty())
        fail(program.string() + ": no figure for " + name);
    const json& b = report["benchmarks"][0];
    if (b.contains("error_occurred") && b["error_occurred"].get<bool>())
        fail(program.string() + ": " + name + ": " + b.value("error_message", "failed"));
    const std::string unit = b.value("time_unit", "ns");
    const double scale = unit == "ms" ? 1 : unit == "us" ? 1e-3 : unit == "s" ? 1e3 : 1e-6;
    json result = b;
    result["ms"] = b["real_time"].get<double>() * scale;
    return result;
}

} // namespace

int main(int argc, char** argv) {
    Options o{option(argc, argv, "--host"), option(argc, argv, "--bare"),
              option(argc, argv, "--webext"), option(argc, argv, "--page"),
              option(argc, argv, "--work")};
    const fs::path menus = option(argc, argv, "--menus"), thumbs = option(argc, argv, "--thumbs");
    if (auto reps = option(argc, argv, "--reps"); !reps.empty()) o.reps = std::stoi(reps);
    if (o.host.empty() || o.bare.empty() || o.webext.empty() || o.page.empty() || o.work.empty() ||
        menus.empty() || thumbs.empty() || o.reps < 1)
        fail(
            "usage: quenvale-bench --host P --bare P --webext DIR --page FILE --work DIR --menus P "
            "--thumbs P [--reps N]");
    std::signal(SIGPIPE, SIG_IGN);

    const json assets = prepare(o);
    auto progress = [](const std::string& what) {
        std::fprintf(stderr, "bench: %s\n", what.c_str());
    };
    // Each repetition runs ours and the limit once, one right after the other, and the one that
    // goes first changes from repetition to repetition.
    auto alternate = [&](int rep, const auto& ours, const auto& limit) {
        if (rep % 2 == 0) {
            ours();
            limit();
        } else {
            limit();
            ours();
        }
    };

    Row start{"start-up: process start → first \"state\" handled", "ms"};
    Row boot_rss{"host memory: resident after boot", "MiB"};
    Row save_rss{"host memory: resident after the 50 MB save", "MiB"};
    Row calls{
        "bridge: small calls answered, one at a time (3 launches a repetition, median of 10 × "
        "1,000 each)",
        "calls/s", true, 0};
    Row overlapped{"bridge: 2,000 small calls in flight at once", "calls/s", true, 0};
    std::vector<Row> values;
    for (int mb : {1, 10, 50})
        values.push_back(
            {"bridge: call with a " + std::to_string(mb) + " MB value answered", "ms"});
    Row save{"save 50 MB: Save → written, flushed, replaced → confirmed", "ms"};
    Row produce{"  of the limit: page produces the text", "ms"};
    Row deliver{
        "  of the limit: the text delivered to the bare program, written, flushed, replaced", "ms"};
    Row disk{"  of the limit: of that, write + fsync + rename + the folder's fsync", "ms"};
    Row produce_ours{"  ours: page produces the text inside the save", "ms"};
    Row asset{"app protocol: 64 MiB asset fetched by the page", "ms"};
    Row small{"app protocol: 500 small files fetched by the page", "ms"};
    Row bar{"menu bar: the page's 1,000 items built on the GTK bar (bare: the same bar in plain "
            "GTK)",
            "ms"};
    // The scan's goal, a quarter of memchr's speed, and beside it its limits: memchr and one
    // thread's read bandwidth over the same buffer, in the processor's cache and out of it.
    Row scan{"thumbnail scan: 16 MiB of numbers (goal: memchr over the same buffer ÷ 0.25)", "ms",
             false, 2};
    Row scan_rate{"  thumbnail scan throughput (goal: 2.5 GB/s)", "GB/s", true, 2};
    Row scan_memchr{"  scan beside memchr, the document in the processor's cache", "GB/s", true, 2};
    Row scan_read{"  scan beside one thread reading every byte, in the cache", "GB/s", true, 2};
    Row scan_memchr_cold{"  scan beside memchr, the document in no cache", "GB/s", true, 2};
    Row scan_read_cold{"  scan beside one thread reading every byte, in no cache", "GB/s", true, 2};
    Row thumbnailer{"thumbnailer: 16 MiB document (bare: gdk-pixbuf on the same PNG)", "ms"};
    // What reaching the picture cannot go below: the bare thumbnailer's own work plus one pass of
    // memchr over the 16 MiB, from the same repetition.
    Row thumbnailer_floor{"  thumbnailer beside the bare one plus memchr over the document", "ms"};

    auto batches_median = [](Run run) {
        const auto& batches = run.samples["calls_per_s"];
        if (batches.empty()) fail("no sample calls_per_s");
        return median(batches);
    };
    auto first_sample = [](Run& run, const std::string& key) {
        auto& v = run.samples[key];
        if (v.empty()) fail("no sample " + key);
        return v.front();
    };
    auto median_sample = [](Run& run, const std::string& key) {
        auto& v = run.samples[key];
        if (v.empty()) fail("no sample " + key);
        return median(v);
    };

    // Start-up: a fresh process each time, after one launch of each that only warms the caches.
    launch(o, Program::host, {{"flow", "startup"}});
    launch(o, Program::bare, {{"flow", "startup"}});
    // Calls one at a time: ten batches of 1,000 in each launch, the launch's figure their median
    // (a batch takes about 120 ms, long beside the page's clock's 1 ms steps).
    // A launch's figure still varies with where the machine puts its processes for that launch
    // (pairs apart by half in either direction), so each repetition adds launches that only make
    // these calls, alternated as well.
    const json roundtrip = {{"flow", "roundtrip"}, {"reps", 1},        {"calls", 1000},
                            {"batches", 10},       {"inFlight", 2000}, {"sizes", {1, 10, 50}}};
    const json calls_only = {{"flow", "roundtrip"}, {"reps", 0},     {"calls", 1000},
                             {"batches", 10},       {"inFlight", 0}, {"sizes", json::array()}};
    constexpr int calls_only_pairs = 2;
    const json saving = {{"flow", "save"}, {"reps", 1}, {"mb", save_mb}};
    // Three timed fetches of each a launch, 50 ms apart, and their median: the first fetch after
    // the warm-up one is at the mercy of whether the web process still holds the memory the
    // warm-up freed (see docs/benchmarks.md).
    json protocol = {{"flow", "protocol"}, {"reps", 3}};
    protocol.update(assets);

    for (int rep = 0; rep < o.reps; ++rep) {
        progress("repetition " + std::to_string(rep + 1) + " of " + std::to_string(o.reps));
        alternate(
            rep,
            [&] {
                Run h = launch(o, Program::host, {{"flow", "startup"}});
                start.ours.push_back(h.start_ms);
                boot_rss.ours.push_back(static_cast<double>(h.rss_kib["after_boot"]) / 1024);
            },
            [&] {
                Run b = launch(o, Program::bare, {{"flow", "startup"}});
                start.limit.push_back(b.start_ms);
                boot_rss.limit.push_back(static_cast<double>(b.rss_kib["after_boot"]) / 1024);
            });

        auto bridge = [&](Program program) {
            Run r = launch(o, program, roundtrip);
            const bool ours = program == Program::host;
            (ours ? calls.ours : calls.limit).push_back(batches_median(r));
            (ours ? overlapped.ours : overlapped.limit)
                .push_back(first_sample(r, "overlapped_calls_per_s"));
            int i = 0;
            for (int mb : {1, 10, 50}) {
                const double ms = first_sample(r, "value_" + std::to_string(mb) + "mb_ms");
                (ours ? values[i].ours : values[i].limit).push_back(ms);
                ++i;
            }
        };
        alternate(
            rep, [&] { bridge(Program::host); }, [&] { bridge(Program::bare); });
        for (int pair = 0; pair < calls_only_pairs; ++pair)
            alternate(
                rep + pair + 1,
                [&] { calls.ours.push_back(batches_median(launch(o, Program::host, calls_only))); },
                [&] {
                    calls.limit.push_back(batches_median(launch(o, Program::bare, calls_only)));
                });

        alternate(
            rep,
            [&] {
                Run h = launch(o, Program::host, saving);
                save.ours.push_back(first_sample(h, "save_ms"));
                produce_ours.ours.push_back(first_sample(h, "produce_ms"));
                save_rss.ours.push_back(static_cast<double>(h.rss_kib["after_save"]) / 1024);
            },
            [&] {
                Run b = launch(o, Program::bare, saving);
                save.limit.push_back(first_sample(b, "save_ms"));
                produce.limit.push_back(first_sample(b, "produce_ms"));
                deliver.limit.push_back(first_sample(b, "deliver_ms"));
                disk.limit.push_back(first_sample(b, "write_ms"));
                save_rss.limit.push_back(static_cast<double>(b.rss_kib["after_save"]) / 1024);
            });
        // The same flow on both sides: the same bytes on the disk at its end.
        if (read_file(o.work / "save" / "Bench.quenvale") !=
            read_file(o.work / "save" / "Bare.quenvale"))
            fail("the host and the bare program saved different texts");

        alternate(
            rep,
            [&] {
                Run h = launch(o, Program::host, protocol);
                asset.ours.push_back(median_sample(h, "asset_ms"));
                small.ours.push_back(median_sample(h, "small_ms"));
            },
            [&] {
                Run b = launch(o, Program::bare, protocol);
                asset.limit.push_back(median_sample(b, "asset_ms"));
                small.limit.push_back(median_sample(b, "small_ms"));
            });

        alternate(
            rep, [&] { bar.ours.push_back(benchmark_case(menus, "gtk_real_bar/real_time")["ms"]); },
            [&] { bar.limit.push_back(benchmark_case(menus, "gtk_bare_bar/real_time")["ms"]); });

        auto gigabytes = [](const json& r) { return r["bytes_per_second"].get<double>() / 1e9; };
        alternate(
            rep,
            [&] {
                const json r = benchmark_case(thumbs, "scan_in_memory/strings:0");
                scan.ours.push_back(r["ms"]);
                scan_rate.ours.push_back(gigabytes(r));
                scan_memchr.ours.push_back(gigabytes(r));
                scan_read.ours.push_back(gigabytes(r));
            },
            [&] {
                const json r = benchmark_case(thumbs, "memchr_limit/strings:0");
                scan.limit.push_back(r["ms"].get<double>() / 0.25);
                scan_rate.limit.push_back(2.5);
                scan_memchr.limit.push_back(gigabytes(r));
                scan_read.limit.push_back(
                    gigabytes(benchmark_case(thumbs, "read_limit/strings:0")));
            });
        alternate(
            rep,
            [&] {
                const double gb =
                    gigabytes(benchmark_case(thumbs, "scan_cold/strings:0/manual_time"));
                scan_memchr_cold.ours.push_back(gb);
                scan_read_cold.ours.push_back(gb);
            },
            [&] {
                scan_memchr_cold.limit.push_back(
                    gigabytes(benchmark_case(thumbs, "memchr_cold/strings:0/manual_time")));
                scan_read_cold.limit.push_back(
                    gigabytes(benchmark_case(thumbs, "read_cold/strings:0/manual_time")));
            });
        alternate(
            rep,
            [&] {
                thumbnailer.ours.push_back(
                    benchmark_case(thumbs, "document_thumbnailer/big:1/real_time")["ms"]);
            },
            [&] {
                thumbnailer.limit.push_back(
                    benchmark_case(thumbs, "bare_png_thumbnailer/real_time")["ms"]);
            });
        thumbnailer_floor.ours.push_back(thumbnailer.ours.back());
        thumbnailer_floor.limit.push_back(thumbnailer.limit.back() + scan.limit.back() * 0.25);
    }

    std::printf("| Flow | Ours: median (min–max) | Limit: median (min–max) | Ratio of medians | "
                "Ratio per repetition |\n|---|---:|---:|---:|---:|\n");
    for (const Row* r : {&start,
                         &calls,
                         &overlapped,
                         &values[0],
                         &values[1],
                         &values[2],
                         &save,
                         &produce,
                         &deliver,
                         &disk,
                         &produce_ours,
                         &asset,
                         &small,
                         &bar,
                         &scan,
                         &scan_rate,
                         &scan_memchr,
                         &scan_read,
                         &scan_memchr_cold,
                         &scan_read_cold,
                         &thumbnailer,
                         &thumbnailer_floor,
                         &boot_rss,
                         &save_rss})
        print_row(*r);
    std::printf("\n%d repetitions, ours and the limit alternated in each (start-up: a launch of "
                "each program after one warm-up launch of each).\n",
                o.reps);
    auto fraction = [](const Row& r) { return fixed(median(r.ours) / median(r.limit), 2); };
    std::printf("The scan's speed as a fraction of its limits, by median: of memchr %s and of one "
                "thread's reading %s in the cache, of memchr %s and of one thread's reading %s "
                "in no cache.\n",
                fraction(scan_memchr).c_str(), fraction(scan_read).c_str(),
                fraction(scan_memchr_cold).c_str(), fraction(scan_read_cold).c_str());
    return 0;
}
