// The host's script queue against an engine played by the test: what it hands the engine and
// when, what it refuses past the bounds, and what it tells once there is room again.

#include "platform/channel_limits.h"
#include "platform/platform.h"
#include "platform/script_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

namespace limits = platform::limits;
using platform::Batch;
using platform::ScriptQueue;
using platform::Ticket;

// Keeps every ticket until the test ends it, as an engine that has not run the scripts yet.
struct Engine final : platform::ScriptEngine {
    std::vector<std::string> handed; // each script, or "batch" and the batch's ids
    std::deque<Ticket> running;
    bool refusing = false;
    bool telling = false;
    bool data = false;
    int wakes = 0;

    bool run(const std::string& script, Ticket ticket) override {
        handed.push_back(script);
        if (refusing) return false;
        running.push_back(std::move(ticket));
        return true;
    }
    bool send(Batch batch, Ticket ticket) override {
        std::string ids = "batch";
        for (const auto& a : batch.answers)
            ids += " " + a.id;
        handed.push_back(ids);
        running.push_back(std::move(ticket));
        return true;
    }
    void wake_after_pass() override { ++wakes; }
    bool tells_passes() const override { return telling; }
    bool answers_as_data() const override { return data; }

    // The engine runs the oldest `count` of what it was handed.
    void finish(std::size_t count, bool taken = true) {
        for (; count > 0 && !running.empty(); --count) {
            running.front().ended(taken);
            running.pop_front();
        }
    }
};

// The wake-up asked for, as a backend that does not tell every pass gives it.
void woken(ScriptQueue& queue) {
    queue.pass_ended();
    queue.send_held();
}

struct Queue : ::testing::Test {
    Engine engine;
    int drained = 0;
    std::vector<std::uint64_t> unanswered;
    ScriptQueue queue{engine, [this] { ++drained; },
                      [this](std::uint64_t conversation) { unanswered.push_back(conversation); }};

    std::string answer_script(int id) {
        return platform::parsed_reply_script(std::to_string(id), true, "1");
    }
};

TEST_F(Queue, refuses_past_either_bound_and_takes_one_of_any_size_when_nothing_waits) {
    for (std::size_t i = 0; i < limits::waiting_scripts; ++i)
        ASSERT_TRUE(queue.eval("s")) << i;
    EXPECT_FALSE(queue.eval("s"));
    EXPECT_FALSE(queue.reply("1", true, "1"));
    EXPECT_EQ(queue.waiting(), limits::waiting_scripts);
    engine.finish(limits::waiting_scripts);
    EXPECT_EQ(queue.waiting(), 0u);

    // In bytes: one larger than the bound goes alone; nothing goes beside it.
    const std::string large(limits::waiting_script_bytes + 1, 'x');
    EXPECT_TRUE(queue.eval(large));
    EXPECT_FALSE(queue.eval("s"));
    engine.finish(1);
    const std::string half(limits::waiting_script_bytes / 2, 'x');
    EXPECT_TRUE(queue.eval(half));
    EXPECT_TRUE(queue.eval(half));
    EXPECT_FALSE(queue.eval("s"));
    EXPECT_EQ(queue.waiting_bytes(), limits::waiting_script_bytes);
}

TEST_F(Queue, tells_once_that_there_is_room_again_when_half_the_scripts_are_done) {
    for (std::size_t i = 0; i < limits::waiting_scripts; ++i)
        queue.eval("s");
    engine.finish(limits::waiting_scripts / 2);
    EXPECT_EQ(drained, 0) << "nothing was refused";
    for (std::size_t i = 0; i < limits::waiting_scripts / 2; ++i)
        ASSERT_TRUE(queue.eval("s"));
    EXPECT_FALSE(queue.eval("s"));
    EXPECT_FALSE(queue.eval("s"));
    engine.finish(limits::waiting_scripts / 2 - 1);
    EXPECT_EQ(drained, 0);
    engine.finish(1);
    EXPECT_EQ(drained, 1);
    engine.finish(limits::waiting_scripts);
    EXPECT_EQ(drained, 1);
}

