#pragma once
// The platform seam: everything the core asks of the operating system, the window toolkit and the
// web engine. The core calls these interfaces only; the build picks one backend (gtk or win32),
// and the tests use fakes (tests/support).

#include "../events.h"
#include "../result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

enum class Theme { light, dark };

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// Posts user events into the loop from any thread. Posting never blocks; a post made after the
// loop has ended is dropped.
class Proxy {
  public:
    virtual ~Proxy() = default;
    virtual void post(UserEvent event) = 0;
    // The UI thread, from an engine or toolkit callback: the event is handled before this returns
    // when the loop runs and is handling nothing else, after every event posted before it;
    // otherwise it waits as a posted one does. A loop that cannot tell posts it.
    virtual void deliver(UserEvent event) { post(std::move(event)); }
    // The UI thread: posts the event once `delay` has passed.
    virtual void post_after(std::chrono::milliseconds delay, UserEvent event) = 0;
};

// What the loop handler sets after each event: wait for the next one, or end with a status.
struct Control {
    bool exit = false;
    int status = 0;
    void wait() { exit = false; }
    void exit_with(int code) { exit = true, status = code; }
};

// ---------------------------------------------------------------------------------------------
// Menus: the core builds the whole bar as a plain tree; a backend realises it and keeps handles.

struct MenuNode {
    enum class Kind { submenu, plain, check, separator };
    Kind kind = Kind::plain;
    std::string label; // with "&" mnemonics; "&&" is a literal ampersand
    std::string id;    // registered items only ("m1", …); empty for the others
    std::string accel; // "Ctrl+Shift+S", "F1", "Delete", or empty
    bool enabled = true;
    bool checked = false;
    std::vector<MenuNode> children; // submenus (and the bar itself) only
};

class MenuBar {
  public:
    virtual ~MenuBar() = default;
    virtual void attach(Theme theme) = 0;
    virtual void detach() = 0;
    virtual void set_theme(Theme theme) = 0;
    // Items are addressed by the id they were built with.
    virtual void set_enabled(const std::string& id, bool enabled) = 0;
    virtual void set_checked(const std::string& id, bool checked) = 0;
};

// ---------------------------------------------------------------------------------------------

class Window {
  public:
    virtual ~Window() = default;
    virtual void set_title(const std::string& utf8) = 0;
    virtual void set_theme(Theme theme) = 0;
    // A bar for this window, from the tree's children (the submenus, in order).
    virtual std::unique_ptr<MenuBar> make_menu_bar(const MenuNode& bar) = 0;
};

// One request on the app protocol and its answer.
struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Set, with `body` empty, when the answer was asked for with the file named rather than read:
    // the body is this file's bytes, which the backend reads into the buffer its engine takes.
    std::optional<fs::path> body_file;
};

struct WebViewConfig {
    fs::path data_dir;
    Rgba background;
    // Injected into the main frame of every document before the page's own scripts run.
    std::string init_script;
    std::string start_url;
    // The app protocol: the whole request address in, the response out, answered at once.
    std::function<Response(const std::string& url)> protocol;
    // The same answers with a served file named in `body_file` instead of read into `body`, for a
    // backend that reads files straight into its engine's buffers; a backend may ignore it. A
    // named file the backend cannot read is asked for again through `protocol`, whose answer
    // says why it cannot be served.
    std::function<Response(const std::string& url)> protocol_by_file;
    // A message the page posted, with the address of the frame that posted it. Called on the UI
    // thread; the text may be the engine's own buffer, kept alive by the SharedText.
    std::function<void(SharedText text, const std::string& frame_url)> on_message;
    // Whether a navigation to this address may go ahead (main frame and sub-frames).
    std::function<bool(const std::string& url)> allow_navigation;
    // A download starts: the proposed destination in, the destination to use out (none cancels).
    std::function<std::optional<fs::path>(const std::string& url, const fs::path& proposed)>
        on_download_started;
    // A download ended: its final path when known, and whether it succeeded.
    std::function<void(const std::string& url, const std::optional<fs::path>& path, bool ok)>
        on_download_finished;
    // Whether a frame at this address may hand over files dropped on the page, for an engine whose
    // page takes drops; the backend then posts events::Dropped. A backend that takes drops before
    // the engine sees them never asks.
    std::function<bool(const std::string& url)> allow_dropped_files;
    // Whether a frame at this address may read the clipboard without a prompt.
    std::function<bool(const std::string& url)> allow_clipboard_read;
    // Whether a frame at this address may start several downloads in a row without a prompt.
    std::function<bool(const std::string& url)> allow_multiple_downloads;
    // The page will never answer this conversation (WebView::ask): its script failed or threw,
    // or the document had no bridge to take it. Called on the UI thread, from the engine's
    // completion of the script.
    std::function<void(std::uint64_t conversation)> on_unanswered;
    // The view refused a script because too much waited for its engine, and now has room again
    // (WebView::eval). Called on the UI thread, from the engine's completion of a script.
    std::function<void()> on_drained;
    // One of the engine's processes failed and the view recovered as it could (or not). Called on
    // the UI thread, after the engine's own handler has returned.
    std::function<void(const events::EngineFailed& failed)> on_engine_failed;
};

