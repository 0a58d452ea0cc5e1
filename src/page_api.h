#pragma once
// The page's API as the host sees it, in one place: the operations the page may call on the host
// (each a name and its handler), and the questions the host asks the page (each a type holding
// the script that runs there, its arguments, and what the page's answer means to the host).
//
// A question is a type with
//   std::string body() const;                      the script, run as an async function of `args`
//   json args() const;                             its arguments, which travel beside the body
// and, unless nothing in its answer matters to the host (a notice),
//   using Value = ...;                             what the host reads from the answer
//   static std::optional<Value> decode(Answer&);   nothing for an answer that says nothing usable
// App::js asks it; a question the page cannot answer (its script failed or was refused, its
// bound passed, the page went away) never reaches `decode`: its continuation is given nothing.

#include "events.h"
#include "json.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

struct App;

namespace bridge {
struct Call;
}

namespace page_api {

// ---------------------------------------------------------------------------------------------
// Operations the page calls.

// Carries out one call of the page's and answers it, at once or when its work ends.
using Handler = void (*)(App&, bridge::Call&);
// The handler of the operation named `op`; none for a name the host has no operation of.
Handler operation(std::string_view op);

// ---------------------------------------------------------------------------------------------
// Questions the host asks.

// The page's answer to a question, as the bridge read it: its value, and the long text its member
// `text` held when the page sent that beside the value, as it came (see bridge::HostReply). A
// question that takes the text that way says so (`takes_text`); every other one finds it back in
// its value, as if it had come inside.
struct Answer {
    json value;
    std::optional<SharedText> text;

    void put_text_back() {
        if (!text) return;
        if (value.is_object()) value["text"] = std::string(text->view());
        text.reset();
    }
};

// The value of a question whose answer only says that the page is done with it.
struct Done {
    friend bool operator==(Done, Done) = default;
};

template <class Q>
concept Question = requires(const Q question) {
    { question.body() } -> std::convertible_to<std::string>;
    { question.args() } -> std::convertible_to<json>;
};

// How the answer to a question reads. A question without a Value of its own is a notice: any
// answer to it is Done.
template <class Q> struct Reading {
    using Value = Done;
    static std::optional<Done> decode(Answer&) { return Done{}; }
};
template <class Q>
requires requires {
    typename Q::Value;
}
struct Reading<Q> {
    using Value = typename Q::Value;
    static std::optional<Value> decode(Answer& answer) { return Q::decode(answer); }
};
template <class Q> using Value = typename Reading<Q>::Value;

// What a question is given back: nothing when the page gave no answer (null), else its decoding.
// The one place where a failed question becomes nothing, for every question alike.
template <Question Q> std::optional<Value<Q>> decoded(Answer answer) {
    if (answer.value.is_null()) return std::nullopt;
    if constexpr (!requires { requires Q::takes_text; }) answer.put_text_back();
    return Reading<Q>::decode(answer);
}
template <Question Q> std::optional<Value<Q>> decoded(json answer) {
    return decoded<Q>(Answer{.value = std::move(answer), .text = std::nullopt});
}

// The document's text, for a save. Refused with a reason when the text holds half of a
// surrogate pair, which has no UTF-8 form.
struct SaveText {
    struct Text {
        // The document, in the bytes of the page's message where it came beside the answer.
        SharedText text;
        std::int64_t serial = 0;
        // Counts the page hands back to itself in the confirmation; 0 when unusable.
        std::int64_t objects = 0;
        std::int64_t skipped = 0;
        std::optional<std::string> load;
    };
    // The text, or the page's own reason for giving none.
    using Value = std::variant<Text, std::string>;
    static constexpr bool takes_text = true;
    std::string body() const;
    json args() const { return nullptr; }
    static std::optional<Value> decode(Answer& answer);
};

// The page's word that the file just written under `name` is its document: true when it takes
// it as such.
struct MarkSaved {
    std::int64_t serial = 0;
    std::string name;
    std::int64_t objects = 0;
    std::int64_t skipped = 0;
    std::optional<std::string> load;

    using Value = bool;
    std::string body() const;
    json args() const;
    static std::optional<bool> decode(Answer& answer);
};

// Whether the document has changes that are not saved: true only for exactly true.
struct IsEdited {
    using Value = bool;
    std::string body() const;
    json args() const { return nullptr; }
    static std::optional<bool> decode(Answer& answer);
};

// The user said the changes are not to be kept: a page that keeps work for the next start
// forgets it first.
struct DiscardChanges {
    std::string body() const;
    json args() const { return nullptr; }
};

// Fetch the file offered at `address` and open it as `name`; `tag` is reported back with the
// document's identity once the page took it.
struct OpenFile {
    std::string address;
    std::string name;
    std::string tag;
    bool from_panel = false;
    std::string body() const;
    json args() const;
};

// The Open dialog the page asked for was cancelled.
struct OpenCancelled {
    std::string body() const;
    json args() const { return nullptr; }
};

// The token under which the page keeps the current file with its work.
struct Filed {
    std::string file;
    std::optional<std::string> load;
    std::int64_t serial = 0;
    std::string body() const;
    json args() const;
};

// A download began; and how one ended.
struct DownloadStarted {
    std::string body() const;
    json args() const { return nullptr; }
};
struct DownloadFinished {
    std::string name;
    bool ok = false;
    bool cancelled = false;
    std::string body() const;
    json args() const;
};

// Runs one of the page's commands by name.
struct Run {
    std::string command;
    std::string body() const;
    json args() const { return json(command); }
};

// An editing command: the browser's own `command` on the text field that has the keyboard, or,
// when none has, `page_call` on the page's model. `command` is one of the fixed editing commands.
struct Edit {
    std::string command;
    std::string page_call;
    std::string body() const;
    json args() const { return nullptr; }
};

struct Deselect {
    std::string body() const;
    json args() const { return nullptr; }
};

struct OpenHelp {
    std::string body() const;
    json args() const { return nullptr; }
};

// The page's menu model and its whole state.
struct MenuModel {
    struct Value {
        // The state, when the page gave one as an object.
        std::optional<json> state;
        // The model as given; null when the answer holds none.
        json model;
    };
    std::string body() const;
    json args() const { return nullptr; }
    static std::optional<Value> decode(Answer& answer);
};

} // namespace page_api
