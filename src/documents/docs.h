#pragma once
// The document record and the record the web view's callbacks share with App.

#include "../json.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace documents {

namespace fs = std::filesystem;
using Instant = std::chrono::steady_clock::time_point;

// A document file offered to the page and not yet confirmed by it.
struct Pending {
    std::string tag;
    fs::path path;
    Instant at;
};

// What the host knows of the page's current document on disk. Held and changed by the document
// session alone (session.h), inside App's event handling; a start-up record is handed to it.
// Invariants: `path` and `serial` are set and cleared together; `path_load` and
// `disk_date` are none whenever `path` is.
struct Docs {
    std::optional<fs::path> path;
    std::optional<std::int64_t> serial;
    std::optional<std::string> path_load;
    std::optional<std::string> page_load;
    std::string suggested;
    std::optional<fs::file_time_type> disk_date;
    // The token under which the page keeps `path` with its work (none while `path` is).
    std::optional<std::string> kept;
    std::optional<Pending> pending;
    std::vector<fs::path> queued; // at most one path: each new request replaces the one waiting
    // The waiting path came from outside the program (its command line, another start, a drop)
    // and is checked for a readable file before it is offered.
    bool queued_from_outside = false;
    bool restoring = true;
    bool edited = false;
    bool saving = false;
    bool opening = false;

    static Docs starting(std::optional<fs::path> document);
    // The suggested name, or "Quenvale_project" when there is none.
    std::string name() const;
};

// How long an offer of a file to the page, or a download the page announced, waits to be taken:
// once more whole seconds than this have passed, it lapses.
constexpr std::chrono::seconds offer_lifetime{600};

// One announced download.
struct Expected {
    std::string name;
    std::string purpose = "file";
    std::optional<std::string> batch;
    std::optional<json> link;
    // What the download saves, as the title of its Save dialog; empty when the page gave none.
    std::string title = {};
    // When the page announced it.
    Instant at = {};
};

// Where the last batch download was put through the Save dialog, and when the user chose it.
struct LastBatch {
    std::string batch;
    fs::path folder;
    Instant at;
};

struct SharedState {
    // Offer token → (file, when offered). Served at most once, for less than 300 seconds.
    std::map<std::string, std::pair<fs::path, Instant>> offered;
    // Oldest first, never more than 64; each is taken once, by a download of the page's own.
    std::deque<Expected> expected;
    std::optional<LastBatch> last_batch;
    std::optional<json> pending_link;
};

// The mutex-guarded record shared between App and the web view's callbacks (the app protocol and
// the download decision), which must answer at once and cannot reach App. Every user locks it for
// a short, non-blocking step, and never across a dialog or a call into the page.
class Shared {
  public:
    class Lock {
      public:
        explicit Lock(Shared& shared) : guard_(shared.mutex_), state_(shared.state_) {}
        SharedState* operator->() { return &state_; }
        SharedState& operator*() { return state_; }

      private:
        std::unique_lock<std::mutex> guard_;
        SharedState& state_;
    };
    Lock lock() { return Lock(*this); }

  private:
    std::mutex mutex_;
    SharedState state_;
};

} // namespace documents
