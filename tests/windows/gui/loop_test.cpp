// The backend's event loop, in this process: posts from many threads at once all arrive, in order
// per thread and one at a time; a modal dialog opened by the handler does not re-enter it; posts
// after the end are dropped.

#include "driver.h"
#include "parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::win32::Loop;

std::string id_of(const LoopEvent& event) {
    if (std::holds_alternative<events::CloseRequested>(event)) return "close";
    if (std::holds_alternative<events::PageReset>(event)) return "reset";
    const auto& user = std::get<UserEvent>(event);
    if (const auto* menu = std::get_if<events::Menu>(&user)) return menu->id;
    return "other";
}

TEST(Loop, takes_posts_from_many_threads_at_once_in_order_per_thread_and_none_after_the_end) {
    constexpr int threads = 8, per_thread = 400;
    auto loop = std::make_shared<Loop>();
    ASSERT_TRUE(loop->ready());
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int n = 0; n < per_thread; ++n)
                loop->post(UserEvent{events::Menu{std::to_string(t) + ":" + std::to_string(n)}});
        });

    std::map<int, std::vector<int>> seen;
    int handled = 0, depth = 0, deepest = 0;
    const int status = loop->run([&](const LoopEvent& event, platform::Control& control) {
        deepest = std::max(deepest, ++depth);
        const std::string id = id_of(event);
        const auto colon = id.find(':');
        seen[std::stoi(id.substr(0, colon))].push_back(std::stoi(id.substr(colon + 1)));
        if (++handled == threads * per_thread) control.exit_with(7);
        --depth;
    });
    for (std::thread& poster : posters)
        poster.join();

    EXPECT_EQ(status, 7);
    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(threads));
    for (auto& [thread, numbers] : seen) {
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(per_thread)) << "thread " << thread;
        for (int n = 0; n < per_thread; ++n)
            ASSERT_EQ(numbers[static_cast<std::size_t>(n)], n) << "thread " << thread;
    }

    // After the end: posts from this thread and from another are dropped, and nothing is left
    // to wake a handler that is gone.
    loop->post(UserEvent{events::Menu{"late"}});
    std::thread([&] { loop->post(UserEvent{events::Quit{}}); }).join();
    MSG message{};
    int late = 0;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ++late;
        ::DispatchMessageW(&message);
    }
    EXPECT_EQ(handled, threads * per_thread);
    EXPECT_EQ(late, 0);
}

TEST(Loop, a_modal_dialog_opened_by_the_handler_does_not_re_enter_it) {
    auto loop = std::make_shared<Loop>();
    loop->post(UserEvent{events::Menu{"first"}});
    std::vector<std::string> seen;
    std::vector<std::string> seen_while_open;
    int depth = 0, deepest = 0;
    std::thread driver;
    const int status = loop->run([&](const LoopEvent& event, platform::Control& control) {
        deepest = std::max(deepest, ++depth);
        const std::string id = id_of(event);
        seen.push_back(id);
        if (id == "first") {
            // While the box runs its own message loop on this thread, other threads post; then
            // the box is answered.
            driver = std::thread([&] {
                HWND box = driver::wait_for_dialog(L"Loop test");
                for (const char* next : {"second", "third"})
                    loop->post(UserEvent{events::Menu{next}});
                loop->post(events::CloseRequested{});
                // Long enough for the box's loop to see the wake-ups before it closes.
                std::this_thread::sleep_for(300ms);
                if (box) driver::press_button(box, IDOK);
            });
            ::MessageBoxW(nullptr, L"The handler waits here.", L"Loop test", MB_OK);
            seen_while_open = seen;
        }
        if (id == "close") control.exit_with(0);
        --depth;
    });
    driver.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(seen_while_open, std::vector<std::string>{"first"});
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third", "close"}));
}

TEST(Loop, timed_events_come_in_the_order_of_their_deadlines_and_never_before_them) {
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

// The loop's message-only window, found by its class among this thread's.
HWND wake_window() {
    return ::FindWindowExW(HWND_MESSAGE, nullptr, L"QuenvaleLoop", nullptr);
}

TEST(Loop, a_loop_that_goes_on_another_thread_leaves_its_window_pointing_at_nothing) {
    ASSERT_FALSE(wake_window()) << "a loop of another test is still here";
    auto loop = std::make_shared<Loop>();
    HWND window = wake_window();
    ASSERT_TRUE(window);
    // A wake-up queued for the loop, and the loop's last reference dropped by a worker.
    loop->post(UserEvent{events::Menu{"queued"}});
    std::thread([held = std::move(loop)]() mutable { held.reset(); }).join();
    EXPECT_EQ(::GetWindowLongPtrW(window, GWLP_USERDATA), 0);
    // The queued wake-up finds no loop, and the window's own thread ends it.
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        ::DispatchMessageW(&message);
    EXPECT_FALSE(::IsWindow(window));
}

} // namespace
