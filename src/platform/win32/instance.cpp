// One copy of the program per user and session. The first copy publishes, in a file mapping named
// in the session's own namespace, the message-only window that takes later starts' command lines;
// a later start finds the mapping by name, hands its command line to that window and ends.
// Naming an object, unlike searching windows by title, finds the copy however far its start-up
// has got, and finds nothing of another program's that happens to share a title.

#include "parts.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <utility>

namespace platform::win32 {

namespace {

constexpr const wchar_t* receiver_class = L"QuenvaleInstance";
// Marks a WM_COPYDATA as a command line in our layout: the sender's folder, then each argument,
// each in UTF-8 and ended by a zero byte.
constexpr ULONG_PTR command_line_data = 0x51564331; // "QVC1"
// More than any command line can hold (32,767 UTF-16 units, at most three bytes each in UTF-8,
// plus the folder): anything larger is not ours.
constexpr DWORD largest_command_line = 256 * 1024;
// How long a later start waits for the running copy to take its command line. A copy that is busy
// starting (making its view) or showing a dialog still dispatches sent messages; one that takes
// longer is hung, and the later start then opens a window of its own.
constexpr UINT hand_over_timeout_ms = 10'000;

// The string form of the user this process runs as ("S-1-5-21-…"), or of the user another
// process runs as; empty when it cannot be read.
std::wstring user_of(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    std::wstring sid;
    DWORD size = 0;
    // Asked once for the size: the call fails with ERROR_INSUFFICIENT_BUFFER by design.
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    wchar_t* text = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = text;
        (void)::LocalFree(text); // returns the memory on failure, which nothing can act on
    }
    (void)::CloseHandle(token); // opened to query only: closing it loses nothing
    return sid;
}

// The user who owns a named object, as the string form of a SID; empty when it cannot be read.
std::wstring owner_of(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    std::wstring sid;
    wchar_t* text = nullptr;
    if (owner && ::ConvertSidToStringSidW(owner, &text)) {
        sid = text;
        (void)::LocalFree(text); // returns the memory on failure, which nothing can act on
    }
    (void)::LocalFree(descriptor);
    return sid;
}

// Owned by the user and open to that user alone: no other user can take, fill or wait out the
// objects that find this user's running copy.
class UserOnly {
  public:
    explicit UserOnly(const std::wstring& user) {
        const std::wstring text = L"O:" + user + L"D:P(A;;GA;;;" + user + L")";
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                   &descriptor_, nullptr))
            attributes_.lpSecurityDescriptor = descriptor_;
    }
    ~UserOnly() {
        if (descriptor_) (void)::LocalFree(descriptor_);
    }
    UserOnly(const UserOnly&) = delete;
    UserOnly& operator=(const UserOnly&) = delete;
    // None when the descriptor could not be made: then nothing is created under a name.
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

std::string current_folder() {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring folder(size, L'\0');
    const DWORD n = ::GetCurrentDirectoryW(size, folder.data());
    if (n == 0 || n >= size) return {};
    folder.resize(n);
    return narrow(folder);
}

std::string pack(const std::string& folder, const std::vector<std::string>& args) {
    std::string bytes = folder;
    bytes.push_back('\0');
    for (const std::string& arg : args) {
        // An argument cannot hold a zero byte; one that did would be cut where it stands.
        bytes.append(arg.c_str());
        bytes.push_back('\0');
    }
    return bytes;
}

// The folder and the arguments, or none when the bytes are not in the layout above.
std::optional<events::CommandLine> unpack(const COPYDATASTRUCT& data) {
    if (data.dwData != command_line_data || data.cbData == 0 ||
        data.cbData > largest_command_line || !data.lpData)
        return std::nullopt;
    const std::string_view bytes(static_cast<const char*>(data.lpData), data.cbData);
    if (bytes.back() != '\0') return std::nullopt;
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\0', at);
        parts.emplace_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    events::CommandLine line;
    line.folder = fs::path(wide(parts.front()));
    line.args.assign(std::make_move_iterator(parts.begin() + 1),
                     std::make_move_iterator(parts.end()));
    return line;
}

// The main window to the front, as the user asked for the program again. A later start allowed
// this process to take the foreground; without that Windows only flashes the taskbar button.
void come_forward() {
    HWND window = main_window();
    if (!window) return; // still starting: the window shows in front when it is made
    if (::IsIconic(window)) (void)::ShowWindow(window, SW_RESTORE);
    // Refused while another program holds the foreground lock; the taskbar button then flashes.
    (void)::SetForegroundWindow(window);
}

bool register_receiver_class(WNDPROC procedure) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = receiver_class;
    return ::RegisterClassExW(&type) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Holds a named mutex of the user's for the life of this object; owns nothing when it could not
