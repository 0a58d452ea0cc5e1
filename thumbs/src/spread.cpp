#include "spread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace thumbs {

#if defined(__linux__)

namespace {

// The processors this process may run on, read once.
struct Processors {
    bool known = false;
    cpu_set_t allowed{};
    std::vector<int> list; // in order
};

const Processors& processors() {
    static const Processors found = [] {
        Processors p;
        if (sched_getaffinity(0, sizeof p.allowed, &p.allowed) == 0) {
            p.known = true;
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &p.allowed)) p.list.push_back(cpu);
        }
        return p;
    }();
    return found;
}

std::atomic<unsigned> started{0};

// The processor for a new thread, or -1 when there is no other to choose: the threads of a
// process take the processors after their starter's in turn, so that programs started side by
// side begin at different places.
int processor_for_new_thread() {
    const Processors& p = processors();
    const auto count = static_cast<unsigned>(p.list.size());
    if (!p.known || count < 2) return -1;
    const int here = sched_getcpu();
    const auto at = std::find(p.list.begin(), p.list.end(), here);
    const auto rank = at == p.list.end() ? 0u : static_cast<unsigned>(at - p.list.begin());
    const unsigned step = 1 + started++ % (count - 1);
    return p.list[(rank + step) % count];
}

} // namespace

struct SpreadThread::State {
    std::function<void()> work;
    pthread_t thread{};
};

SpreadThread::SpreadThread(std::function<void()> work)
    : state_(std::make_unique<State>(State{std::move(work), {}})) {
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0)
        throw std::system_error(error, std::generic_category(), "thread attributes");
    const int cpu = processor_for_new_thread();
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // Where the processor cannot be set the thread starts wherever the scheduler puts it.
        static_cast<void>(pthread_attr_setaffinity_np(&attributes, sizeof one, &one));
    }
    const int error = pthread_create(
        &state_->thread, &attributes,
        [](void* data) -> void* {
            auto* state = static_cast<State*>(data);
            // Started where it was placed, the thread may now go anywhere the process may.
            const Processors& p = processors();
            if (p.known) static_cast<void>(sched_setaffinity(0, sizeof p.allowed, &p.allowed));
            try {
                state->work();
            } catch (...) {
                std::terminate(); // as a std::thread whose work throws
            }
            return nullptr;
        },
        state_.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        state_.reset();
        throw std::system_error(error, std::generic_category(), "thread");
    }
}

void SpreadThread::join() {
    if (!state_) return;
    pthread_join(state_->thread, nullptr);
    state_.reset();
}

#else

struct SpreadThread::State {
    std::thread thread;
};

SpreadThread::SpreadThread(std::function<void()> work)
    : state_(std::make_unique<State>(State{std::thread(std::move(work))})) {}

void SpreadThread::join() {
    if (!state_) return;
    state_->thread.join();
    state_.reset();
}

#endif

SpreadThread::SpreadThread() noexcept = default;

SpreadThread::SpreadThread(SpreadThread&& other) noexcept : state_(std::move(other.state_)) {}

SpreadThread& SpreadThread::operator=(SpreadThread&& other) noexcept {
    if (this != &other) {
        join();
        state_ = std::move(other.state_);
    }
    return *this;
}

SpreadThread::~SpreadThread() {
    join();
}

} // namespace thumbs