class WebView {
  public:
    virtual ~WebView() = default;
    // Starts evaluating a script in the main frame without waiting for its result. False when the
    // engine says at once that it cannot evaluate it, or when so many scripts already wait for the
    // engine that one more would let the backlog grow without bound; a view that refused for that
    // reason tells WebViewConfig::on_drained once it has room again (the script queue,
    // script_queue.h, keeps these bounds for every backend).
    virtual bool eval(const std::string& script) = 0;
    // Starts a conversation's script, as eval does. The script evaluates to true once the page
    // has taken the conversation (the bridge's answering function returns true); when it ends in
    // any other way (it threw, the document has no bridge, the engine failed to run it) the view
    // tells WebViewConfig::on_unanswered with the number, so the conversation ends.
    virtual bool ask(const std::string& script, std::uint64_t conversation) = 0;
    // Answers one of the page's calls: `id` and `value` are JSON texts, handed to the page's reply
    // function in the form that engine takes fastest. False, and the same bounds, as for eval.
    virtual bool reply(std::string_view id, bool ok, std::string value) = 0;
    virtual void set_background(Rgba colour) = 0;
};

// How the bridge begins every call it posts, the call's number following, and that number read
// from a message: for a backend that refuses a call before the core sees it and must still
// answer it. Empty for any other message.
inline constexpr std::string_view call_opening = R"({"kind":"call","id":)";
inline std::string_view call_id(std::string_view message) {
    if (!message.starts_with(call_opening)) return {};
    const std::string_view rest = message.substr(call_opening.size());
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos ||
        (rest[digits] != ',' && rest[digits] != '}'))
        return {};
    return rest.substr(0, digits);
}
// Whether a message is the page's answer to one of the host's conversations, as the bridge
// writes it (with its text after it, or all in one).
inline bool is_host_reply(std::string_view message) {
    return message.starts_with(R"({"kind":"hostReply","id":)") ||
           message.starts_with(R"({"kind":"hostText","id":)");
}

// The page's reply function, and an answer to one call written as the script that calls it, for
// an engine that can only evaluate scripts.
inline constexpr std::string_view reply_function = "__quenvaleNativeReply";
inline std::string reply_script(std::string_view id, bool ok, std::string_view value) {
    std::string script;
    script.reserve(reply_function.size() + id.size() + value.size() + 24);
    script.append("window.").append(reply_function).append("(").append(id);
    script.append(ok ? ", true, " : ", false, ").append(value).append(")");
    return script;
}
// The same answer with the value handed over as a string that JSON.parse reads, so that it means
// what the JSON says (a "__proto__" key is an ordinary member) and is never compiled as code.
std::string parsed_reply_script(std::string_view id, bool ok, std::string_view value);

// ---------------------------------------------------------------------------------------------

enum class Level { info, warning, error };

struct MessageBox {
    bool owned = true; // over the main window, or with no owner
    // The program's name, or the box's headline ("“Chair.quenvale” could not be opened"). Under
    // the program's name the text's first paragraph is the headline.
    std::string title;
    std::string text;
    Level level = Level::error;
    std::vector<std::string> buttons; // labels, first is the default
    // The button that backs out, doing nothing (Escape presses it where a platform has the key),
    // and the buttons that throw the user's work away: a platform may style those as such and
    // then never makes one its default.
    std::string cancel = {};
    std::vector<std::string> destructive = {};
};

