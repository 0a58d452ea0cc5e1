// The installer and the uninstaller as a person runs them, and over a running copy of the program,
// run under Wine by installer_test.sh in the prefix where the silent install has been checked:
//
//   installer_check --gtest_filter=Running.*      the installed program runs meanwhile
//   installer_check --gtest_filter=Interactive.*  the pages, the Runtime question, Run Quenvale
//   installer_check --gtest_filter=Uninstall.*    the question about the user's data
//
// The person is this program: it finds the installer's windows, reads them and presses their
// buttons. Every wait gives up after twenty seconds.
#include "installer_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace installer {
namespace {

using namespace std::chrono_literals;

const std::wstring webview2_client =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr DWORD refused_while_running = 2;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds within = 20s) {
    const auto give_up = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A program started with a command line, ended by force if it still runs when the test is done.
class Process {
  public:
    explicit Process(std::wstring line) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &info_) != FALSE;
        EXPECT_TRUE(started_) << GetLastError();
    }
    ~Process() {
        if (!started_) return;
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(info_.hProcess, 99);
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    DWORD id() const { return info_.dwProcessId; }
    // The exit code once the program has ended; none when it still runs after `within`.
    std::optional<DWORD> status(std::chrono::milliseconds within = 30s) const {
        if (!started_ ||
            WaitForSingleObject(info_.hProcess, static_cast<DWORD>(within.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 1;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

  private:
    bool started_ = false;
    PROCESS_INFORMATION info_{};
};

std::wstring setup() {
    return L"\"" + from_build_machine(QUENVALE_SETUP).wstring() + L"\"";
}

std::wstring text_of(HWND window) {
    wchar_t buffer[4096] = {};
    GetWindowTextW(window, buffer, 4096);
    return buffer;
}

std::wstring class_of(HWND window) {
    wchar_t buffer[64] = {};
    GetClassNameW(window, buffer, 64);
    return buffer;
}

std::vector<HWND> dialogs_of(DWORD process) {
    struct Found {
        DWORD process;
        std::vector<HWND> windows;
    } found{process, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& f = *reinterpret_cast<Found*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == f.process && IsWindowVisible(window) && class_of(window) == L"#32770")
                f.windows.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.windows;
}

// Every control under `parent`, however deep (the installer's pages are dialogs in its dialog).
std::vector<HWND> controls_of(HWND parent) {
    std::vector<HWND> controls;
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&controls));
    return controls;
}

HWND control_with_text(HWND parent, const std::wstring& fragment) {
    for (HWND control : controls_of(parent))
        if (IsWindowVisible(control) && text_of(control).find(fragment) != std::wstring::npos)
            return control;
    return nullptr;
}

// A message box: its text is in a static control of its own id.
bool is_message_box(HWND dialog) {
    return GetDlgItem(dialog, 0xFFFF) != nullptr;
}
std::wstring box_text(HWND box) {
    return text_of(GetDlgItem(box, 0xFFFF));
}

HWND wait_for_box(const Process& process, std::chrono::milliseconds within = 20s) {
    HWND found = nullptr;
    wait_until(
        [&] {
            for (HWND dialog : dialogs_of(process.id()))
                if (is_message_box(dialog)) found = dialog;
            return found != nullptr;
        },
        within);
    return found;
}

// The installer's own window once it shows a page holding `fragment`.
HWND wait_for_page(const Process& process, const std::wstring& fragment) {
    HWND found = nullptr;
    wait_until([&] {
        for (HWND dialog : dialogs_of(process.id()))
            if (!is_message_box(dialog) && control_with_text(dialog, fragment)) found = dialog;
        return found != nullptr;
    });
    return found;
}

void press(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The installer's Next, Install and Finish button.
constexpr int next_button = IDOK;

// What a run that changed nothing leaves as it was: a file of the installation and a value of the
// uninstall entry, both set to something no install writes.
struct Marks {
    Marks() {
        std::ofstream(page(), std::ios::binary) << mark;
        const std::wstring text = L"marked";
        RegSetKeyValueW(HKEY_CURRENT_USER, uninstall_key.c_str(), L"DisplayVersion", REG_SZ,
                        text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    static fs::path page() { return install_dir() / L"app" / L"quenvale3d.html"; }
    static bool intact() {
        return contents(page()) == mark &&
               read_string(HKEY_CURRENT_USER, uninstall_key, L"DisplayVersion") == L"marked";
    }
    static bool installed_again() {
        return contents(page()) == contents(dist() / L"app" / L"quenvale3d.html") &&
               read_string(HKEY_CURRENT_USER, uninstall_key, L"DisplayVersion") ==
                   widen(QUENVALE_VERSION);
    }
    static constexpr const char* mark = "left as it was";
};

// The installed program, running: beside the real WebView2 loader it finds no Runtime under Wine
// and waits in its box asking for it, holding its files open as any running copy does.
class RunningProgram {
  public:
    RunningProgram() : process_(L"\"" + (install_dir() / L"quenvale.exe").wstring() + L"\"") {
        box_ = wait_for_box(process_);
        EXPECT_TRUE(box_) << "the program did not start";
    }
    // Ends the program the way its box allows: No.
    void close() {
        if (box_) press(box_, IDNO);
        EXPECT_EQ(process_.status(), std::optional<DWORD>(0));
        box_ = nullptr;
    }

  private:
    Process process_;
    HWND box_ = nullptr;
};

// Steps an interactive install through its first page and the folder's to Install.
bool press_install(const Process& installer) {
    HWND welcome = wait_for_page(installer, L"It goes into " + install_dir().wstring());
    EXPECT_TRUE(welcome) << "the first page";
    if (!welcome) return false;
    press(welcome, next_button);
    // The folder's page takes the first one's place in the same window.
    HWND folder = wait_for_page(installer, L"Destination Folder");
    EXPECT_TRUE(folder) << "the folder page";
    if (!folder) return false;
    press(folder, next_button);
    return true;
}

// The last page, with Run Quenvale on it.
HWND last_page(const Process& installer) {
    return wait_for_page(installer, L"Run Quenvale");
}

// Finishes on the last page without starting the program.
void finish_without_running(HWND last) {
    SendMessageW(control_with_text(last, L"Run Quenvale"), BM_SETCHECK, BST_UNCHECKED, 0);
    press(last, next_button);
}

TEST(Running, a_silent_install_or_uninstall_over_a_running_copy_changes_nothing_and_fails) {
    const Marks marks;
    RunningProgram program;
    {
        Process install(setup() + L" /S");
        EXPECT_EQ(install.status(), std::optional<DWORD>(refused_while_running));
    }
    EXPECT_TRUE(Marks::intact());
    {
        const auto command = read_string(HKEY_CURRENT_USER, uninstall_key, L"QuietUninstallString");
        ASSERT_TRUE(command);
        Process uninstall(*command);
        EXPECT_EQ(uninstall.status(), std::optional<DWORD>(refused_while_running));
    }
    EXPECT_TRUE(Marks::intact());
    EXPECT_TRUE(fs::exists(install_dir() / L"quenvale.exe"));
    EXPECT_TRUE(fs::exists(shortcut()));
    program.close();
}

TEST(Running, an_interactive_install_asks_to_close_it_and_retries_or_cancels) {
    const Marks marks;
    RunningProgram program;
    const std::wstring question =
        L"Quenvale is running. Close it (saving your work first), then choose Retry.";
    {
        Process install(setup());
        ASSERT_TRUE(press_install(install));
        HWND box = wait_for_box(install);
        ASSERT_TRUE(box) << "no question about the running copy";
        EXPECT_EQ(box_text(box), question);
        EXPECT_TRUE(GetDlgItem(box, IDRETRY) && GetDlgItem(box, IDCANCEL));
        press(box, IDCANCEL);
        EXPECT_EQ(install.status(), std::optional<DWORD>(refused_while_running));
    }
    EXPECT_TRUE(Marks::intact());

    Process install(setup());
    ASSERT_TRUE(press_install(install));
    HWND box = wait_for_box(install);
    ASSERT_TRUE(box);
    // Retry while it still runs asks again; once it is closed, the install goes on.
    press(box, IDRETRY);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));
    box = wait_for_box(install);
    ASSERT_TRUE(box) << "asked once only";
    EXPECT_EQ(box_text(box), question);
    program.close();
    press(box, IDRETRY);
    // The Runtime is not registered in this prefix: that question comes next.
    ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));
    HWND runtime = wait_for_box(install);
    ASSERT_TRUE(runtime);
    EXPECT_NE(box_text(runtime).find(L"WebView2 Runtime"), std::wstring::npos);
    press(runtime, IDNO);
    HWND last = last_page(install);
    ASSERT_TRUE(last);
    finish_without_running(last);
    EXPECT_EQ(install.status(), std::optional<DWORD>(0));
    EXPECT_TRUE(Marks::installed_again());
}

// The Runtime's registration absent: the installer says so and offers Microsoft's page. Present
// in any of the places a Runtime install writes it, it asks nothing: the machine's (on a 64-bit
// Windows under WOW6432Node, where the 32-bit Edge Update keeps it; on a 32-bit Windows without)
// or the user's own, as a per-user install writes it.
TEST(Interactive, the_installer_asks_about_the_webview2_runtime_only_when_it_is_not_registered) {
    struct Place {
        const char* name;
        HKEY root;
        std::wstring key; // none: registered nowhere
    };
    const std::wstring machine = L"SOFTWARE\\" + webview2_client.substr(sizeof "Software");
    const Place places[] = {
        {"registered nowhere", HKEY_CURRENT_USER, L""},
        {"for the user", HKEY_CURRENT_USER, webview2_client},
        {"for the machine", HKEY_LOCAL_MACHINE, machine},
        {"for the machine under WOW6432Node", HKEY_LOCAL_MACHINE,
         L"SOFTWARE\\WOW6432Node\\" + webview2_client.substr(sizeof "Software")},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        const bool registered = !place.key.empty();
        if (registered) {
            const std::wstring version = L"131.0.2903.70";
            ASSERT_EQ(RegSetKeyValueW(place.root, place.key.c_str(), L"pv", REG_SZ, version.c_str(),
                                      static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))),
                      ERROR_SUCCESS);
        }
        Process install(setup());
        ASSERT_TRUE(press_install(install));
        std::wstring asked;
        if (HWND box = wait_for_box(install, registered ? 3s : 20s)) {
            asked = box_text(box);
            press(box, IDNO);
        }
        HWND last = last_page(install);
        ASSERT_TRUE(last);
        if (registered)
            EXPECT_EQ(asked, L"");
        else
            EXPECT_EQ(asked, L"Quenvale runs in the Microsoft Edge WebView2 Runtime, which this "
                             L"computer doesn't have.\r\n\r\nOpen Microsoft's download page for "
                             L"it now? (Choose the Evergreen Bootstrapper, then open Quenvale.)");
        finish_without_running(last);
        EXPECT_EQ(install.status(), std::optional<DWORD>(0));
        if (registered) {
            EXPECT_EQ(RegDeleteKeyW(place.root, place.key.c_str()), ERROR_SUCCESS);
        }
    }
}

