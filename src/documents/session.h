#pragma once
// The session of the page's document: the record of which file it belongs to, and the
// conversations that open, save, close and revert it. Its state is its own: the guards that keep
// two conversations from crossing (a save under way, an open under way, the page still bringing
// back its kept work) are set and cleared here alone, and everyone else asks.
//
// It reaches the page and the window around it only through the two narrow interfaces below,
// which App provides.

#include "../page_api.h"
#include "../platform/platform.h"
#include "docs.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class SaveMode { current, as_new };

namespace documents {

namespace fs = std::filesystem;

// What the session asks of the page.
class Page {
  public:
    // Runs `body` with `args` in the page; `then` is given the page's answer, null when it gives
    // none. The conversation's number.
    virtual std::uint64_t ask(const std::string& body, const json& args,
                              std::function<void(page_api::Answer)> then) = 0;
    // The conversation under `number` ends without an answer once `bound` has passed.
    virtual void bound(std::uint64_t number, std::chrono::milliseconds bound) = 0;
    // Whether the page's document has booted (reported its first state).
    virtual bool booted() const = 0;

    // Asks a question of page_api: `then` is given its decoded answer, or nothing.
    template <page_api::Question Q>
    std::uint64_t ask(const Q& question,
                      std::function<void(std::optional<page_api::Value<Q>>)> then) {
        return ask(question.body(), question.args(),
                   [then = std::move(then)](page_api::Answer answer) {
                       then(page_api::decoded<Q>(std::move(answer)));
                   });
    }
    template <page_api::Question Q> void tell(const Q& question) {
        ask(question, [](const std::optional<page_api::Value<Q>>&) {});
    }

  protected:
    ~Page() = default;
};

// What the session asks of the window around the page.
class Desk {
  public:
    // Shows a dialog and gives its answer.
    virtual platform::Dialogs& dialogs() = 0;
    virtual void alert(const std::string& title, const std::string& message) = 0;
    virtual void set_title(const std::string& title) = 0;
    // The document gained or lost its file.
    virtual void filed_changed() = 0;
    // A file became the document: it joins the recent list.
    virtual void note_recent(const fs::path& path) = 0;
    // The window may close now.
    virtual void quit() = 0;

  protected:
    ~Desk() = default;
};

class Session {
  public:
    Session(Page& page, Desk& desk, std::shared_ptr<Shared> shared, Docs start);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What the host knows of the document, to read.
    const Docs& record() const { return docs_; }
    bool filed() const { return docs_.path.has_value(); }
    // The guards of the conversations.
    bool saving() const { return docs_.saving; }
    bool opening() const { return docs_.opening; }
    bool restoring() const { return docs_.restoring; }

    // The page's document went: the next one brings back its kept work first, as at start-up.
    void page_reset();

    // The record.
    void set_current(fs::path path, std::int64_t serial, std::optional<std::string> load,
                     std::optional<fs::file_time_type> date);
    void clear_current();
    void page_identity(const json& identity);
    void update_title();
    void file_kept();
    void refile(const std::string& token, std::int64_t serial);

    // Saving.
    void save(SaveMode mode, std::function<void(bool)> after);
    std::optional<fs::path> save_as_path();

    // Opening.
    void open_path(const fs::path& path, bool from_panel);
    void open_panel(const std::vector<std::string>& extensions, bool from_panel);
    void open_outside(const fs::path& path);
    void open_waiting();

    // Closing and reverting.
    void close_requested();
    void revert();

    // Defined by the unit tests alone, to set up a record without a conversation.
    struct Access;

  private:
    // Only one open waits at a time, and the newest request wins.
    bool must_wait(const fs::path& path, bool from_outside);
    void finish_save(const std::function<void(bool)>& after, bool written);
    void text_answered(SaveMode mode, std::optional<page_api::SaveText::Value> answer,
                       const std::function<void(bool)>& after);
    void confirmed(const fs::path& destination, std::int64_t serial,
                   const std::optional<std::string>& load, bool taken,
                   const std::function<void(bool)>& after);
    std::optional<fs::path> resolve_conflict(const fs::path& path);
    void edited_answered(std::optional<bool> edited);

    Page& page_;
    Desk& desk_;
    std::shared_ptr<Shared> shared_;
    Docs docs_;
};

} // namespace documents
