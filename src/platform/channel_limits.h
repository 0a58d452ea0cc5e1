#pragma once
// The bounds of the channel between the page and the host, in one place, since each holds only
// while the others keep their relation to it. A page can post far faster than the host takes its
// messages, and the host can answer faster than the engine runs its scripts: each direction waits
// in the host's own memory, so each is bounded, and what is refused past a bound is answered as
// a failure instead of being lost.

#include <cstddef>
#include <cstdint>

namespace platform::limits {

// The page's messages posted and not yet taken by the loop (the web-process extension counts
// them on Linux, the WebView2 binding on Windows); past either bound a message is refused, and a
// refused call fails as busy. They leave room for a page's few thousand calls at once and for a
// couple of very large texts (a save of a big document) in a row.
inline constexpr std::uint64_t waiting_messages = 16384;
inline constexpr std::uint64_t waiting_message_bytes = std::uint64_t{128} << 20;
// Where the page cannot be told that a message was refused (WebView2), its answers to the host's
// own conversations may wait beyond those bounds by as much again: the host waits for each, and
// a flood of errors must not cost it one. On Linux the bridge posts a refused answer again.
inline constexpr std::uint64_t waiting_answers = 2 * waiting_messages;
inline constexpr std::uint64_t waiting_answer_bytes = 2 * waiting_message_bytes;

// The page's calls waiting for their answer, counted by the bridge in the page: a call beyond
// them fails at once as busy.
inline constexpr std::size_t waiting_calls = 2048;

// The host's scripts waiting for the engine to run them, counted by the script queue
// (script_queue.h) on both engines until each one's completion; past either bound a script is
// refused until the engine has caught up. About 4,096 answers of a flood, or a few large scripts;
// one script of any size starts when nothing else waits.
inline constexpr std::size_t waiting_scripts = 4096;
inline constexpr std::size_t waiting_script_bytes = std::size_t{64} << 20;
// What the answers held back for the end of a pass of the loop may add up to; an answer this
// large is not copied into the batch but goes on its own.
inline constexpr std::size_t held_answer_bytes = std::size_t{1} << 20;

// The page's calls whose answer the web view refused, kept by the host to be answered as failures
// once the view has room again.
inline constexpr std::size_t refused_answers = 4096;

// Every call the bridge lets wait can be answered, and can be answered as refused: the answers
// to a whole set of waiting calls fit among the scripts allowed to wait, with room to spare for
// the host's own, and the refused answers kept cover them all, so only a page posting past the
// bridge can lose an answer.
static_assert(2 * waiting_calls <= waiting_scripts);
static_assert(waiting_calls <= refused_answers);
// A full batch of held answers fits among the bytes allowed to wait, many times over, so the
// batch is never what a flood is refused for.
static_assert(16 * held_answer_bytes <= waiting_script_bytes);
// A whole set of waiting calls fits among the messages allowed to wait, twice over.
static_assert(2 * waiting_calls <= waiting_messages);

} // namespace platform::limits
