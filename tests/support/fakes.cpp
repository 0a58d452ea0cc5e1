/*
 * Test doubles for the host's platform interfaces, plus an app wired to them. Menu and dialog
 * calls are recorded and answered from memory, while the system double passes much of its work to
 * the native system unless a test has set an override. A test queues answers or sets overrides
 * first, drives the app with JSON messages shaped like the page's own, then reads back the
 * recorded dialogs, menu text and scripts. The helpers at the end compare scripts without
 * depending on their conversation number.
 */
#include "fakes.h"

#include "build_config.h"

#include <algorithm>

#include <atomic>
#include <sstream>
#include <unistd.h>

namespace fakes {

// ---------------------------------------------------------------------------------------------

MenuBar::~MenuBar() = default;

// The menu text is captured here, so later enabling or checking of items shows in render() but not
// in attached_as.
void MenuBar::attach(platform::Theme t) {
    attached = true;
    attached_as = render();
    theme = t;
    if (log_)
        log_->push_back(std::string("attach ") + (t == platform::Theme::light ? "light" : "dark"));
}
void MenuBar::detach() {
    attached = false;
    if (log_) log_->push_back("detach");
}
void MenuBar::set_theme(platform::Theme t) {
    theme = t;
    if (log_)
        log_->push_back(std::string("theme ") + (t == platform::Theme::light ? "light" : "dark"));
}

namespace {

// Depth first, so with duplicate ids the first in menu order wins. An empty id matches nothing,
// which keeps separators and other nodes without an id from being hit by accident.
platform::MenuNode* find(platform::MenuNode& node, const std::string& id) {
    if (!id.empty() && node.id == id) return &node;
    for (auto& child : node.children)
        if (auto* hit = find(child, id)) return hit;
    return nullptr;
}

// A checked, disabled item at depth 1 with label Grid, id grid and accelerator Ctrl+G gives "  [x]
// Grid <grid> Ctrl+G (disabled)". A submenu's line omits its id, and its children are indented two
// more spaces.
void render_node(const platform::MenuNode& node, int depth, std::ostringstream& out) {
    std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    using K = platform::MenuNode::Kind;
    switch (node.kind) {
    case K::separator:
        out << indent << "---\n";
        return;
    case K::submenu:
        out << indent << node.label << (node.enabled ? "" : " (disabled)") << "\n";
        for (auto& child : node.children)
            render_node(child, depth + 1, out);
        return;
    case K::plain:
    case K::check:
        out << indent;
        if (node.kind == K::check) out << (node.checked ? "[x] " : "[ ] ");
        out << node.label;
        if (!node.id.empty()) out << " <" << node.id << ">";
        if (!node.accel.empty()) out << " " << node.accel;
        if (!node.enabled) out << " (disabled)";
        out << "\n";
        return;
    }
}

} // namespace

// An unknown id is ignored silently, so a misspelt one shows only in the rendered text.
void MenuBar::set_enabled(const std::string& id, bool enabled) {
    if (auto* node = find(tree, id)) node->enabled = enabled;
}
void MenuBar::set_checked(const std::string& id, bool checked) {
    if (auto* node = find(tree, id)) node->checked = checked;
}

std::string MenuBar::render() const {
    std::ostringstream out;
    // The root is just a container: its own label is not printed, and the top menus start at depth
    // 0.
    for (auto& menu : tree.children)
        render_node(menu, 0, out);
    return out.str();
}

std::unique_ptr<platform::MenuBar> Window::make_menu_bar(const platform::MenuNode& tree) {
    auto made = std::make_unique<MenuBar>(tree, &menu_log);
    // Not an owner: the caller holds the menu bar, and this pointer dangles once the caller
    // destroys it. A later call redirects it to the newer bar.
    bar = made.get();
    return made;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> Dialogs::message(const platform::MessageBox& box) {
    // Recorded even when no answer is queued. Answers are used up in order, and an empty queue
    // gives nullopt rather than blocking.
    messages.push_back(box);
    if (message_answers.empty()) return std::nullopt;
    auto a = message_answers.front();
    message_answers.pop_front();
    return a;
}

std::optional<fs::path> Dialogs::save_file(const platform::SaveDialog& d) {
    saves.push_back(d);
    if (save_answers.empty()) return std::nullopt;
    auto a = save_answers.front();
    save_answers.pop_front();
    return a;
}

std::optional<fs::path> Dialogs::open_file(const platform::OpenDialog& d) {
    opens.push_back(d);
    if (open_answers.empty()) return std::nullopt;
    auto a = open_answers.front();
    open_answers.pop_front();
    return a;
}

// ---------------------------------------------------------------------------------------------

System::System() = default;

std::optional<std::string> System::env(const std::string& name) {
    if (auto it = env_overrides.find(name); it != env_overrides.end()) return it->second;
    return platform::native_system().env(name);
}
fs::path System::temp_dir() {
    return temp ? *temp : platform::native_system().temp_dir();
}
std::optional<fs::path> System::program_path() {
    return program ? program : platform::native_system().program_path();
}
bool System::random_bytes(std::span<std::uint8_t> out) {
    if (random_fill) {
        // One value repeated over the whole span, so names or tags drawn from it come out the same
        // on each call.
        std::fill(out.begin(), out.end(), *random_fill);
        return true;
    }
    return platform::native_system().random_bytes(out);
}
std::optional<fs::path> System::canonical(const fs::path& path) {
    return platform::native_system().canonical(path);
}
Result<void> System::write_flushed(const fs::path& temp, std::string_view bytes) {
    return platform::native_system().write_flushed(temp, bytes);
}
Result<void> System::replace(const fs::path& temp, const fs::path& target) {
    // The error stays set, so replacing keeps failing until the test clears it; the target is not
    // touched.
    if (replace_error) {
        std::error_code ec;
        fs::remove(temp, ec); // as the real step does when it fails
        return failure(*replace_error);
    }
    return platform::native_system().replace(temp, target);
}
bool System::start_process(const fs::path& program, const std::vector<std::string>& args) {
    // Nothing is launched; the request is only noted and reported as a success.
    started.push_back({program, args});
    return true;
}
std::unique_ptr<platform::Library> System::load_library(const fs::path& path) {
    return platform::native_system().load_library(path);
}

// ---------------------------------------------------------------------------------------------

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once, the counter separates folders within
    // one. Clearing first removes leftovers from an earlier process that had the same id.
    path_ = fs::temp_directory_path() /
            ("quenvale-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

// ---------------------------------------------------------------------------------------------

namespace {
fs::path prepared(const TempDir& dir, System& system) {
    system.config = dir.path() / "config";
    system.data = dir.path() / "data";
    system.temp = dir.path() / "tmp";
    // Only the temporary folder is created; config and data are just paths until something makes
    // them.
    fs::create_directories(*system.temp);
    return dir.path();
}
} // namespace

TestApp::TestApp(std::optional<fs::path> document)
    : app((prepared(dir, system), Ui{window, webview, dialogs}), proxy, shared, "1.2.3",
          documents::Docs::starting(std::move(document)), Look{}) {}

// Without n the reply goes to the latest conversation; pass n to answer an older one or to reply
// out of order.
void TestApp::answer(const json& value, std::optional<std::uint64_t> n) {
    json message = {{"kind", "hostReply"},
                    {"id", n.value_or(app.conversations.last())},
                    {"ok", true},
                    {"v", value}};
    app.page_message(message.dump());
}

void TestApp::fail(std::optional<std::uint64_t> n) {
    json message = {{"kind", "hostReply"},
                    {"id", n.value_or(app.conversations.last())},
                    {"ok", false},
                    {"v", "boom"}};
    app.page_message(message.dump());
}

void TestApp::call(const std::string& op, const json& arg, const json& id) {
    json message = {{"kind", "call"}, {"id", id}, {"op", op}, {"arg", arg}};
    app.page_message(message.dump());
}

void TestApp::state(const json& s) {
    call("state", s);
}

const std::string& TestApp::last_script() const {
    // Static because a reference is returned, which must outlive the call when no script has run.
    static const std::string none;
    return webview.scripts.empty() ? none : webview.scripts.back();
}

bool TestApp::ran(const std::string& fragment) const {
    for (auto& s : webview.scripts)
        if (s.find(fragment) != std::string::npos) return true;
    return false;
}

std::string page_blob() {
    return "blob:" + std::string(build::page_origin) + "/6d1f0c2e-8a47-4b53-9e0f-2c4a1b7d3e95";
}

// With the mark followed by "12, rest" this returns "rest". A script lacking the mark, or the
// comma and space after the digits, comes back unchanged.
std::string unnumbered(const std::string& script) {
    const std::string_view mark = Conversations::number_mark;
    if (!script.starts_with(mark)) return script;
    std::size_t at = mark.size();
    while (at < script.size() && script[at] >= '0' && script[at] <= '9')
        ++at;
    if (script.compare(at, 2, ", ") != 0) return script;
    return script.substr(at + 2);
}

// True whatever the conversation number and arguments are: only the wrapper and body before the
// arguments are compared, then the closing brackets.
bool asks_body(const std::string& script, const std::string& body) {
    if (!script.starts_with(Conversations::number_mark)) return false;
    // The wrapper around the body, up to where its arguments begin.
    const std::string whole = unnumbered(Conversations::script(0, body, nullptr));
    // Relies on null arguments being written last, as "null))"; cutting those six characters
    // leaves the part shared by all calls with this body.
    const std::string head = whole.substr(0, whole.size() - std::string_view("null))").size());
    return unnumbered(script).starts_with(head) && script.ends_with("))");
}

} // namespace fakes
