#include "queued_loop.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

namespace platform {

void QueuedLoop::post(LoopEvent event) {
    std::lock_guard lock(mutex_);
    if (ended_ || !ready()) return;
    queue_.push_back(std::move(event));
    // One wake serves all events queued until pump() clears woken_; if wake() returns false, the
    // next post tries again.
    if (woken_) return;
    woken_ = wake();
}

void QueuedLoop::deliver(LoopEvent event) {
    // The handler and the dispatch belong to the UI thread: another thread asks nothing of them.
    if (!on_ui_thread() || !handler_ || dispatching_) {
        post(std::move(event));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (ended_ || !ready()) return;
        queue_.push_back(std::move(event));
    }
    pump();
}

void QueuedLoop::post_after(std::chrono::milliseconds delay, LoopEvent event) {
    timed_.emplace(std::chrono::steady_clock::now() + delay, std::move(event));
    (void)arm(delay); // not armed: a later timer's expire() posts it, late
}

void QueuedLoop::expire() {
    const auto now = std::chrono::steady_clock::now();
    while (!timed_.empty() && timed_.begin()->first <= now) {
        LoopEvent event = std::move(timed_.begin()->second);
        timed_.erase(timed_.begin());
        post(std::move(event));
    }
}

void QueuedLoop::pump() {
    {
        std::lock_guard lock(mutex_);
        woken_ = false;
    }
    if (!handler_ || dispatching_) return;
    dispatching_ = true;
    for (;;) {
        std::optional<LoopEvent> event;
        {
            std::lock_guard lock(mutex_);
            if (ended_ || queue_.empty()) break;
            event.emplace(std::move(queue_.front()));
            queue_.pop_front();
        }
        Control control;
        try {
            handler_(*event, control);
        } catch (const std::exception& e) {
            // The dispatch must go on: an exception let out of here would cross the native loop's
            // own frames, and one left set halfway would stop every event after it. The handler
            // ends its own conversations before anything reaches this far.
            std::fprintf(stderr, "quenvale: an event could not be handled: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "quenvale: an event could not be handled\n");
        }
        if (control.exit) {
            std::lock_guard lock(mutex_);
            ended_ = true;
            queue_.clear();
            status_ = control.status;
            end_native(control.status);
            break;
        }
    }
    dispatching_ = false;
}

int QueuedLoop::run(LoopHandler handler) {
    if (!ready()) return 1;
    handler_ = std::move(handler);
    {
        // Events posted before the loop ran were woken for while nobody could take them.
        std::lock_guard lock(mutex_);
        if (!queue_.empty() && !woken_) woken_ = wake();
    }
    run_native();
    handler_ = nullptr;
    std::lock_guard lock(mutex_);
    // Also covers a native loop that ended without the handler asking.
    ended_ = true;
    queue_.clear();
    return status_;
}

std::shared_ptr<Proxy> proxy_for(std::shared_ptr<QueuedLoop> loop) {
    class LoopProxy final : public Proxy {
      public:
        explicit LoopProxy(std::shared_ptr<QueuedLoop> loop) : loop_(std::move(loop)) {}
        void post(UserEvent event) override { loop_->post(std::move(event)); }
        void deliver(UserEvent event) override { loop_->deliver(std::move(event)); }
        void post_after(std::chrono::milliseconds delay, UserEvent event) override {
            loop_->post_after(delay, std::move(event));
        }

      private:
        std::shared_ptr<QueuedLoop> loop_;
    };
    return std::make_shared<LoopProxy>(std::move(loop));
}

} // namespace platform
