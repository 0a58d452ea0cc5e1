// The event loop on the GLib main loop.

#include "parts.h"

#include <utility>

namespace platform::gtk {

void Loop::post(LoopEvent event) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    queue_.push_back(std::move(event));
    schedule();
}

void Loop::deliver(LoopEvent event) {
    if (!handler_ || dispatching_ || !g_main_context_is_owner(g_main_context_default())) {
        post(std::move(event));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        queue_.push_back(std::move(event));
    }
    pump();
}

void Loop::schedule() {
    if (scheduled_ || ended_) return;
    scheduled_ = true;
    // An idle source runs the queue from the main context as soon as it is free, also when the
    // post came from another thread (attaching a source wakes the context). The source holds the
    // loop alive until it has run.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        // The barrier between GLib and the handler: an exception escaping App ends the process
        // here rather than unwinding through C frames.
        [](gpointer data) noexcept -> gboolean {
            static_cast<std::shared_ptr<Loop>*>(data)->get()->pump();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Loop>(shared_from_this()),
        [](gpointer data) noexcept { delete static_cast<std::shared_ptr<Loop>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void Loop::pump() {
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
    }
    // Before the loop runs there is no handler yet; inside a dispatch (a dialog's nested loop)
    // the running dispatch takes the new events once the handler returns.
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
        handler_(*event, control);
        if (control.exit) {
            std::lock_guard lock(mutex_);
            ended_ = true;
            queue_.clear();
            status_ = control.status;
            g_main_loop_quit(main_loop_);
            break;
        }
    }
    dispatching_ = false;
}

int Loop::run(std::function<void(const LoopEvent&, Control&)> handler) {
    handler_ = std::move(handler);
    main_loop_ = g_main_loop_new(nullptr, FALSE);
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) schedule();
    }
    g_main_loop_run(main_loop_);
    g_main_loop_unref(main_loop_);
    main_loop_ = nullptr;
    handler_ = nullptr;
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
    return status_;
}

} // namespace platform::gtk
