// Where the thumbnail handler's time goes, each figure beside the limit it is measured
// against: the scan beside memchr and one thread's read bandwidth over the same bytes, in the
// processor's cache and out of it, and the document thumbnailer beside a bare PNG thumbnailer
// given the same picture.
#include "parallel.h"
#include "scan.h"
#include "support/fixtures.h"
#include "support/memory_source.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using thumbs::testing::base64_of;
using thumbs::testing::pattern;
using thumbs::testing::png_of;

const std::string& picture() {
    static const std::string png = png_of(pattern(256, 256));
    return png;
}

enum class Filler { numbers, strings };

// A document of exactly `total` bytes whose picture comes last, after a scene made of long
// number arrays (vertex data) or of long strings (embedded textures).
std::string big_document(std::size_t total, Filler filler) {
    const std::string tail = R"(],"thumb":"data:image/png;base64,)" + base64_of(picture()) + "\"}";
    std::string document = R"({"version":3,"scene":[)";
    for (bool first = true;; first = false) {
        std::string item = first ? "" : ",";
        if (filler == Filler::numbers) {
            item += R"({"name":"mesh","positions":[)";
            for (int i = 0; i < 300; ++i)
                item += std::to_string(i * 0.37 - 40.0).substr(0, 7) + ',';
            item += R"(0],"indices":[[0,1,2],[2,3,0]]})";
        } else {
            item += R"({"texture":"data:image/png;base64,)" + std::string(60000, 'Q') + "\"}";
        }
        if (document.size() + item.size() + tail.size() + 16 > total) break;
        document += item;
    }
    document += ",\"";
    document.append(total - document.size() - tail.size() - 1, 'x');
    document += '"';
    document += tail;
    return document;
}

const std::string& document(Filler filler) {
    static const std::string numbers = big_document(thumbs::buffer_limit, Filler::numbers);
    static const std::string strings = big_document(thumbs::buffer_limit, Filler::strings);
    return filler == Filler::numbers ? numbers : strings;
}

