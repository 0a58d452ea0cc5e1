// Threads that start on a processor of their own.
//
// Linux puts a new thread on the run queue of the processor that starts it, and on a virtual
// machine the thread can wait there for milliseconds, behind its starter or with its starter
// behind it, before the scheduler moves one of them to an idle processor: far longer than the
// work the thread was started for. So on Linux a thread started here begins on another processor
// than its starter's, each new one on the next, and once running it may move anywhere its
// process may run.
#pragma once

#include <functional>
#include <memory>

namespace thumbs {

class SpreadThread {
  public:
    SpreadThread() noexcept;
    // Starts `work` on its thread. Throws std::system_error when no thread can be started.
    explicit SpreadThread(std::function<void()> work);
    SpreadThread(SpreadThread&& other) noexcept;
    SpreadThread& operator=(SpreadThread&& other) noexcept;
    SpreadThread(const SpreadThread&) = delete;
    SpreadThread& operator=(const SpreadThread&) = delete;
    // Waits for the work to end.
    ~SpreadThread();

    [[nodiscard]] bool joinable() const { return state_ != nullptr; }
    void join();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace thumbs
