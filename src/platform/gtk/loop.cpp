// The event loop's native half on the GLib main loop; the queue and its dispatch are
// platform::QueuedLoop's.

#include "parts.h"

#include <memory>

namespace platform::gtk {

bool Loop::wake() {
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
    return true;
}

bool Loop::arm(std::chrono::milliseconds delay) {
    // A timeout source of its own for each timed event; it holds the loop alive until it ran.
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) noexcept -> gboolean {
            static_cast<std::shared_ptr<Loop>*>(data)->get()->expire();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Loop>(shared_from_this()),
        [](gpointer data) noexcept { delete static_cast<std::shared_ptr<Loop>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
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
