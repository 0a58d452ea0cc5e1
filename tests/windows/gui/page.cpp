/*
 * Plays the page's half of the bridge: a script given to the wrapped view is parsed, recorded and,
 * when it carries a call number, answered from the Document in memory. Answers and state reports
 * are queued as JSON text under one mutex, and a message posted to a message-only window has that
 * window's thread pass them to the host's on_message. wrap() comes before any delivery, since it
 * stores the configuration and makes the window. The engine log and file drops go to the same
 * window by a sent message, so their caller waits for the result.
 */
#include "page.h"

#include <gtest/gtest.h>

namespace page {

namespace {

// Posted, with nothing attached; the two below are sent, because their LPARAM points at an object
// on the sender's side that must outlive the handling.
constexpr UINT deliver_message = WM_APP + 7;
constexpr UINT log_message = WM_APP + 8;
constexpr UINT drop_message = WM_APP + 9;
constexpr const wchar_t* mailbox_class = L"QuenvalePageDouble";

// The parts of a script that App::js writes: its call number in front, then the host's own body
// wrapped in an async function, then the body's arguments.
constexpr std::string_view id_mark = "window.__quenvaleHostReply(";
constexpr std::string_view call_start = ", (async (args) => { ";
constexpr std::string_view body_end = "\n})(";
constexpr std::string_view script_end = "))";

// Splits a script by its literal wrapper. With call number 12, body "return
// quenvaleHost.run(args)" and arguments "Reset" in JSON quotes, it gives call 12, that body and a
// JSON string. Text of another shape comes back whole in `text` with `call` unset, so it is
// recorded but not answered.
Script parse(const std::string& text, std::optional<std::uint64_t>& call) {
    Script script;
    script.text = text;
    if (text.starts_with("window.__quenvaleNativeReply(")) {
        script.reply = true;
        return script;
    }
    if (!text.starts_with(id_mark) || !text.ends_with(script_end)) return script;
    std::size_t digits_end = id_mark.size();
    while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9')
        ++digits_end;
    // No digits at all is refused here, as std::stoull below would throw on an empty string.
    if (digits_end == id_mark.size() ||
        text.compare(digits_end, call_start.size(), call_start) != 0)
        return script;
    const auto body_at = digits_end + call_start.size();
    const auto body_stop = text.find(body_end, body_at);
    if (body_stop == std::string::npos) return script;
    script.body = text.substr(body_at, body_stop - body_at);
    const auto args_at = body_stop + body_end.size();
    // Guards the unsigned subtraction below against wrapping. Empty or malformed arguments get
    // past it and become a discarded JSON value, since parsing is told not to throw.
    if (args_at > text.size() - script_end.size()) return script;
    script.args = json::parse(text.substr(args_at, text.size() - script_end.size() - args_at),
                              nullptr, false);
    call = std::stoull(text.substr(id_mark.size(), digits_end - id_mark.size()));
    return script;
}

} // namespace

class PageView final : public platform::WebView {
  public:
    PageView(std::unique_ptr<platform::WebView> real, Page& page)
        : real_(std::move(real)), page_(page) {}

    // The script stops here and never reaches the real view. True is returned even for one that
    // parse() did not recognise.
    bool eval(const std::string& text) override {
        std::optional<std::uint64_t> call;
        Script script = parse(text, call);
        {
            std::lock_guard lock(page_.mutex_);
            page_.scripts_.push_back(script);
            // answer_locked() runs before queue() is entered, so a state report it queues itself,
            // as for markSaved, reaches the host ahead of this reply.
            if (call)
                page_.queue({{"kind", "hostReply"},
                             {"id", *call},
                             {"ok", true},
                             {"v", page_.answer_locked(script)}});
        }
        ::PostMessageW(page_.mailbox_, deliver_message, 0, 0);
        return true;
    }

    // The page double answers every conversation it is asked, so none ends unanswered.
    bool ask(const std::string& text, std::uint64_t) override { return eval(text); }