TEST_F(Queue, answers_of_one_pass_go_as_a_batch_after_the_first_and_before_any_later_script) {
    struct Case {
        const char* what;
        void (*after)(ScriptQueue&); // what follows the pass's answers
        std::vector<std::string> handed_after;
    };
    const Case cases[] = {
        {"the wake-up after the pass", [](ScriptQueue& q) { woken(q); }, {"batch 2 3"}},
        {"a script of the host's", [](ScriptQueue& q) { q.eval("host"); }, {"batch 2 3", "host"}},
        {"a large answer", [](ScriptQueue& q) {
             q.reply("4", true, std::string(ScriptQueue::most_held, 'v'));
         },
         {"batch 2 3", "large"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine;
        ScriptQueue queue(engine, {}, {});
        for (int id = 1; id <= 3; ++id)
            EXPECT_TRUE(queue.reply(std::to_string(id), true, "1"));
        EXPECT_EQ(engine.handed, std::vector<std::string>{answer_script(1)});
        EXPECT_EQ(engine.wakes, 1) << "one for the pass";
        EXPECT_EQ(queue.waiting(), 3u) << "each held answer counts";
        c.after(queue);
        std::vector<std::string> handed(engine.handed.begin() + 1, engine.handed.end());
        if (!handed.empty() && handed.back().size() > ScriptQueue::most_held) handed.back() = "large";
        EXPECT_EQ(handed, c.handed_after);
    }
    // After the pass, the next answer goes at once again and asks for the end of its own pass.
    queue.reply("1", true, "1");
    queue.reply("2", true, "1");
    woken(queue);
    queue.reply("3", true, "1");
    EXPECT_EQ(engine.handed,
              (std::vector<std::string>{answer_script(1), "batch 2", answer_script(3)}));
    EXPECT_EQ(engine.wakes, 2);
}

TEST_F(Queue, a_backend_that_tells_every_pass_is_woken_only_for_answers_held) {
    engine.telling = true;
    queue.reply("1", true, "1");
    queue.pass_ended(); // a pass with nothing held
    queue.reply("2", true, "1");
    EXPECT_EQ(engine.wakes, 0);
    queue.reply("3", true, "1");
    EXPECT_EQ(engine.wakes, 1);
    // The next pass begins before the wake-up comes: its first answer goes after those held.
    queue.pass_ended();
    EXPECT_EQ(engine.handed.size(), 2u);
    queue.reply("4", true, "1");
    queue.send_held();
    EXPECT_EQ(engine.handed, (std::vector<std::string>{answer_script(1), answer_script(2),
                                                       "batch 3", answer_script(4)}));
    EXPECT_EQ(engine.wakes, 1);
}

TEST_F(Queue, an_engine_that_takes_answers_as_data_gets_the_first_of_a_pass_as_a_batch_of_one) {
    engine.data = true;
    engine.telling = true;
    queue.reply("1", true, "1");
    queue.reply("2", true, "1");
    queue.reply("3", true, std::string(ScriptQueue::most_held, 'v'));
    queue.pass_ended();
    queue.reply("4", true, "1");
    ASSERT_EQ(engine.handed.size(), 4u);
    EXPECT_EQ(engine.handed[0], "batch 1");
    EXPECT_EQ(engine.handed[1], "batch 2") << "held, then sent before the large answer";
    EXPECT_TRUE(engine.handed[2].starts_with("window.__quenvaleNativeReply(3, true, "))
        << "an answer too large to hold still goes as its script";
    EXPECT_EQ(engine.handed[3], "batch 4");
    EXPECT_EQ(queue.waiting(), 4u);
    engine.finish(4);
    EXPECT_EQ(queue.waiting(), 0u);
}

TEST_F(Queue, a_batch_is_sent_before_it_outgrows_what_a_pass_may_hold) {
    queue.reply("1", true, "1");
    const std::string value(ScriptQueue::most_held / 3, 'v');
    for (int id = 2; id <= 5; ++id)
        queue.reply(std::to_string(id), true, value);
    EXPECT_EQ(engine.handed.size(), 2u);
    EXPECT_EQ(engine.handed.back(), "batch 2 3");
    woken(queue);
    EXPECT_EQ(engine.handed.back(), "batch 4 5");
}

TEST_F(Queue, held_answers_of_a_document_that_went_are_dropped_and_count_no_more) {
    for (int id = 1; id <= 3; ++id)
        queue.reply(std::to_string(id), true, "1");
    queue.drop_held();
    EXPECT_EQ(queue.waiting(), 1u);
    woken(queue);
    EXPECT_EQ(engine.handed.size(), 1u);
}

TEST_F(Queue, a_script_refused_counts_no_more_and_a_conversation_the_page_did_not_take_ends) {
    engine.refusing = true;
    EXPECT_FALSE(queue.eval("s"));
    EXPECT_FALSE(queue.ask("conversation 7", 7));
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_TRUE(unanswered.empty()) << "the caller heard the refusal";
    engine.refusing = false;

    // Without a document nothing is taken, and no room is told of later.
    queue.set_open(false);
    EXPECT_FALSE(queue.eval("s"));
    EXPECT_FALSE(queue.reply("1", true, "1"));
    queue.set_open(true);
    EXPECT_EQ(drained, 0);

    EXPECT_TRUE(queue.ask("conversation 8", 8));
    EXPECT_TRUE(queue.ask("conversation 9", 9));
    EXPECT_TRUE(queue.eval("s"));
    EXPECT_TRUE(queue.ask("conversation 10", 10));
    engine.finish(1, true);
    engine.finish(2, false);
    EXPECT_EQ(unanswered, std::vector<std::uint64_t>{9});
    engine.running.clear(); // let go of unrun: counted no more, and told nowhere
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_EQ(unanswered, std::vector<std::uint64_t>{9});
}

// An engine that hands the page its answers as data and says only now and then that it has: the
// batches wait in Unconfirmed, and `asks` holds the number of each message that asked for word
// (an empty one, sent to catch up, as "catch up N").
struct SeldomEngine final : platform::ScriptEngine {
    platform::Unconfirmed unconfirmed;
    std::vector<std::string> asks;

    bool run(const std::string&, Ticket) override { return true; }
    bool send(Batch, Ticket ticket) override {
        if (const std::uint64_t n = unconfirmed.keep(std::move(ticket)))
            asks.push_back(std::to_string(n));
        return true;
    }
    void refused() override {
        if (const std::uint64_t n = unconfirmed.ask()) asks.push_back("catch up " + std::to_string(n));
    }
    void wake_after_pass() override {}
    bool tells_passes() const override { return true; }
    bool answers_as_data() const override { return true; }
};

struct Seldom : ::testing::Test {
    SeldomEngine engine;
    int drained = 0;
    ScriptQueue queue{engine, [this] { ++drained; }, [](std::uint64_t) {}};

    // Answers one to a pass, as calls made one at a time.
    bool answer(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!queue.reply(std::to_string(i), true, "1")) return false;
            queue.pass_ended();
        }
        return true;
    }
};

