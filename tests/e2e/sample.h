#pragma once
// Working the sample editor page (app/) as its user would, and reading back from the host's log
// what the page and the host said to each other. Shared by the document and thumbnail tests.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace e2e::sample {

// A folder of the test's own for documents. It exists before the host starts, so that scripted
// dialog answers can name files in it, and it goes with everything in it when the test passes.
class Folder {
  public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "quenvale-docs-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        // The host compares and records paths as given; a canonical folder keeps them comparable.
        path_ = fs::canonical(pattern);
    }
    ~Folder() {
        if (::testing::Test::HasFailure()) return; // kept for a look at what was written
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

inline std::size_t count(const std::vector<json>& log, const std::function<bool(const json&)>& m) {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), m));
}

// The state object of a "state" call the page made; null for every other entry.
inline json state_of(const json& entry) {
    json m = message_of(entry);
    if (!m.is_object() || m.value("kind", "") != "call" || m.value("op", "") != "state")
        return nullptr;
    return m.value("arg", json(nullptr));
}

// Whether the entry is a state report whose identity says restoring is `restoring`.
inline bool reports_restoring(const json& entry, bool restoring) {
    json st = state_of(entry);
    return st.is_object() && st.contains("identity") && st["identity"].is_object() &&
           st["identity"].value("restoring", !restoring) == restoring;
}

inline bool dialog(const json& entry, const std::string& kind) {
    return is(entry, "dialog") && entry.value("kind", "") == kind;
}

inline bool evaluated(const json& entry, const std::string& fragment) {
    return is(entry, "eval") && entry.value("script", "").find(fragment) != std::string::npos;
}

// The page is the user's once it has brought back the work of its last session.
inline void wait_ready(Host& host) {
    host.wait_for([](const json& e) { return reports_restoring(e, false); },
                  "a state report with restoring false");
}

// The window title the host set last, or the one the window was made with.
inline std::string last_title(const std::vector<json>& log) {
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (is(*it, "title")) return it->value("text", "");
        if (is(*it, "window")) return it->value("title", "");
    }
    return {};
}

inline void wait_title(Host& host, const std::string& title) {
    host.wait_until([&](const std::vector<json>& log) { return last_title(log) == title; },
                    "the title \"" + title + "\"");
}

// Adds a box the way a keyboard user does: Tab past the toolbar's Open… and Save buttons to
// Add Box and press it with the space bar. Only the first box of a fresh page is added this way,
// while nothing else holds the page's focus. Waits until the host shows the document as edited
// under `edited_title`.
inline void add_first_box(Host& host, const std::string& edited_title) {
    host.keys({"Tab", "Tab", "Tab", "space"});
    wait_title(host, edited_title);
}

// The texts the page handed over for saving, oldest first.
inline std::vector<std::string> saved_texts(const std::vector<json>& log) {
    std::vector<std::string> out;
    for (const json& e : log) {
        json m = message_of(e);
        if (!m.is_object() || m.value("kind", "") != "hostReply") continue;
        const json v = m.value("v", json(nullptr));
        if (v.is_object() && v.contains("text") && v["text"].is_string())
            out.push_back(v["text"].get<std::string>());
    }
    return out;
}

// The newest text the page handed over for saving; fails the test when there is none.
inline std::string last_saved_text(const std::vector<json>& log) {
    auto texts = saved_texts(log);
    if (texts.empty()) {
        ADD_FAILURE() << "the page handed over no text to save";
        return {};
    }
    return texts.back();
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// "recent.json" in the test host's data folder ($XDG_CONFIG_HOME/Quenvale).
inline json recent_list(const Host& host) {
    json parsed =
        json::parse(read_file(host.dir() / "config" / "Quenvale" / "recent.json"), nullptr, false);
    return parsed.is_discarded() ? json(nullptr) : parsed;
}

// The recent list becomes the one expected. An opened file joins it when the page takes the
// file, which may come just after the title shows the file's name.
inline void expect_recent(Host& host, const json& expected) {
    host.wait_until([&](const std::vector<json>&) { return recent_list(host) == expected; },
                    "the recent list " + expected.dump());
}

// What the page shows above and below the scene: a script added to the sample page reports the
// banner's text (empty while it is hidden) and the status line's, as a "shown" report at every
// change. Give it to a Host as its `prepare`.
inline void add_shown_probe(const fs::path& dir) {
    write_file(dir / "app" / "shownprobe.js", R"JS('use strict';
window.addEventListener('DOMContentLoaded', () => {
  const $ = (id) => document.getElementById(id);
  let last = '';
  const report = () => {
    const shown = { banner: $('message').hidden ? '' : $('message-text').textContent,
                    status: $('status').textContent };
    if (JSON.stringify(shown) === last) return;
    last = JSON.stringify(shown);
    window.ipc.postMessage(JSON.stringify(Object.assign({ kind: 'report', probe: 'shown' }, shown)));
  };
  new MutationObserver(report).observe(document.body,
    { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['hidden'] });
  report();
});
)JS");
    const fs::path page = dir / "app" / "quenvale3d.html";
    std::string html = read_file(page);
    const auto head = html.find("<head>");
    ASSERT_NE(head, std::string::npos);
    html.insert(head + 6, "\n  <script src=\"shownprobe.js\"></script>");
    write_file(page, html);
}

// The newest "shown" report of the probe above; null before the first.
inline json last_shown(const std::vector<json>& log) {
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        const json m = message_of(*it);
        if (m.is_object() && m.value("kind", "") == "report" && m.value("probe", "") == "shown")
            return m;
    }
    return nullptr;
}

// Waits until the page shows what `expected` holds: its banner and its status line, where given.
inline json wait_shown(Host& host, const std::function<bool(const json&)>& expected,
                       const std::string& what) {
    host.wait_until(
        [&](const std::vector<json>& log) {
            const json shown = last_shown(log);
            return shown.is_object() && expected(shown);
        },
        what);
    return last_shown(host.entries());
}

inline bool contains(const json& shown, const char* field, const std::string& fragment) {
    return shown.value(field, "").find(fragment) != std::string::npos;
}

} // namespace e2e::sample