    // Replies are kept as the scripts they stand for; the page double reads scripts only.
    bool reply(std::string_view id, bool ok, std::string value) override {
        return eval(platform::reply_script(id, ok, value));
    }

    void set_background(platform::Rgba colour) override { real_->set_background(colour); }

  private:
    std::unique_ptr<platform::WebView> real_;
    // Borrowed: the Page must outlive this view.
    Page& page_;
};

// The caller holds mutex_, which is not recursive, so this must not lock it; the same goes for
// answer_locked() and queue().
json Page::state_locked() const {
    return {{"enabled", document_.enabled},
            {"checked", document_.checked},
            {"appearance", document_.appearance},
            {"appearancePref", document_.appearance_pref.empty() ? document_.appearance
                                                                  : document_.appearance_pref},
            {"identity",
             {{"serial", document_.serial},
              {"load", document_.load},
              {"restoring", false},
              {"suggested", document_.suggested},
              {"edited", document_.edited}}}};
}

// Chooses the answer by a fragment of the body, first match first. A script with no match, such as
// one running a menu command, gets null, so its call still ends.
json Page::answer_locked(const Script& script) {
    const std::string& body = script.body;
    if (body.find("quenvaleHost.menuModel()") != std::string::npos)
        return {{"model", document_.model}, {"state", state_locked()}};
    if (body.find("quenvaleHost.identity()") != std::string::npos) return document_.edited;
    if (body.find("quenvaleHost.saveText()") != std::string::npos)
        return {{"text", document_.text}, {"serial", document_.serial}, {"load", document_.load}};
    if (body.find("quenvaleHost.markSaved(") != std::string::npos) {
        // The page takes the save and reports its document unedited right after.
        document_.edited = false;
        queue({{"kind", "call"}, {"id", next_call_++}, {"op", "state"}, {"arg", state_locked()}});
        return true;
    }
    if (body.find("quenvaleHost.openFile(") != std::string::npos) {
        // The page takes the offered file as a new document and names the offer's tag in its
        // next report, as the real page does once it has read the file.
        document_.serial += 1;
        // The file itself is not read: text, model and suggested name stay as they were, and
        // serial alone tells the documents apart, going from 1 to 2 on a first open.
        document_.edited = false;
        json state = state_locked();
        // The tag goes into this one report and not into document_, so later reports carry none.
        // value() needs the arguments to be an object and gives an empty tag when "t" is absent.
        state["identity"]["tag"] = script.args.value("t", "");
        queue({{"kind", "call"}, {"id", next_call_++}, {"op", "state"}, {"arg", state}});
        return "opened";
    }
    return nullptr;
}

// Turns the message into text at once, so later changes to the document do not alter it. It wakes
// nobody: the caller posts deliver_message after releasing the lock.
void Page::queue(json message) {
    outbox_.push_back(message.dump());
}

// `change` runs with mutex_ held, so it must not call back into this Page. A report is queued even
// when it changes nothing, which wrap() uses for the boot report.
void Page::edit(const std::function<void(Document&)>& change) {
    {
        std::lock_guard lock(mutex_);
        change(document_);
        queue({{"kind", "call"}, {"id", next_call_++}, {"op", "state"}, {"arg", state_locked()}});
    }
    ::PostMessageW(mailbox_, deliver_message, 0, 0);
}

std::string Page::engine_log() const {
    std::string text;
    // SendMessageW returns once the window's thread has filled `text`, so a pointer to a local is
    // enough. Without a window or the engine's export the test fails and the log is empty.
    if (!mailbox_ || !::SendMessageW(mailbox_, log_message, 0, reinterpret_cast<LPARAM>(&text)))
        ADD_FAILURE() << "the stand-in engine is not the view's engine";
    return text;
}

bool Page::drop(const std::vector<std::wstring>& paths) {
    if (!mailbox_) return false;
    return ::SendMessageW(mailbox_, drop_message, 0, reinterpret_cast<LPARAM>(&paths)) != 0;
}

std::vector<Script> Page::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

bool Page::ran(const std::string& fragment) const {
    std::lock_guard lock(mutex_);
    for (const Script& s : scripts_)
        if (s.body.find(fragment) != std::string::npos) return true;
    return false;
}

// The queue is emptied under the lock, but on_message runs outside it, because the host may
// evaluate another script from there and eval() takes the same mutex. If two messages were queued
// before the first wake-up, that one delivers both and the second finds nothing.
void Page::deliver() {
    std::deque<std::string> messages;
    {
        std::lock_guard lock(mutex_);
        messages.swap(outbox_);
    }
    // The reply's own frame: the page at the start address, as the engine would name it.
    for (std::string& text : messages)
        config_.on_message(std::move(text), config_.start_url);
}

// Call this on the UI thread: the window belongs to the thread that creates it, and messages are
// handled there.
std::unique_ptr<platform::WebView> Page::wrap(std::unique_ptr<platform::WebView> real,
                                              platform::WebViewConfig config) {
    config_ = std::move(config);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = mailbox_class;
    type.lpfnWndProc = [](HWND window, UINT message, WPARAM w, LPARAM l) noexcept -> LRESULT {
        if (message == deliver_message) {
            if (auto* self = reinterpret_cast<Page*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
                self->deliver();
            return 0;
        }
        if (message == log_message) {
            // The stand-in engine's own export, from the loader the real view loaded.
            using Log = const char* (*)();
            // Finds the loader only if it is already loaded, and takes no reference to it.
            HMODULE engine = ::GetModuleHandleW(L"WebView2Loader.dll");
            auto log = engine ? reinterpret_cast<Log>(reinterpret_cast<void*>(
                                    ::GetProcAddress(engine, "standin_log")))
                              : nullptr;
            *reinterpret_cast<std::string*>(l) = log ? log() : "";
            return log ? 1 : 0;
        }
        if (message == drop_message) {
            // The drop script's message with the files beside it, posted from the page's
            // document by the stand-in engine under the real view, on the UI thread as the
            // engine's messages come.
            using Drop = void (*)(const wchar_t*, const wchar_t*, const wchar_t* const*,
                                  std::size_t);
            HMODULE engine = ::GetModuleHandleW(L"WebView2Loader.dll");
            auto drop = engine ? reinterpret_cast<Drop>(reinterpret_cast<void*>(
                                     ::GetProcAddress(engine, "standin_message_with_files")))
                               : nullptr;
            auto* self = reinterpret_cast<Page*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (!drop || !self) return 0;
            const auto& paths = *reinterpret_cast<const std::vector<std::wstring>*>(l);
            std::vector<const wchar_t*> files;
            for (const std::wstring& path : paths)
                files.push_back(path.c_str());
            // Widens char by char, which suits an ASCII address.
            const std::wstring source(self->config_.start_url.begin(),
                                      self->config_.start_url.end());
            drop(source.c_str(), L"quenvale:drop", files.data(), files.size());
            return 1;
        }
        return ::DefWindowProcW(window, message, w, l);
    };
    ::RegisterClassExW(&type);
    // A later Page in the same process finds the class already registered. The earlier
    // registration serves it too, since the procedure captures nothing and finds its Page through
    // the window's user data.
    mailbox_ = ::CreateWindowExW(0, mailbox_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(mailbox_, GWLP_USERDATA, LONG_PTR(this));
    // The page boots: its first state report.
    edit([](Document&) {});
    return std::make_unique<PageView>(std::move(real), *this);
}

Result<std::unique_ptr<platform::WebView>> Backend::make_webview(platform::Window& window,
                                                                 platform::WebViewConfig config) {
    // The real view gets a copy of the configuration, as wrap() still needs it below; a failure is
    // handed back unwrapped.
    auto real = real_.make_webview(window, config);
    if (!real) return real;
    return page_.wrap(std::move(*real), std::move(config));
}

} // namespace page