void scan_and_decode(benchmark::State& state) {
    const std::string& text = document(static_cast<Filler>(state.range(0)));
    for (auto _ : state) {
        thumbs::testing::MemorySource source(text);
        thumbs::Outcome outcome = thumbs::read_and_find(source);
        if (outcome.png.size() != picture().size()) state.SkipWithError("picture not found");
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(scan_and_decode)->Arg(0)->Arg(1)->ArgName("strings")->Unit(benchmark::kMillisecond);

// The same document already in memory, scanned in one call: the search and decoding alone.
void scan_in_memory(benchmark::State& state) {
    const std::string& text = document(static_cast<Filler>(state.range(0)));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    for (auto _ : state) {
        thumbs::Scan scan;
        thumbs::Outcome outcome = scan.find(bytes);
        if (outcome.png.size() != picture().size()) state.SkipWithError("picture not found");
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(scan_in_memory)->Arg(0)->Arg(1)->ArgName("strings")->Unit(benchmark::kMillisecond);

// The same with the document cut into pieces summed up on threads of their own, as the
// thumbnailer scans a large mapped document. Wall time: the point is the threads' overlap.
void scan_in_parallel(benchmark::State& state) {
    const std::string& text = document(static_cast<Filler>(state.range(0)));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    for (auto _ : state) {
        thumbs::Outcome outcome = thumbs::find_in_document_parallel(bytes);
        if (outcome.png.size() != picture().size()) state.SkipWithError("picture not found");
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(scan_in_parallel)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("strings")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The limits of any pass over the document: memchr for a byte it does not hold, and one
// thread's read bandwidth (every byte loaded, nothing else done with it).
void memchr_limit(benchmark::State& state) {
    const std::string& text = document(static_cast<Filler>(state.range(0)));
    for (auto _ : state) {
        const void* found = std::memchr(text.data(), '\x01', text.size());
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(memchr_limit)->Arg(0)->Arg(1)->ArgName("strings")->Unit(benchmark::kMillisecond);

// Every byte loaded, 32 at a time, and folded into one of eight accumulators kept in registers,
// so that no load waits for another: as fast as one thread reads.
__attribute__((target("avx2"))) std::uint64_t read_avx2(const char* bytes, std::size_t size) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0,
            a7 = a0;
    std::size_t at = 0;
    for (; at + 256 <= size; at += 256) {
        const auto* v = reinterpret_cast<const __m256i*>(bytes + at);
        a0 = _mm256_or_si256(a0, _mm256_loadu_si256(v + 0));
        a1 = _mm256_or_si256(a1, _mm256_loadu_si256(v + 1));
        a2 = _mm256_or_si256(a2, _mm256_loadu_si256(v + 2));
        a3 = _mm256_or_si256(a3, _mm256_loadu_si256(v + 3));
        a4 = _mm256_or_si256(a4, _mm256_loadu_si256(v + 4));
        a5 = _mm256_or_si256(a5, _mm256_loadu_si256(v + 5));
        a6 = _mm256_or_si256(a6, _mm256_loadu_si256(v + 6));
        a7 = _mm256_or_si256(a7, _mm256_loadu_si256(v + 7));
    }
    const __m256i all =
        _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(a2, a3)),
                        _mm256_or_si256(_mm256_or_si256(a4, a5), _mm256_or_si256(a6, a7)));
    std::uint64_t folded = static_cast<std::uint64_t>(_mm256_extract_epi64(all, 0)) |
                           static_cast<std::uint64_t>(_mm256_extract_epi64(all, 1)) |
                           static_cast<std::uint64_t>(_mm256_extract_epi64(all, 2)) |
                           static_cast<std::uint64_t>(_mm256_extract_epi64(all, 3));
    for (; at < size; ++at)
        folded |= static_cast<unsigned char>(bytes[at]);
    return folded;
}

std::uint64_t read_sse2(const char* bytes, std::size_t size) {
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    std::size_t at = 0;
    for (; at + 64 <= size; at += 64) {
        const auto* v = reinterpret_cast<const __m128i*>(bytes + at);
        a0 = _mm_or_si128(a0, _mm_loadu_si128(v + 0));
        a1 = _mm_or_si128(a1, _mm_loadu_si128(v + 1));
        a2 = _mm_or_si128(a2, _mm_loadu_si128(v + 2));
        a3 = _mm_or_si128(a3, _mm_loadu_si128(v + 3));
    }
    std::uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes),
                     _mm_or_si128(_mm_or_si128(a0, a1), _mm_or_si128(a2, a3)));
    std::uint64_t folded = lanes[0] | lanes[1];
    for (; at < size; ++at)
        folded |= static_cast<unsigned char>(bytes[at]);
    return folded;
}

std::uint64_t read_all(const std::string& text) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? read_avx2(text.data(), text.size()) : read_sse2(text.data(), text.size());
}

void read_limit(benchmark::State& state) {
    const std::string& text = document(static_cast<Filler>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(read_all(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_limit)->Arg(0)->Arg(1)->ArgName("strings")->Unit(benchmark::kMillisecond);

// The same passes over a document that is in no cache of the processor, as a thumbnailer meets
// a document it has just read: every line of it flushed before each pass, and only the pass
// timed.
void flush_from_caches(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); at += 64)
        _mm_clflush(text.data() + at);
    _mm_mfence();
}

template <typename Pass> void cold(benchmark::State& state, const std::string& text, Pass pass) {
    for (auto _ : state) {
        flush_from_caches(text);
        const auto start = std::chrono::steady_clock::now();
        pass();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void scan_cold(benchmark::State& state) {
    const std::string& text = document(static_cast<Filler>(state.range(0)));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    cold(state, text, [&] {
        thumbs::Scan scan;
        thumbs::Outcome outcome = scan.find(bytes);
        if (outcome.png.size() != picture().size()) state.SkipWithError("picture not found");
        benchmark::DoNotOptimize(outcome);
    });
}
BENCHMARK(scan_cold)->Arg(0)->Arg(1)->ArgName("strings")->UseManualTime()->Unit(
    benchmark::kMillisecond);

void memchr_cold(benchmark::State& state) {
    const std::string& text = document(static_cast<Filler>(state.range(0)));
    cold(state, text, [&] {
        const void* found = std::memchr(text.data(), '\x01', text.size());
        benchmark::DoNotOptimize(found);
    });
}
BENCHMARK(memchr_cold)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("strings")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void read_cold(benchmark::State& state) {
    const std::string& text = document(static_cast<Filler>(state.range(0)));
    cold(state, text, [&] { benchmark::DoNotOptimize(read_all(text)); });
}
BENCHMARK(read_cold)->Arg(0)->Arg(1)->ArgName("strings")->UseManualTime()->Unit(
    benchmark::kMillisecond);

int run(const char* program, const std::vector<std::string>& arguments) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv{const_cast<char*>(program)};
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Scratch files carry the process id, so that benchmark runs side by side keep to their own.
fs::path scratch_path(const std::string& name) {
    return fs::temp_directory_path() /
           ("quenvale-bench-" + std::to_string(::getpid()) + "-" + name);
}

fs::path scratch(const std::string& name, const std::string& contents) {
    const fs::path path = scratch_path(name);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

void run_thumbnailer(benchmark::State& state, const char* program, const fs::path& input) {
    const fs::path output = scratch_path("out.png");
    for (auto _ : state) {
        if (run(program, {"-s", "128", input.string(), output.string()}) != 0)
            state.SkipWithError("thumbnailer failed");
    }
    std::error_code ignored; // a scratch file left behind harms nothing
    fs::remove(output, ignored);
    fs::remove(input, ignored);
}

void document_thumbnailer(benchmark::State& state) {
    const std::string text =
        state.range(0) == 0 ? thumbs::testing::document_with(picture()) : document(Filler::numbers);
    run_thumbnailer(state, THUMBNAILER, scratch("document.quenvale", text));
}
BENCHMARK(document_thumbnailer)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("big")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void bare_png_thumbnailer(benchmark::State& state) {
    run_thumbnailer(state, BARE_THUMBNAILER, scratch("picture.png", picture()));
}
BENCHMARK(bare_png_thumbnailer)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
