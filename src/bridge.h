#pragma once
// The channel between the host and the page: the script that gives every page its side of it,
// and the reading of what the page posts, into plain values the host then acts on.

#include "events.h"
#include "json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace bridge {

std::string page_script(const std::string& version, bool dev);

// A host call from the page: an operation and its argument, answered under `id` as the page
// gave it (the bridge script numbers its calls; any other id is echoed all the same).
struct Call {
    json id;
    std::optional<std::string> op;
    json arg;
};
// A chord pressed while the page had the keyboard.
struct Key {
    std::string chord;
};
// The page's answer to a script the host ran there, by the host's call number. The value is the
// script's result when it succeeded, null when it failed. A long text the answer held as its
// member `text` may come beside the value as the page wrote it, instead of inside it.
struct HostReply {
    std::uint64_t id = 0;
    json value;
    std::optional<SharedText> text;
};
// What the page reports of itself ("error": an uncaught error or rejection; "console": a
// console.error line). The host accepts these and does nothing further with them.
struct Report {
    std::string kind;
    std::string text;
};
// A message the host cannot read or that means nothing to it. When the text still begins as the
// page's side writes a call or a host reply, the number in front is kept, so that the
// conversation it belongs to ends as a failure instead of waiting for good.
struct Refusal {
    enum class Of { nothing, call, reply };
    Of of = Of::nothing;
    std::uint64_t id = 0;
};

using Message = std::variant<Call, Key, HostReply, Report, Refusal>;

// Reads one message text exactly as the page posted it. Never throws. A text the answer carries
// beside its value stays in the message's own bytes, and the bytes past the text's end that may be
// read (SharedText::readable_after) let the reader read it where it lies.
Message parse(const SharedText& message);

} // namespace bridge