// The first page says what is installed and where; the last one has Run Quenvale ticked, and
// Finish then starts the installed program.
TEST(Interactive, the_first_page_says_what_goes_where_and_the_last_runs_quenvale) {
    Process install(setup());
    HWND welcome = wait_for_page(install, L"It goes into " + install_dir().wstring());
    ASSERT_TRUE(welcome);
    for (const wchar_t* part :
         {L"This installs Quenvale " , L"for you alone", L"the program and its editor page",
          L"the thumbnail handler", L".quenvale documents opening with Quenvale",
          L"a shortcut in the Start menu"})
        EXPECT_TRUE(control_with_text(welcome, part)) << fs::path(part).string();
    ASSERT_TRUE(press_install(install));
    if (HWND box = wait_for_box(install)) press(box, IDNO); // the Runtime's question
    HWND last = last_page(install);
    ASSERT_TRUE(last);
    HWND run = control_with_text(last, L"Run Quenvale");
    ASSERT_TRUE(run);
    EXPECT_EQ(SendMessageW(run, BM_GETCHECK, 0, 0), BST_CHECKED);
    press(last, next_button);
    EXPECT_EQ(install.status(), std::optional<DWORD>(0));

    // The program it started: its own box, since there is no Runtime here.
    HWND started = nullptr;
    EXPECT_TRUE(wait_until([&] {
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                if (class_of(window) == L"#32770" && IsWindowVisible(window) &&
                    box_text(window).starts_with(L"Quenvale runs in the Microsoft Edge"))
                    *reinterpret_cast<HWND*>(data) = window;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&started));
        return started != nullptr;
    })) << "Quenvale did not start";
    if (started) press(started, IDNO);
}

