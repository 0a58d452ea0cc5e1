#include "script_queue.h"

#include "platform.h"

#include <exception>
#include <utility>

namespace platform {

// What waits for the engine, shared with every ticket, since the engine may end a script after
// the queue and its view are gone.
struct Ticket::Counts {
    std::size_t scripts = 0;
    std::size_t bytes = 0;
    bool refused = false;
    std::function<void()> drained;
    std::function<void(std::uint64_t)> unanswered;
};

namespace {

constexpr std::size_t most_scripts = limits::waiting_scripts;
constexpr std::size_t most_bytes = limits::waiting_script_bytes;

std::size_t counted_size(const Answer& answer) {
    return answer.id.size() + answer.value.size() + ScriptQueue::answer_overhead;
}

} // namespace

std::string batch_script(const Batch& batch) {
    std::string script;
    for (const Answer& a : batch.answers)
        script.append("try{")
            .append(parsed_reply_script(a.id, a.ok, a.value))
            .append("}catch(_){}\n");
    return script;
}

Ticket::Ticket(std::shared_ptr<Counts> counts, std::size_t scripts, std::size_t bytes,
               std::uint64_t conversation) noexcept
    : counts_(std::move(counts)), scripts_(scripts), bytes_(bytes), conversation_(conversation) {}

Ticket::Ticket(Ticket&& other) noexcept
    : counts_(std::move(other.counts_)), scripts_(other.scripts_), bytes_(other.bytes_),
      conversation_(other.conversation_) {}

Ticket::~Ticket() {
    settle();
}

void Ticket::ended(bool taken) noexcept {
    const std::shared_ptr<Counts> counts = counts_;
    settle();
    if (taken || conversation_ == 0 || !counts || !counts->unanswered) return;
    try {
        counts->unanswered(std::exchange(conversation_, 0));
    } catch (const std::exception&) {
        // Only a post into the loop: the conversation still ends when its time is up.
    }
}

void Ticket::settle() noexcept {
    if (!counts_) return;
    Counts& c = *counts_;
    c.scripts -= scripts_;
    c.bytes -= bytes_;
    // Room again, with a margin so that a steady flood does not wake the host for every script:
    // the refused answers can now go out.
    if (c.refused && c.scripts <= most_scripts / 2) {
        c.refused = false;
        try {
            if (c.drained) c.drained();
        } catch (const std::exception&) {
            // Only a post into the loop; the next refusal and its room tell again.
        }
    }
    counts_.reset();
}

std::uint64_t Unconfirmed::keep(Ticket ticket) {
    ++since_asked_;
    bytes_since_asked_ += ticket.bytes_;
    const Ticket::Counts* c = ticket.counts_.get();
    const bool busy = c && (c->scripts > most_scripts / 2 || c->bytes > most_bytes / 2);
    tickets_.push_back(std::move(ticket));
    if (!busy && since_asked_ < ask_every && bytes_since_asked_ < ask_every_bytes) return 0;
    return ask();
}

std::uint64_t Unconfirmed::ask() {
    if (tickets_.empty() || asked_ == first_ + tickets_.size() - 1) return 0;
    since_asked_ = 0;
    bytes_since_asked_ = 0;
    return asked_ = first_ + tickets_.size() - 1;
}

void Unconfirmed::confirmed(std::uint64_t number, bool taken) noexcept {
    while (!tickets_.empty() && first_ <= number) {
        // Ended out of the list, so that an end that tells of room finds the list whole.
        Ticket done = std::move(tickets_.front());
        tickets_.pop_front();
        ++first_;
        done.ended(taken);
    }
}

void Unconfirmed::release() noexcept {
    first_ += tickets_.size();
    since_asked_ = 0;
    bytes_since_asked_ = 0;
    std::deque<Ticket> gone = std::move(tickets_);
    tickets_.clear();
}

ScriptQueue::ScriptQueue(ScriptEngine& engine, std::function<void()> drained,
                         std::function<void(std::uint64_t)> unanswered)
    : engine_(engine), counts_(std::make_shared<Ticket::Counts>()) {
    counts_->drained = std::move(drained);
    counts_->unanswered = std::move(unanswered);
}

ScriptQueue::~ScriptQueue() {
    drop_held();
}

bool ScriptQueue::eval(const std::string& script) {
    return ask(script, 0);
}

bool ScriptQueue::ask(const std::string& script, std::uint64_t conversation) {
    // The answers held back were given before this script, so they go first.
    flush_held();
    return start(script, conversation);
}

bool ScriptQueue::reply(std::string_view id, bool ok, std::string value) {
    Answer answer{std::string(id), ok, std::move(value)};
    const std::size_t size = counted_size(answer);
    // The pass's first answer, and one too large to copy into the batch, go at once, after
    // those held.
    if (!in_pass_ || size >= most_held) {
        flush_held();
        const bool started = size < most_held && engine_.answers_as_data()
                                 ? start(std::move(answer), size)
                                 : start(parsed_reply_script(answer.id, ok, answer.value));
        if (!started) return false;
        if (!in_pass_) {
            in_pass_ = true;
            if (!engine_.tells_passes()) wake();
        }
        return true;
    }
    if (held_bytes_ + size > most_held) flush_held();
    if (!admit(size)) return false;
    held_.answers.push_back(std::move(answer));
    held_bytes_ += size;
    wake();
    return true;
}

void ScriptQueue::wake() {
    if (waking_) return;
    waking_ = true;
    engine_.wake_after_pass();
}

void ScriptQueue::pass_ended() {
    in_pass_ = false;
}

void ScriptQueue::send_held() {
    waking_ = false;
    flush_held();
}

void ScriptQueue::flush_held() {
    if (held_.answers.empty()) return;
    Ticket sent = ticket(held_.answers.size(), held_bytes_);
    Batch batch = std::exchange(held_, Batch{});
    held_bytes_ = 0;
    // Refused at once: the engine has no document to give them to, and the ticket is let go of.
    (void)engine_.send(std::move(batch), std::move(sent));
}

void ScriptQueue::drop_held() {
    if (held_.answers.empty()) return;
    (void)ticket(held_.answers.size(), held_bytes_); // let go of at once: nobody waits for them
    held_.answers.clear();
    held_bytes_ = 0;
}

void ScriptQueue::set_open(bool open) {
    open_ = open;
}

std::size_t ScriptQueue::waiting() const {
    return counts_->scripts;
}

std::size_t ScriptQueue::waiting_bytes() const {
    return counts_->bytes;
}

// Counts a script of this size among what waits; false when the engine cannot take it now. One
// of any size goes when nothing else waits.
bool ScriptQueue::admit(std::size_t bytes) {
    if (!open_) return false;
    Ticket::Counts& c = *counts_;
    if (c.scripts > 0 && (c.scripts >= most_scripts || c.bytes + bytes > most_bytes)) {
        c.refused = true;
        engine_.refused();
        return false;
    }
    ++c.scripts;
    c.bytes += bytes;
    return true;
}

Ticket ScriptQueue::ticket(std::size_t scripts, std::size_t bytes, std::uint64_t conversation) {
    return Ticket(counts_, scripts, bytes, conversation);
}

bool ScriptQueue::start(const std::string& script, std::uint64_t conversation) {
    if (!admit(script.size())) return false;
    return engine_.run(script, ticket(1, script.size(), conversation));
}

bool ScriptQueue::start(Answer answer, std::size_t size) {
    if (!admit(size)) return false;
    Batch batch;
    batch.answers.push_back(std::move(answer));
    return engine_.send(std::move(batch), ticket(1, size));
}

} // namespace platform