TEST_F(Seldom, answers_stay_counted_until_a_later_batch_that_asked_is_confirmed) {
    constexpr std::size_t every = platform::Unconfirmed::ask_every;
    ASSERT_TRUE(answer(every - 1));
    EXPECT_TRUE(engine.asks.empty());
    EXPECT_EQ(queue.waiting(), every - 1);
    ASSERT_TRUE(answer(2));
    EXPECT_EQ(engine.asks, std::vector<std::string>{std::to_string(every)});
    engine.unconfirmed.confirmed(every, true);
    EXPECT_EQ(queue.waiting(), 1u) << "the batch after the one that asked stays counted";
    EXPECT_EQ(queue.waiting_bytes(), ScriptQueue::answer_overhead + 2);
    engine.unconfirmed.confirmed(every, true); // a word told twice ends nothing again
    EXPECT_EQ(queue.waiting(), 1u);
    engine.unconfirmed.confirmed(every + 1, false);
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_EQ(engine.unconfirmed.kept(), 0u);
}

TEST_F(Seldom, past_half_the_bound_every_batch_asks_so_a_flood_is_told_of_room) {
    std::size_t sent = 0;
    while (answer(1)) ++sent;
    EXPECT_EQ(sent, limits::waiting_scripts);
    ASSERT_GE(engine.asks.size(), 2u);
    EXPECT_EQ(engine.asks.back(), std::to_string(sent)) << "the last batch before the refusal asked";
    EXPECT_EQ(engine.asks[engine.asks.size() - 2], std::to_string(sent - 1));
    engine.unconfirmed.confirmed(limits::waiting_scripts / 2 - 1, true);
    EXPECT_EQ(drained, 0) << "not yet half done";
    engine.unconfirmed.confirmed(sent, true);
    EXPECT_EQ(drained, 1);
    EXPECT_EQ(queue.waiting(), 0u);
}

TEST_F(Seldom, a_refusal_asks_about_the_batches_kept_and_an_engine_gone_lets_go_of_them) {
    ASSERT_TRUE(answer(3));
    const std::string large(limits::waiting_script_bytes, 'x');
    EXPECT_FALSE(queue.eval(large)) << "three answers wait";
    EXPECT_EQ(engine.asks, std::vector<std::string>{"catch up 3"});
    EXPECT_FALSE(queue.eval(large));
    EXPECT_EQ(engine.asks.size(), 1u) << "asked already";
    engine.unconfirmed.confirmed(3, true);
    EXPECT_EQ(drained, 1);
    EXPECT_TRUE(queue.eval(large));

    // An engine gone: what it kept counts no more, and a late word ends nothing sent since.
    ASSERT_TRUE(answer(2));
    engine.unconfirmed.release();
    EXPECT_EQ(engine.unconfirmed.kept(), 0u);
    ASSERT_TRUE(answer(1));
    engine.unconfirmed.confirmed(5, false);
    EXPECT_EQ(engine.unconfirmed.kept(), 1u);
    EXPECT_EQ(queue.waiting(), 1u);
}

TEST(Batch, goes_as_one_script_with_each_answer_in_its_own_try) {
    const Batch batch{{{"4", true, R"({"a":"\"x\""})"}, {"5", false, R"("unknown op")"}}};
    EXPECT_EQ(platform::batch_script(batch),
              R"(try{window.__quenvaleNativeReply(4, true, JSON.parse("{\"a\":\"\\\"x\\\"\"}"))}catch(_){})"
              "\n"
              R"(try{window.__quenvaleNativeReply(5, false, JSON.parse("\"unknown op\""))}catch(_){})"
              "\n");
}

} // namespace
