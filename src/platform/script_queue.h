#pragma once
// The host's scripts on their way to the page's engine, for every backend. The host can answer
// the page far faster than the engine runs scripts, and each script waits in the host's memory
// (its text and the engine's own bookkeeping) until the engine has run it, so the queue counts
// what the engine has not finished and refuses a script past the bounds in channel_limits.h; a
// queue that refused tells once it has room again, so the host can then give the refused answers.
//
// The answers to the page's calls given in one pass of the loop are held and handed to the engine
// together when the pass ends, as a batch: the engine then takes one script for a page's many calls
// in flight instead of one each. The first answer of a pass goes at once, so that a lone answer
// waits for nothing, and so does an answer too large to be worth holding, after those held.
//
// A backend supplies only what its engine does (ScriptEngine): run a script and say when it ended,
// and say when a pass of the loop ended. A batch goes to the engine as one script by default
// (batch_script); a backend with a faster way to hand the page many answers overrides
// ScriptEngine::send, keeping the ticket until the page has them.

#include "channel_limits.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An answer to one of the page's calls: its number and its value as JSON texts, and whether the
// call succeeded.
struct Answer {
    std::string id;
    bool ok = false;
    std::string value;
};

// The answers held during one pass of the loop, in the order they were given.
struct Batch {
    std::vector<Answer> answers;
};

// The batch as one script that calls the page's reply function for each answer, each in its own
// try, as when each went alone: an answer whose page function throws keeps no other from the page.
std::string batch_script(const Batch& batch);

// A script (or a batch) handed to the engine, counted among what waits for it until its end is
// told with ended() or the ticket is let go of unended (an engine that lets go of a script it
// never ran, or refused at once).
class Ticket {
  public:
    struct Counts;

    Ticket(std::shared_ptr<Counts> counts, std::size_t scripts, std::size_t bytes,
           std::uint64_t conversation) noexcept;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    ~Ticket();

    // The engine ran the script. A conversation's script (WebView::ask) that the page did not
    // take ends its conversation.
    void ended(bool taken) noexcept;

  private:
    friend class Unconfirmed;
    void settle() noexcept;

    std::shared_ptr<Counts> counts_;
    std::size_t scripts_;
    std::size_t bytes_;
    std::uint64_t conversation_;
};

// The tickets of batches handed to an engine that says only now and then that the page has had
// them: each batch asks (its number is not 0) when enough went since the last that asked, or when
// the queue is past half its bound, so that what waits unconfirmed stays small beside the bounds
// and a queue near them is always told. The engine handles its batches in order, so its word on
// one batch ends every batch up to it. An engine that can no longer answer lets go of them all.
class Unconfirmed {
  public:
    // Keeps the ticket of a batch about to be sent: the number the engine is to confirm it by,
    // or 0 when it need not ask.
    std::uint64_t keep(Ticket ticket);
    // The number a batch sent now (an empty one, to catch up) asks by, or 0 when nothing waits
    // unconfirmed or the last batch kept asked already.
    std::uint64_t ask();
    // The engine has handled every batch up to `number` (false: it is gone, and took nothing).
    void confirmed(std::uint64_t number, bool taken) noexcept;
    // The engine is gone: every ticket kept is let go of unended.
    void release() noexcept;

    std::size_t kept() const { return tickets_.size(); }

    // How many batches, and bytes, may go between two that ask.
    static constexpr std::size_t ask_every = 64;
    static constexpr std::size_t ask_every_bytes = limits::held_answer_bytes;

  private:
    std::deque<Ticket> tickets_; // numbered from first_
    std::uint64_t first_ = 1;
    std::uint64_t asked_ = 0;    // the number of the last batch that asked
    std::size_t since_asked_ = 0;
    std::size_t bytes_since_asked_ = 0;
};

// What a backend's engine does for the queue.
class ScriptEngine {
  public:
    virtual ~ScriptEngine() = default;
    // Hands the engine a script to run in the page's main frame, keeping the ticket until the
    // engine has ended it. False when the engine refused it at once (the ticket is let go of).
    virtual bool run(const std::string& script, Ticket ticket) = 0;
    // Hands the engine a pass's held answers, never empty, as run does.
    virtual bool send(Batch batch, Ticket ticket) {
        return run(batch_script(batch), std::move(ticket));
    }
    // Asks for ScriptQueue::send_held once the loop's current pass is over, from the loop itself;
    // the pass has then ended too. Asked when the pass's first answer is held, and, for a backend
    // that does not tell every pass's end (tells_passes), when its first answer went. A backend
    // that cannot ask may call both at once: each answer then goes on its own.
    virtual void wake_after_pass() = 0;
    // Whether the backend tells the queue of every pass's end (ScriptQueue::pass_ended), so that
    // a lone answer costs no wake-up of its own.
    virtual bool tells_passes() const { return false; }
    // Whether send hands the page its answers without a script to compile: the pass's first
    // answer then goes at once as a batch of its own instead of as its reply script.
    virtual bool answers_as_data() const { return false; }
    // The queue refused a script: an engine that ends batches only now and then asks for word
    // on those it holds, so that the room they take is told.
    virtual void refused() {}
};

class ScriptQueue {
  public:
    // `drained` is called once there is room again after a refusal; `unanswered` with the number
    // of a conversation whose script the page did not take. Both may be called from an engine's
    // completion after the queue is gone, and only post into the loop.
    ScriptQueue(ScriptEngine& engine, std::function<void()> drained,
                std::function<void(std::uint64_t conversation)> unanswered);
    ~ScriptQueue();
    ScriptQueue(const ScriptQueue&) = delete;
    ScriptQueue& operator=(const ScriptQueue&) = delete;

    // As WebView::eval, ask and reply: false when the engine refused the script or too much
    // waits for it already.
    bool eval(const std::string& script);
    bool ask(const std::string& script, std::uint64_t conversation);
    bool reply(std::string_view id, bool ok, std::string value);

    // A pass of the loop ended: the next answer is the first of its pass. It sends nothing, so a
    // backend may tell it from anywhere in the loop, as often as every pass.
    void pass_ended();
    // The wake-up asked for came: the answers held go to the engine, as one batch.
    void send_held();
    // The document went: the answers held for it are dropped, since nobody waits for them.
    void drop_held();
    // Whether there is a document to take scripts at all; while there is none every script is
    // refused, with no word of room later (the new document starts afresh).
    void set_open(bool open);

    // What is counted as waiting for the engine: scripts (each held answer one) and their bytes.
    std::size_t waiting() const;
    std::size_t waiting_bytes() const;

    // What the answers held for one pass may add up to: an answer this large goes on its own.
    static constexpr std::size_t most_held = limits::held_answer_bytes;
    // What an answer is counted as while held, beside its id and value: the call of the page's
    // function and its try around it.
    static constexpr std::size_t answer_overhead = 64;

  private:
    bool admit(std::size_t bytes);
    Ticket ticket(std::size_t scripts, std::size_t bytes, std::uint64_t conversation = 0);
    bool start(const std::string& script, std::uint64_t conversation = 0);
    bool start(Answer answer, std::size_t size);
    void wake();
    void flush_held();

    ScriptEngine& engine_;
    std::shared_ptr<Ticket::Counts> counts_;
    bool open_ = true;
    // Set by the pass's first answer, until the pass has ended.
    bool in_pass_ = false;
    // Set once a wake-up is asked for, until it came.
    bool waking_ = false;
    Batch held_;
    std::size_t held_bytes_ = 0;
};

} // namespace platform