struct FileFilter {
    std::string label;
    std::vector<std::string> extensions; // without dots
};

struct SaveDialog {
    bool owned = true;
    std::vector<FileFilter> filters;
    std::string proposed_name;
    // None: the platform's own choice (the user's documents folder on Linux).
    std::optional<fs::path> start_folder;
    // What is being saved ("Save Picture"); empty for the platform's own title.
    std::string title = {};
};

struct OpenDialog {
    bool owned = true;
    std::vector<FileFilter> filters;
    std::optional<fs::path> start_folder;
};

struct AboutBox {
    std::string name;        // "Quenvale"
    std::string version;     // the page's version
    std::string web_address; // the product's web address
};

// Modal native dialogs. While one is open, engine callbacks may run (they never touch App).
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // The label of the pressed button, or none when the box was closed without one.
    virtual std::optional<std::string> message(const MessageBox& box) = 0;
    virtual std::optional<fs::path> save_file(const SaveDialog& dialog) = 0;
    virtual std::optional<fs::path> open_file(const OpenDialog& dialog) = 0;
    // The About box, modal over the main window. Its plain form is an information box with one
    // OK button; a desktop that has an about dialog of its own shows that instead.
    virtual void about(const AboutBox& box) {
        // An information box with one button: which way it was closed does not matter.
        (void)message({.owned = true,
                       .title = "About " + box.name,
                       .text = box.name + " " + box.version + "\n\n" + box.web_address,
                       .level = Level::info,
                       .buttons = {"OK"}});
    }
};

// ---------------------------------------------------------------------------------------------

struct WindowSpec {
    std::string title;
    int width = 0, height = 0; // logical pixels
    Theme theme = Theme::dark;
};

// The toolkit and the engine: what start-up builds the program from.
class Backend {
  public:
    virtual ~Backend() = default;
    // Why the program cannot run here at all, before the engine is even asked (no display to
    // show a window on); none when it can.
    virtual std::optional<std::string> cannot_start() { return std::nullopt; }
    // Whether the web engine can be used on this machine at all.
    virtual bool engine_present() = 0;
    // When a copy of the program already runs for this user, hands it this command line (it
    // opens the document there and comes to the front) and answers true: this copy then ends.
    // False when this copy is the first, or when no other copy can be reached.
    virtual bool hand_over(const std::vector<std::string>& args) {
        (void)args;
        return false;
    }
    virtual Dialogs& dialogs() = 0;
    // Creates the event loop (once) and gives its proxy.
    virtual std::shared_ptr<Proxy> make_loop() = 0;
    // The window, or why it cannot be created.
    virtual Result<std::unique_ptr<Window>> make_window(const WindowSpec& spec) = 0;
    // The web view filling the window, or the engine's error text. Main-frame document starts are
    // posted through `on_page_reset` (called on the UI thread).
    virtual Result<std::unique_ptr<WebView>> make_webview(Window& window, WebViewConfig config) = 0;
    // The one process-wide callback for a chosen menu item.
    virtual void on_menu_chosen(std::function<void(const std::string& id)> callback) = 0;
    // Runs the loop until the handler asks to exit; returns that status.
    virtual int run(std::function<void(const LoopEvent&, Control&)> handler) = 0;
};

// ---------------------------------------------------------------------------------------------
// System services. The program's entry puts the build's native implementation in place
// (platform/native.h); tests may put their own in place for a while to fake a clock, the
// environment or a process start. Both go through ScopedSystem.

class Library {
  public:
    virtual ~Library() = default;
    virtual void* symbol(const char* name) = 0; // null when missing
};

