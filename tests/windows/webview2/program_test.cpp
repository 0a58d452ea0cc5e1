// The built program, quenvale.exe, started as a user would: once beside the real WebView2 loader,
// which finds no Runtime under Wine, and once beside the stand-in engine told to fail its
// controller. Each time the program must ask for help in its warning box and end with status 0
// when the answer is No.

#include <windows.h>

#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Started {
    PROCESS_INFORMATION process{};
    ~Started() {
        if (process.hProcess) {
            // A program still running when its test ends has failed already; it must not outlive
            // the test.
            if (::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                ::TerminateProcess(process.hProcess, 99);
            ::CloseHandle(process.hProcess);
            ::CloseHandle(process.hThread);
        }
    }
};

bool start(const std::wstring& program, Started& started) {
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW info{};
    info.cb = sizeof info;
    return ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &info, &started.process);
}

struct Windows {
    DWORD pid;
    std::vector<HWND> dialogs, others;
};

BOOL CALLBACK collect(HWND window, LPARAM data) {
    auto* found = reinterpret_cast<Windows*>(data);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid != found->pid || !::IsWindowVisible(window)) return TRUE;
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    (std::wstring(name) == L"#32770" ? found->dialogs : found->others).push_back(window);
    return TRUE;
}

Windows windows_of(DWORD pid) {
    Windows found{pid, {}, {}};
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The program's message box, once it shows; null after twenty seconds.
HWND wait_for_box(DWORD pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        Windows found = windows_of(pid);
        if (!found.dialogs.empty()) return found.dialogs.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

std::wstring text_of(HWND window) {
    wchar_t buffer[2048] = {};
    ::GetWindowTextW(window, buffer, 2048);
    return buffer;
}

std::wstring box_text(HWND box) {
    // A message box shows its text in a static control of its own id.
    return text_of(::GetDlgItem(box, 0xFFFF));
}

std::wstring wide(const char* utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
    return out;
}

// Presses No and gives the exit status; none when the program does not end in twenty seconds.
std::optional<DWORD> answer_no(HWND box, const Started& started) {
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
    if (::WaitForSingleObject(started.process.hProcess, 20000) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD status = 1;
    ::GetExitCodeProcess(started.process.hProcess, &status);
    return status;
}

TEST(Program, without_the_runtime_asks_for_it_before_any_window) {
    Started program;
    ASSERT_TRUE(start(wide(QUENVALE_REAL_LOADER_PROGRAM), program));
    HWND box = wait_for_box(program.process.dwProcessId);
    ASSERT_TRUE(box) << "no message box";
    EXPECT_EQ(text_of(box), L"Quenvale");
    EXPECT_EQ(box_text(box),
              wide("Quenvale runs in the Microsoft Edge WebView2 Runtime, which this computer "
                   "doesn't have.\n\nOpen Microsoft's download page for it now? (Choose the "
                   "Evergreen Bootstrapper, then open Quenvale again.)"));
    EXPECT_TRUE(::GetDlgItem(box, IDYES) && ::GetDlgItem(box, IDNO));
    EXPECT_FALSE(::GetWindow(box, GW_OWNER)) << "the box has no owner";
    EXPECT_TRUE(windows_of(program.process.dwProcessId).others.empty()) << "a window was made";
    EXPECT_EQ(answer_no(box, program), std::optional<DWORD>(0));
}

TEST(Program, an_engine_that_cannot_make_its_view_asks_for_help_with_its_error) {
    ::SetEnvironmentVariableW(L"STANDIN_CONTROLLER", L"80004005");
    Started program;
    const bool started = start(wide(QUENVALE_STANDIN_PROGRAM), program);
    ::SetEnvironmentVariableW(L"STANDIN_CONTROLLER", nullptr);
    ASSERT_TRUE(started);
    HWND box = wait_for_box(program.process.dwProcessId);
    ASSERT_TRUE(box) << "no message box";
    const std::wstring text = box_text(box);
    EXPECT_EQ(text.rfind(L"Quenvale couldn't start its page in WebView2 (error 0x80004005", 0), 0u)
        << text.c_str();
    EXPECT_NE(text.find(L").\n\nUpdating the Microsoft Edge WebView2 Runtime usually fixes this. "
                        L"Open Microsoft's download page for it now?"),
              std::wstring::npos);
    // The empty window stays on screen while the box shows.
    EXPECT_EQ(windows_of(program.process.dwProcessId).others.size(), 1u);
    EXPECT_EQ(answer_no(box, program), std::optional<DWORD>(0));
}

TEST(Program, on_a_working_engine_opens_its_window_and_asks_nothing) {
    Started program;
    ASSERT_TRUE(start(wide(QUENVALE_STANDIN_PROGRAM), program));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Windows found{};
    while (std::chrono::steady_clock::now() < give_up) {
        found = windows_of(program.process.dwProcessId);
        if (!found.others.empty() || !found.dialogs.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(found.others.size(), 1u);
    EXPECT_EQ(text_of(found.others[0]), L"Quenvale");
    // Still running, with no box: the loop has the program (the test ends it).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(windows_of(program.process.dwProcessId).dialogs.empty());
    EXPECT_EQ(::WaitForSingleObject(program.process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// The program's main window, once it shows; null after twenty seconds.
HWND wait_for_main_window(const Started& program) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        Windows found = windows_of(program.process.dwProcessId);
        if (!found.others.empty()) return found.others.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// The close button pressed: how long the program took to end, or none when it is still running
// after `patience`.
std::optional<std::chrono::milliseconds> close_and_time(const Started& program, DWORD patience) {
    HWND window = wait_for_main_window(program);
    if (!window) return std::nullopt;
    const auto asked = std::chrono::steady_clock::now();
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(program.process.hProcess, patience) != WAIT_OBJECT_0)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 asked);
}

TEST(Program, a_close_request_in_a_document_without_the_bridge_closes_the_window) {
    // The engine's error page, say: the close's question to the page throws, and its
    // conversation ends at once with no answer, which counts as a document without changes.
    ::SetEnvironmentVariableW(L"STANDIN_BRIDGE", L"0");
    Started program;
    const bool started = start(wide(QUENVALE_STANDIN_PROGRAM), program);
    ::SetEnvironmentVariableW(L"STANDIN_BRIDGE", nullptr);
    ASSERT_TRUE(started);
    const auto took = close_and_time(program, 4000);
    ASSERT_TRUE(took) << "still open 4 s after the close request";
    DWORD status = 1;
    ::GetExitCodeProcess(program.process.hProcess, &status);
    EXPECT_EQ(status, 0u);
}

TEST(Program,
     a_page_that_takes_the_close_question_and_never_answers_holds_the_window_for_the_bound) {
    // The bridge takes the question, and the page never answers it (no page plays here).
    Started program;
    ASSERT_TRUE(start(wide(QUENVALE_STANDIN_PROGRAM), program));
    const auto took = close_and_time(program, 15000);
    ASSERT_TRUE(took) << "still open 15 s after the close request";
    EXPECT_GE(*took, std::chrono::milliseconds(4500)) << "closed before the bound passed";
}

// The files of the modules a process has loaded, in lower case.
std::vector<std::wstring> modules_of(HANDLE process) {
    std::vector<HMODULE> modules(512);
    DWORD needed = 0;
    if (!::EnumProcessModules(process, modules.data(),
                              static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed))
        return {};
    modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
    std::vector<std::wstring> files;
    for (HMODULE module : modules) {
        wchar_t name[MAX_PATH * 4] = {};
        const DWORD n = ::GetModuleFileNameExW(process, module, name, MAX_PATH * 4);
        std::wstring file(name, n);
        std::transform(file.begin(), file.end(), file.begin(),
                       [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
        files.push_back(file);
    }
    return files;
}

TEST(Program, loads_no_library_planted_beside_it) {
    Started program;
    const std::wstring path = wide(QUENVALE_PLANTED_PROGRAM);
    ASSERT_TRUE(start(path, program));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Windows found{};
    while (std::chrono::steady_clock::now() < give_up) {
        found = windows_of(program.process.dwProcessId);
        if (!found.others.empty() || !found.dialogs.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The window is up with its appearance applied, which is when the window's library is first
    // needed.
    ASSERT_EQ(found.others.size(), 1u) << "the program did not open its window";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<std::wstring> modules = modules_of(program.process.hProcess);
    ASSERT_FALSE(modules.empty());
    std::wstring folder = std::filesystem::path(path).parent_path().native();
    std::transform(folder.begin(), folder.end(), folder.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    bool dwmapi = false;
    for (const std::wstring& file : modules) {
        const std::filesystem::path module(file);
        const std::wstring name = module.filename().native();
        if (name == L"dwmapi.dll") dwmapi = true;
        if (module.parent_path() != std::filesystem::path(folder)) continue;
        EXPECT_TRUE(name == L"quenvale.exe" || name == L"webview2loader.dll")
            << "loaded from beside the program: " << std::filesystem::path(file).string();
    }
    EXPECT_TRUE(dwmapi) << "the window's library was never loaded, from anywhere";
}

} // namespace
