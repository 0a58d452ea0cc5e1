// The event loop's native half on the GLib main loop; the queue and its dispatch are
// platform::QueuedLoop's.

#include "parts.h"

#include <memory>

namespace platform::gtk {

namespace {

// Runs `step` on the loop once, from the main context, when `source` is ready; the source holds
// the loop alive until then. The callback is the barrier between GLib and the handler: nothing
// may unwind through C frames (the dispatch already catches what a handler throws).
struct Once {
    std::shared_ptr<Loop> loop;
    void (*step)(Loop&);
};

void run_once(GSource* source, Once once) {
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) noexcept -> gboolean {
            auto* once = static_cast<Once*>(data);
            once->step(*once->loop);
            return G_SOURCE_REMOVE;
        },
        new Once(std::move(once)), [](gpointer data) noexcept { delete static_cast<Once*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

} // namespace

bool Loop::wake() {
    // An idle source runs the queue as soon as the main context is free, also when the post came
    // from another thread (attaching a source wakes the context).
    run_once(g_idle_source_new(), {shared_from_this(), [](Loop& loop) { loop.pump(); }});
    return true;
}

bool Loop::arm(std::chrono::milliseconds delay) {
    // A timeout source of its own for each timed event.
    run_once(g_timeout_source_new(static_cast<guint>(delay.count())),
             {shared_from_this(), [](Loop& loop) { loop.expire(); }});
    return true;
}

bool Loop::on_ui_thread() const {
    return g_main_context_is_owner(g_main_context_default());
}

void Loop::run_native() {
    main_loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(main_loop_);
    g_main_loop_unref(main_loop_);
    main_loop_ = nullptr;
}

void Loop::end_native(int) {
    g_main_loop_quit(main_loop_);
}

} // namespace platform::gtk
