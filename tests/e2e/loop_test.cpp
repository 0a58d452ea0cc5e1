// The backend's event loop, in this process: events from any thread in order, one at a time
// even while the handler waits in a nested main loop (as a modal dialog makes it), the exit
// status, and posts after the end. No display needed.

#include "parts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::gtk::Loop;

std::string id_of(const LoopEvent& event) {
    if (std::holds_alternative<events::CloseRequested>(event)) return "close";
    if (std::holds_alternative<events::PageReset>(event)) return "reset";
    const auto& user = std::get<UserEvent>(event);
    if (const auto* menu = std::get_if<events::Menu>(&user)) return menu->id;
    return "other";
}

// Runs a main loop nested in the current one until `posts` events have been posted by another
// thread, as gtk_dialog_run does while a dialog is open.
void nested_loop_while(const std::function<void()>& posts) {
    GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
    std::thread poster([&] {
        posts();
        // Quitting from another thread is safe; the idle runs on the loop's own context.
        g_idle_add(
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            nested);
    });
    g_main_loop_run(nested);
    poster.join();
    g_main_loop_unref(nested);
}

TEST(Loop, hands_events_over_one_at_a_time_in_order_also_from_a_nested_main_loop) {
    auto loop = std::make_shared<Loop>();
    loop->post(UserEvent{events::Menu{"first"}});
    std::vector<std::string> seen;
    int depth = 0, deepest = 0;
    int status = loop->run([&](const LoopEvent& event, platform::Control& control) {
        deepest = std::max(deepest, ++depth);
        const std::string id = id_of(event);
        seen.push_back(id);
        if (id == "first") {
            nested_loop_while([&] {
                for (const char* next : {"second", "third"})
                    loop->post(UserEvent{events::Menu{next}});
                loop->post(events::CloseRequested{});
            });
            // None of those may have been handled inside the nested loop.
            EXPECT_EQ(seen, std::vector<std::string>{"first"});
        }
        if (id == "close") control.exit_with(7);
        --depth;
    });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third", "close"}));
}

TEST(Loop, ends_after_the_event_that_asked_and_drops_what_comes_later) {
    auto loop = std::make_shared<Loop>();
    std::vector<std::string> seen;
    for (const char* id : {"a", "stop", "b"})
        loop->post(UserEvent{events::Menu{id}});
    int status = loop->run([&](const LoopEvent& event, platform::Control& control) {
        seen.push_back(id_of(event));
        if (id_of(event) == "stop") control.exit_with(0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "stop"}));
    // A late post (the update library's thread, say) is dropped without a trace.
    std::thread([&] { loop->post(UserEvent{events::Quit{}}); }).join();
    loop->post(events::PageReset{});
    EXPECT_FALSE(g_main_context_pending(nullptr));
}

TEST(Loop, delivers_at_once_after_what_waits_and_waits_itself_inside_a_handler) {
    struct Shared {
        std::shared_ptr<Loop> loop = std::make_shared<Loop>();
        std::vector<std::string> seen;
        std::vector<std::string> after_deliver; // what had been handled when deliver returned
        std::vector<std::string> inside;        // the same, for a delivery inside a handler
    } shared;
    // Before the loop runs there is no handler: the delivered event waits its turn.
    shared.loop->deliver(UserEvent{events::Menu{"early"}});
    int status = shared.loop->run([&](const LoopEvent& event, platform::Control& control) {
        const std::string id = id_of(event);
        shared.seen.push_back(id);
        if (id == "early") {
            // A callback outside any handling, as the engine's message signal is, with an
            // event posted just before that has not had its turn yet.
            g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* s = static_cast<Shared*>(data);
                    s->loop->post(UserEvent{events::Menu{"posted"}});
                    s->loop->deliver(UserEvent{events::Menu{"delivered"}});
                    s->after_deliver = s->seen;
                    return G_SOURCE_REMOVE;
                },
                &shared);
        } else if (id == "delivered") {
            shared.loop->deliver(UserEvent{events::Menu{"inner"}});
            shared.inside = shared.seen;
        } else if (id == "inner") {
            control.exit_with(3);
        }
    });
    EXPECT_EQ(status, 3);
    EXPECT_EQ(shared.seen, (std::vector<std::string>{"early", "posted", "delivered", "inner"}));
    EXPECT_EQ(shared.after_deliver, shared.seen);
    EXPECT_EQ(shared.inside, (std::vector<std::string>{"early", "posted", "delivered"}));
}

TEST(Loop, an_event_whose_handling_throws_leaves_the_loop_handing_over_the_next_ones) {
    auto loop = std::make_shared<Loop>();
    std::vector<std::string> seen;
    // Once posted, once delivered from a callback outside any handling, as the engine's message
    // signal delivers a page message and keeps what it throws from reaching GLib.
    loop->post(UserEvent{events::Menu{"throws"}});
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* l = static_cast<Loop*>(data);
            try {
                l->deliver(UserEvent{events::Menu{"throws"}});
            } catch (...) {
            }
            l->post(UserEvent{events::Menu{"next"}});
            l->post(events::CloseRequested{});
            return G_SOURCE_REMOVE;
        },
        loop.get());
    int status = loop->run([&](const LoopEvent& event, platform::Control& control) {
        const std::string id = id_of(event);
        seen.push_back(id);
        if (id == "throws") throw std::runtime_error("a step failed");
        if (id == "close") control.exit_with(4);
    });
    EXPECT_EQ(status, 4);
    EXPECT_EQ(seen, (std::vector<std::string>{"throws", "throws", "next", "close"}));
}

TEST(Loop, timed_events_come_in_the_order_of_their_deadlines_and_never_before_them) {
    using namespace std::chrono_literals;
    auto loop = std::make_shared<Loop>();
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> seen;
    loop->post(UserEvent{events::Menu{"now"}});
    const int status = loop->run([&](const LoopEvent& event, platform::Control& control) {
        const std::string id = id_of(event);
        seen.emplace_back(id, std::chrono::steady_clock::now() - started);
        if (id == "now") {
            loop->post_after(300ms, UserEvent{events::Menu{"late"}});
            loop->post_after(100ms, UserEvent{events::Menu{"soon"}});
        }
        if (id == "late") control.exit_with(4);
    });
    EXPECT_EQ(status, 4);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].first, "soon");
    EXPECT_EQ(seen[2].first, "late");
    EXPECT_GE(seen[1].second, 100ms);
    EXPECT_GE(seen[2].second, 300ms);
}

TEST(Loop, a_delivery_from_another_thread_waits_as_a_post_does) {
    // The handler and the dispatch belong to the UI thread: a worker's delivery must not read
    // them (ThreadSanitizer sees the race), and is handled in its turn by the UI thread.
    auto loop = std::make_shared<Loop>();
    std::vector<std::string> seen;
    std::thread worker;
    loop->post(UserEvent{events::Menu{"start"}});
    const int status = loop->run([&](const LoopEvent& event, platform::Control& control) {
        const std::string id = id_of(event);
        seen.push_back(id);
        if (id == "start")
            worker = std::thread([&] {
                for (int n = 0; n < 200; ++n)
                    loop->deliver(UserEvent{events::Menu{n == 199 ? "last" : "worker"}});
            });
        if (id == "last") control.exit_with(5);
    });
    worker.join();
    EXPECT_EQ(status, 5);
    EXPECT_EQ(seen.size(), 201u);
}

} // namespace