// The user's settings and the web view's data, as a session of the program leaves them.
struct UserData {
    UserData() {
        fs::create_directories(settings());
        fs::create_directories(web_data() / L"WebView");
        std::ofstream(settings() / L"appearance.json") << R"({"pref":"dark","theme":"dark"})";
        std::ofstream(web_data() / L"WebView" / L"Local State") << "{}";
    }
    static fs::path settings() { return user_settings(); }
    static fs::path web_data() { return user_web_data(); }
};

TEST(Uninstall, asks_before_removing_the_users_data_and_keeps_it_unless_told) {
    const UserData data;
    const auto command = read_string(HKEY_CURRENT_USER, uninstall_key, L"UninstallString");
    ASSERT_TRUE(command);
    Process uninstall(*command);
    // The uninstaller hands over to its copy in the temporary folder, whose windows these are.
    HWND confirm = nullptr;
    ASSERT_TRUE(wait_until([&] {
        EnumWindows(
            [](HWND window, LPARAM found) -> BOOL {
                if (class_of(window) == L"#32770" && IsWindowVisible(window) &&
                    control_with_text(window, L"Uninstall"))
                    *reinterpret_cast<HWND*>(found) = window;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&confirm));
        return confirm != nullptr;
    })) << "the uninstaller's first page";
    press(confirm, next_button);
    HWND question = nullptr;
    ASSERT_TRUE(wait_until([&] {
        EnumWindows(
            [](HWND window, LPARAM found) -> BOOL {
                if (class_of(window) == L"#32770" && IsWindowVisible(window) &&
                    box_text(window).starts_with(L"Also remove your Quenvale settings"))
                    *reinterpret_cast<HWND*>(found) = window;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&question));
        return question != nullptr;
    })) << "no question about the user's data";
    EXPECT_NE(box_text(question).find(UserData::settings().wstring()), std::wstring::npos);
    EXPECT_NE(box_text(question).find(UserData::web_data().wstring()), std::wstring::npos);
    // No is the default answer: Enter keeps the data.
    EXPECT_EQ(GetWindowLongW(GetDlgItem(question, IDNO), GWL_STYLE) & BS_TYPEMASK,
              BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongW(GetDlgItem(question, IDYES), GWL_STYLE) & BS_TYPEMASK,
              BS_PUSHBUTTON);
    press(question, IDYES);
    EXPECT_TRUE(wait_until([] { return !fs::exists(UserData::settings()); }));
    EXPECT_TRUE(wait_until([] { return !fs::exists(UserData::web_data()); }));
    // The last page's Close ends the uninstaller's copy.
    ASSERT_TRUE(wait_until([&] {
        HWND close = GetDlgItem(confirm, next_button);
        return close && IsWindowEnabled(close) && text_of(close).find(L"Close") != std::wstring::npos;
    }));
    press(confirm, next_button);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(confirm); }));
    EXPECT_EQ(uninstall.status(), std::optional<DWORD>(0));
}

} // namespace
} // namespace installer
