#pragma once
// The half of the event loop that is the same on every desktop: the queue of posted events and
// their dispatch, in order and one at a time, to the loop's handler. A backend's loop derives
// from it and supplies only the native calls: waking its thread, running its native loop and
// ending it.

#include "platform.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

using LoopHandler = std::function<void(const LoopEvent&, Control&)>;

class QueuedLoop {
  public:
    QueuedLoop() = default;
    virtual ~QueuedLoop() = default;
    QueuedLoop(const QueuedLoop&) = delete;
    QueuedLoop& operator=(const QueuedLoop&) = delete;

    // Any thread. Dropped once the loop has ended, and while it cannot take posts.
    void post(LoopEvent event);
    // Like post, but on the UI thread the event is handled at once, after what already waits,
    // without a pass of the native loop. It waits as posted before the loop runs, on any other
    // thread, and while the handler is busy (a dialog's nested loop), so the handler is never
    // re-entered and the order of events is kept.
    void deliver(LoopEvent event);
    // The UI thread: posts `event` once `delay` has passed (dropped, as a post is, when the loop
    // has ended by then).
    void post_after(std::chrono::milliseconds delay, LoopEvent event);
    // The UI thread: runs until the handler asks to exit, and returns its status (1 when the
    // loop cannot run at all).
    int run(LoopHandler handler);

    // Whether the native side was made and can take posts.
    virtual bool ready() const { return true; }
    // Whether the calling thread runs the native loop. A backend that cannot tell keeps every
    // delivery a post.
    virtual bool on_ui_thread() const { return false; }

  protected:
    // Asks the native loop to call pump() soon, on the UI thread. Called on any thread, with the
    // queue's lock held; false when the request could not be made. One wake-up at a time is
    // asked for, however many events are posted meanwhile.
    virtual bool wake() = 0;
    // The UI thread: asks the native loop to call expire() once `delay` has passed. False when
    // the timer could not be made; the event then waits for the next expire() of another.
    virtual bool arm(std::chrono::milliseconds delay) = 0;
    // Runs the native loop until end_native is called.
    virtual void run_native() = 0;
    // Ends the native loop once the handler has asked to exit with `status`; on the UI thread,
    // with the queue's lock held.
    virtual void end_native(int status) = 0;

    // The UI thread, once woken: hands the queued events to the handler. Before the loop runs
    // there is no handler yet; inside a dispatch (a dialog's nested loop) the running dispatch
    // takes the new events once the handler returns, so the handler is never re-entered.
    void pump();
    // The UI thread, from a timer that arm() made: posts the timed events that are due.
    void expire();

  private:
    std::mutex mutex_;
    std::deque<LoopEvent> queue_;
    bool woken_ = false; // a wake-up is on its way
    bool ended_ = false;

    // The UI thread only.
    std::multimap<std::chrono::steady_clock::time_point, LoopEvent> timed_;
    LoopHandler handler_;
    bool dispatching_ = false;
    int status_ = 0;
};

// The proxy through which the backend's callbacks post user events to `loop`.
std::shared_ptr<Proxy> proxy_for(std::shared_ptr<QueuedLoop> loop);

} // namespace platform
