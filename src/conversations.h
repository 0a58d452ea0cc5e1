#pragma once
// The conversations the host starts with the page: each one a script run in the page, whose
// answer comes back as a host reply under the script's call number and settles the
// continuation waiting for it.

#include "json.h"
#include "page_api.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct App;

// A one-shot function given the App and the answer of a page script.
using Continuation = std::function<void(App&, page_api::Answer)>;

class Conversations {
  public:
    // Where the call number stands in a script this class writes: right after this text.
    static constexpr std::string_view number_mark = "window.__quenvaleHostReply(";

    // The script that runs `body` as an async function of `args` in the page and hands its
    // result to the bridge script's answering function under `number`. The arguments travel as
    // JSON beside the body, never inside its text.
    static std::string script(std::uint64_t number, std::string_view body, const json& args);

    // Numbers a new conversation and keeps its continuation until it is settled. Numbers are
    // never reused.
    std::uint64_t start(Continuation then);
    // The continuation waiting under `number`, taken out; none when nothing waits there.
    std::optional<Continuation> take(std::uint64_t number);
    // Every waiting continuation, taken out, in call order.
    std::vector<Continuation> take_all();

    bool waiting(std::uint64_t number) const { return calls_.contains(number); }
    bool empty() const { return calls_.empty(); }
    std::size_t size() const { return calls_.size(); }
    // The newest call number handed out; 0 before the first.
    std::uint64_t last() const { return last_; }

  private:
    std::map<std::uint64_t, Continuation> calls_;
    std::uint64_t last_ = 0;
};
