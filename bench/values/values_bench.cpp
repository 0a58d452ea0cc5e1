// What reading a call with a large value costs, from the message as the page's side delivers it
// (a sealed memory file, mapped read-only with a readable page after the text) to the call in
// hand and back to nothing:
//   read_call — bridge::parse of the message, the value then dropped as the handler drops it;
//   one_copy  — the floor: the value's bytes copied once into a fresh string (of huge pages, as
//               the reader asks for) and dropped.
// Each repetition maps the file anew, as each message comes in a file of its own.
// Run: build/linux/bench/values/bench_values

#include "bridge.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::string_view head = R"({"kind":"call","id":7,"op":"expectDownload","arg":{"data":")";
constexpr std::string_view tail = R"("}})";

class Message {
  public:
    explicit Message(std::size_t value_size) {
        fd_ = ::memfd_create("call", MFD_CLOEXEC);
        std::string text(head);
        text.append(value_size, 'v').append(tail);
        size_ = text.size();
        if (fd_ < 0 || ::write(fd_, text.data(), size_) != static_cast<ssize_t>(size_)) size_ = 0;
    }
    ~Message() { ::close(fd_); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // The text mapped anew, with the page after it readable (a mapping's last page is readable
    // to its end, and one more page is added when the text ends on a page's edge).
    std::string_view map() {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        length_ = (size_ / page + 1) * page;
        void* at = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd_, 0);
        at_ = at == MAP_FAILED ? nullptr : at;
        return at_ ? std::string_view(static_cast<const char*>(at_), size_) : std::string_view();
    }
    std::size_t readable_after() const { return length_ - size_; }
    void unmap() {
        if (at_) ::munmap(at_, length_);
        at_ = nullptr;
    }
    bool ok() const { return size_ > 0; }

  private:
    int fd_ = -1;
    std::size_t size_ = 0, length_ = 0;
    void* at_ = nullptr;
};

// As the large-text reader asks for a large string's memory.
void ask_for_huge_pages(const void* start, std::size_t size) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t from = (at + huge - 1) & ~(huge - 1), to = (at + size) & ~(huge - 1);
    if (to > from)
        static_cast<void>(::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE));
}

void read_call(benchmark::State& state) {
    Message message(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const std::string_view text = message.map();
        bridge::Message read = bridge::parse(SharedText(text, nullptr, message.readable_after()));
        const auto* call = std::get_if<bridge::Call>(&read);
        if (!message.ok() || !call || !call->arg.is_object()) {
            state.SkipWithError("the call was not read");
            break;
        }
        benchmark::DoNotOptimize(call->arg);
        read = bridge::Refusal{};
        message.unmap();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void one_copy(benchmark::State& state) {
    Message message(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const std::string_view text = message.map();
        if (!message.ok() || text.size() < head.size() + tail.size()) {
            state.SkipWithError("no message");
            break;
        }
        const std::string_view bytes =
            text.substr(head.size(), text.size() - head.size() - tail.size());
        std::string value;
        value.reserve(bytes.size());
        ask_for_huge_pages(value.data(), bytes.size());
        value.assign(bytes);
        benchmark::DoNotOptimize(value.data());
        value = std::string();
        message.unmap();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(read_call)->Arg(1 << 20)->Arg(10 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(one_copy)->Arg(1 << 20)->Arg(10 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