// be taken, or when the mutex of that name is another user's (made to stall this user's starts).
class Held {
  public:
    Held(const std::wstring& name, const std::wstring& user) {
        UserOnly security(user);
        if (!security.attributes()) return;
        mutex_ = ::CreateMutexW(security.attributes(), FALSE, name.c_str());
        if (!mutex_) return;
        if (::GetLastError() == ERROR_ALREADY_EXISTS && owner_of(mutex_) != user) return;
        const DWORD waited = ::WaitForSingleObject(mutex_, hand_over_timeout_ms);
        // An abandoned mutex is owned all the same: the copy that held it ended mid-start.
        owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~Held() {
        if (owned_) (void)::ReleaseMutex(mutex_); // owned by this thread: cannot fail
        if (mutex_) (void)::CloseHandle(mutex_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool owned() const { return owned_; }

  private:
    HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

} // namespace

bool Instance::sent_by(HWND sender, const std::wstring& user) {
    DWORD id = 0;
    if (user.empty() || !sender || !::GetWindowThreadProcessId(sender, &id) || id == 0)
        return false;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process) return false;
    const bool same = user_of(process) == user;
    (void)::CloseHandle(process); // opened to query only: closing it loses nothing
    return same;
}

std::wstring Instance::object_name(std::wstring_view user, std::wstring_view what) {
    // "Local\" is the namespace of the caller's session; the user's SID keeps apart the users
    // who run programs in one session (Run as another user).
    std::wstring name = L"Local\\Quenvale.";
    name.append(what).append(L".").append(user);
    return name;
}

Instance::Instance(std::shared_ptr<QueuedLoop> loop) : loop_(std::move(loop)) {}

Instance::~Instance() {
    if (receiver_) {
        ::SetWindowLongPtrW(receiver_, GWLP_USERDATA, 0);
        (void)::DestroyWindow(receiver_); // the process is ending; nothing can act on a failure
    }
    if (published_) (void)::CloseHandle(published_);
}

bool Instance::hand_over(const std::vector<std::string>& args) {
    user_ = user_of(::GetCurrentProcess());
    const std::wstring& user = user_;
    // Without the user's identity no name can be made that is this user's alone.
    if (user.empty()) return false;
    // The check and the publication are one step for all copies: two started at once never both
    // publish, and the later one never reads the mapping before the first has filled it.
    Held held(object_name(user, L"Start"), user);
    if (!held.owned()) return false;

    const std::wstring name = object_name(user, L"Window");
    if (HANDLE found = ::OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, name.c_str())) {
        // Another user's mapping under this user's name names a window of theirs: it is never
        // handed a document, and this copy runs on its own.
        if (owner_of(found) != user) {
            (void)::CloseHandle(found);
            return false;
        }
        HWND receiver = nullptr;
        if (const void* view = ::MapViewOfFile(found, FILE_MAP_READ, 0, 0, sizeof(std::uint64_t))) {
            std::uint64_t handle = 0;
            std::memcpy(&handle, view, sizeof handle);
            receiver = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
            (void)::UnmapViewOfFile(view); // a read-only view: nothing is lost
        }
        (void)::CloseHandle(found);
        // The copy that published it may be ending, its window gone already: this start then
        // runs on its own, and the next start after it finds the new copy.
        return receiver && send(receiver, user, args);
    }
    publish(name);
    return false;
}

bool Instance::send(HWND receiver, const std::wstring& user, const std::vector<std::string>& args) {
    wchar_t kind[32] = {};
    if (!::IsWindow(receiver) || !::GetClassNameW(receiver, kind, 32) ||
        std::wcscmp(kind, receiver_class) != 0 || !sent_by(receiver, user))
        return false;
    DWORD owner = 0;
    (void)::GetWindowThreadProcessId(receiver, &owner);
    // The running copy may bring its window to the front; no other process is allowed to.
    // Refused while another program holds the foreground lock, which leaves the hand-over as it is.
    (void)::AllowSetForegroundWindow(owner);

    std::string bytes = pack(current_folder(), args);
    if (bytes.size() > largest_command_line) return false;
    // The message names its sender's window, by which the running copy knows who sends it.
    HWND sender = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (!sender) return false;
    COPYDATASTRUCT data{command_line_data, static_cast<DWORD>(bytes.size()), bytes.data()};
    DWORD_PTR taken = FALSE;
    const LRESULT sent = ::SendMessageTimeoutW(
        receiver, WM_COPYDATA, reinterpret_cast<WPARAM>(sender), reinterpret_cast<LPARAM>(&data),
        SMTO_ABORTIFHUNG | SMTO_BLOCK | SMTO_ERRORONEXIT, hand_over_timeout_ms, &taken);
    (void)::DestroyWindow(sender); // this thread's own window: nothing can act on a failure
    return sent != 0 && taken == TRUE;
}

void Instance::publish(const std::wstring& name) {
    if (!register_receiver_class(&Instance::procedure)) return;
    receiver_ = ::CreateWindowExW(0, receiver_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (!receiver_) return;
    ::SetWindowLongPtrW(receiver_, GWLP_USERDATA, LONG_PTR(this));
    // The mapping lives as long as this copy holds it; the system closes it when the process
    // ends however it ends, so a copy that crashed leaves nothing that stops the next start.
    UserOnly security(user_);
    if (!security.attributes()) return;
    published_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, security.attributes(), PAGE_READWRITE,
                                      0, sizeof(std::uint64_t), name.c_str());
    if (!published_) return; // later starts then open windows of their own
    // There already, yet not this user's to open: another user's, which is left as it is.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        (void)::CloseHandle(published_);
        published_ = nullptr;
        return;
    }
    if (void* view = ::MapViewOfFile(published_, FILE_MAP_WRITE, 0, 0, sizeof(std::uint64_t))) {
        const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(receiver_));
        std::memcpy(view, &handle, sizeof handle);
        (void)::UnmapViewOfFile(view); // the bytes stay in the mapping
    }
}

LRESULT CALLBACK Instance::procedure(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) noexcept {
    auto* self = reinterpret_cast<Instance*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message != WM_COPYDATA || !self) return ::DefWindowProcW(window, message, wparam, lparam);
    auto line = unpack(*reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    // Only a process of this copy's own user may have it open a document: the message names its
    // sender's window, whose process must run as the same user.
    if (!line || !sent_by(reinterpret_cast<HWND>(wparam), self->user_)) return FALSE;
    come_forward();
    // A copy still starting takes the command line all the same: the loop keeps it until App
    // runs, and App keeps the document until the page can open it.
    self->loop_->post(std::move(*line));
    return TRUE;
}

} // namespace platform::win32