class System {
  public:
    virtual ~System() = default;
    virtual std::optional<std::string> env(const std::string& name) = 0;
    virtual fs::path temp_dir() = 0;
    virtual std::optional<fs::path> program_path() = 0;
    // The user's settings folder (APPDATA on Windows, XDG_CONFIG_HOME or ~/.config here) and the
    // user's local data folder (LOCALAPPDATA; XDG_DATA_HOME or ~/.local/share); none when unknown.
    virtual std::optional<fs::path> config_home() = 0;
    virtual std::optional<fs::path> data_home() = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual std::chrono::system_clock::time_point utc_now() = 0;
    virtual int process_id() = 0;
    // Cryptographic random bytes; false when the source fails.
    virtual bool random_bytes(std::span<std::uint8_t> out) = 0;
    // Resolves a path to its absolute, final form.
    virtual std::optional<fs::path> canonical(const fs::path& path) = 0;
    // The last-write time at the file system's full resolution, following links; none when the
    // file's metadata cannot be read. The standard library's answer unless a system knows better
    // (on Windows it keeps whole seconds only).
    virtual std::optional<fs::file_time_type> last_write_time(const fs::path& path);
    // What kind of file a path names, from its metadata alone (it is never opened), links
    // followed; not_found when it cannot be told. The standard library's answer unless a system
    // must name long paths its own way (Windows).
    virtual fs::file_status status(const fs::path& path);
    // Reads a file named from outside (a document handed to the program, a state file): only a
    // regular file, links followed, and opened so that nothing can wait or act on a device: a
    // named pipe, a socket or a device node is refused without waiting for a peer. At most
    // `most` bytes; 0 only opens the file, to learn whether it can be read. Error text
    // otherwise ("not a regular file" for a file of another kind).
    virtual Result<std::string> read_regular_file(const fs::path& path, std::size_t most) = 0;
    // Creates `temp`, writes bytes to it and flushes them to disk: the first half of a safe
    // replace. The file is created only where nothing exists: whatever is found under the name
    // is neither opened nor followed, and the call fails. Error text on failure (a temporary file
    // this call created is then removed).
    virtual Result<void> write_flushed(const fs::path& temp, std::string_view bytes) = 0;
    // Replaces `target` with `temp` in one step (also when no target exists), keeping the
    // replaced file's permissions, owner and other attributes; a target that may not be written
    // (read-only) is refused. Error text on failure; `temp` is then removed.
    virtual Result<void> replace(const fs::path& temp, const fs::path& target) = 0;
    // The whole safe replace: `bytes` written, flushed and put in `target`'s place in one step,
    // as the two calls above do, `temp` being the name the new file has on its way. A system
    // that can write a file without a name gives it `temp` only for the last step, so that a
    // process that dies meanwhile leaves nothing behind. The two calls above unless a system
    // knows better.
    virtual Result<void> write_replacing(const fs::path& temp, const fs::path& target,
                                         std::string_view bytes);
    // Removes `leftover`, a file named like one of the temporary files of a save of `document`,
    // when it is the program's own that a save killed before its end left behind: created by
    // this user, not in use by a save still under way, and with nothing else to tell it from
    // such a file. Anything else is left alone.
    virtual void remove_leftover(const fs::path& leftover, const fs::path& document) = 0;
    // Whether two names of entries in one folder name the same entry, as this system's file
    // systems compare names: byte for byte unless a system knows better (Windows ignores case,
    // by the system's own upper-case table). The texts are a path's bytes (UTF-8 on Windows).
    virtual bool same_name(std::string_view a, std::string_view b) { return a == b; }
    // Whether the desktop is set to a dark app theme.
    virtual bool system_is_dark() = 0;
    // Makes the process's native menus dark or light.
    virtual void set_menu_mode(bool dark) = 0;
    // The installed companion program, if any.
    virtual std::optional<fs::path> companion() = 0;
    // Starts a program with these arguments (no shell), without waiting. False when it failed.
    virtual bool start_process(const fs::path& program, const std::vector<std::string>& args) = 0;
    // Opens an address in the user's browser.
    virtual void open_url(const std::string& url) = 0;
    // Tells the desktop that the user opened or saved this document, for its own list of recent
    // files. Where the desktop keeps no such list the program's own recent list is all there is.
    virtual void note_recent_document(const fs::path& path) { (void)path; }
    virtual std::unique_ptr<Library> load_library(const fs::path& path) = 0;
};

// The system services in use: the ones most recently put in place. Asking before any are in
// place is a fault of the program's entry; it ends the program with a message saying so.
System& sys();

// Puts an implementation in place for the life of this object.
class ScopedSystem {
  public:
    explicit ScopedSystem(System& replacement);
    ~ScopedSystem();
    ScopedSystem(const ScopedSystem&) = delete;
    ScopedSystem& operator=(const ScopedSystem&) = delete;

  private:
    System* previous_;
};

} // namespace platform
