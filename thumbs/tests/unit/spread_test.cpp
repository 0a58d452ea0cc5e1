// Threads placed on processors of their own: they run their work once, are waited for, and are
// not left tied to the processor they started on.
#include "spread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace thumbs {
namespace {

using namespace std::chrono_literals;

TEST(SpreadThread, runs_its_work_once_and_is_waited_for_when_it_ends_or_is_replaced) {
    std::atomic<int> runs{0};
    {
        SpreadThread thread([&] {
            std::this_thread::sleep_for(20ms);
            ++runs;
        });
        EXPECT_TRUE(thread.joinable());
    }
    EXPECT_EQ(runs.load(), 1) << "the end of the thread's owner waits for the work";

    SpreadThread slot([&] {
        std::this_thread::sleep_for(20ms);
        ++runs;
    });
    slot = SpreadThread([&] { runs += 10; });
    EXPECT_GE(runs.load(), 2) << "replacing a thread waits for the one replaced";
    slot.join();
    EXPECT_FALSE(slot.joinable());
    EXPECT_EQ(runs.load(), 12);
}

#if defined(__linux__)
TEST(SpreadThread, may_run_wherever_its_process_may_once_started) {
    cpu_set_t process;
    ASSERT_EQ(sched_getaffinity(0, sizeof process, &process), 0);
    cpu_set_t seen;
    CPU_ZERO(&seen);
    for (int i = 0; i < 4; ++i) {
        SpreadThread thread([&] { sched_getaffinity(0, sizeof seen, &seen); });
        thread.join();
        EXPECT_TRUE(CPU_EQUAL(&seen, &process)) << "thread " << i << " is tied to fewer processors";
    }
}
#endif

} // namespace
} // namespace thumbs
