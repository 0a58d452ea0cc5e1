// What a save costs beside the disk's own cost for the same bytes. Three figures per size:
//   bare_write  — one write, fsync and rename of the bytes, the floor any safe save stands on;
//   replace     — documents::replace_file (adds the mode carry-over and the folder flush);
//   save_flow   — App::save from the page's answer as it arrives (a JSON message holding the
//                 whole document) to the written file and the confirmation request;
//   parse_answer — only the JSON reading of that message, the flow's share that is not disk.
// Run: build/linux/bench/saving/bench_saving

#include "support/fakes.h"

#include "documents/documents.h"
#include "platform/native.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string document(std::size_t size) {
    std::string text = "{\"thumb\":\"data:image/png;base64,";
    while (text.size() < size - 2)
        text += "QUJDRA==";
    text.resize(size - 2);
    return text + "\"}";
}

void bare_write(benchmark::State& state) {
    fakes::TempDir dir;
    const std::string bytes = document(static_cast<std::size_t>(state.range(0)));
    const fs::path temp = dir / ".doc.tmp";
    const fs::path target = dir / "doc.quenvale";
    for (auto _ : state) {
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 ||
            ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
            state.SkipWithError("bare write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void replace(benchmark::State& state) {
    fakes::TempDir dir;
    const std::string bytes = document(static_cast<std::size_t>(state.range(0)));
    const fs::path target = dir / "doc.quenvale";
    for (auto _ : state) {
        if (!documents::replace_file(target, bytes)) {
            state.SkipWithError("replace failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void save_flow(benchmark::State& state) {
    fakes::TestApp t;
    const fs::path target = t.dir / "doc.quenvale";
    // The page's answer exactly as the bridge delivers it: one message text.
    const std::string message =
        json({{"kind", "hostReply"},
              {"id", 1},
              {"ok", true},
              {"v", {{"text", document(static_cast<std::size_t>(state.range(0)))}, {"serial", 1}}}})
            .dump();
    for (auto _ : state) {
        state.PauseTiming();
        t.dialogs.save_answers.push_back(target);
        t.app.conversations = {};
        t.webview.scripts.clear();
        fakes::record(t).saving = false;
        t.app.save(SaveMode::current, [](App&, bool) {});
        state.ResumeTiming();
        t.app.page_message(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The share of the flow that is only reading the page's message.
void parse_answer(benchmark::State& state) {
    const std::string message =
        json({{"kind", "hostReply"},
              {"id", 1},
              {"ok", true},
              {"v", {{"text", document(static_cast<std::size_t>(state.range(0)))}, {"serial", 1}}}})
            .dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(jsonx::parse(message));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(parse_answer)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_write)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(replace)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(save_flow)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    platform::ScopedSystem native(platform::native_system());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
