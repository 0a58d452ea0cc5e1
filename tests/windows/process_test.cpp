// Starting programs: each argument must reach the started program exactly as given, whatever
// blanks, quotes and backslashes it holds.

#include "imports.h"
#include "support.h"

#include "platform/win32/win32.h"
#include "vesker.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include "support/fakes.h"

#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;
using platform::win32::wide;

// Arguments that each break a naive quoting one way or another.
const std::vector<std::string> awkward = {
    "C:\\Users\\Ann Lee\\AppData\\Local\\Vesker\\Link\\send-1.veskerlink",
    "plain",
    "",
    "say \"hi\"",
    "\"",
    "C:\\folder with blanks\\",
    "ends with two\\\\",
    "back\\\"slash then quote",
    "back\\\\\"two then quote",
    "\\\\server\\share\\x",
    "tab\there",
    "new\nline",
    "Z\xC3\xBCrich \xE2\x9C\x93 \xF0\x9F\x98\x80",
};

// What CommandLineToArgvW makes of a command line, arguments only.
std::vector<std::string> split(const std::wstring& line) {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::string> args;
    if (!argv) return args;
    for (int i = 1; i < count; ++i)
        args.push_back(narrow(argv[i]));
    ::LocalFree(argv);
    return args;
}

std::vector<std::string> records(const std::string& bytes) {
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(bytes.substr(start, end - start));
    return args;
}

TEST(CommandLine, splits_back_into_the_arguments_given) {
    const fs::path program = L"C:\\Program Files\\Vesker\\Vesker.exe";
    for (const auto& arg : awkward) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(split(platform::win32::command_line(program, {arg})),
                  std::vector<std::string>{arg});
    }
    EXPECT_EQ(split(platform::win32::command_line(program, awkward)), awkward);
    // The program's own name comes first, whole, though it holds blanks.
    int count = 0;
    wchar_t** argv =
        ::CommandLineToArgvW(platform::win32::command_line(program, {}).c_str(), &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(fs::path(argv[0]), program);
    ::LocalFree(argv);
}

TEST(CommandLine, leaves_simple_arguments_unquoted) {
    EXPECT_EQ(platform::win32::quote_argument(L"send-1.veskerlink"), L"send-1.veskerlink");
    EXPECT_EQ(platform::win32::quote_argument(L"a\\b"), L"a\\b");
    EXPECT_EQ(platform::win32::quote_argument(L""), L"\"\"");
}

class StartProcess : public ::testing::Test {
  protected:
    // The recording program, copied into a folder with blanks in its name.
    StartProcess() {
        fs::create_directories(folder);
        fs::copy_file(wintest::bin() / "record_args.exe", program);
    }

    std::optional<std::vector<std::string>> received() {
        auto bytes =
            wintest::wait_for_file(fs::path(program.native() + L".args"), std::chrono::seconds(20));
        if (!bytes) return std::nullopt;
        return records(*bytes);
    }

    fakes::TempDir dir;
    fs::path folder = dir.path() / "Vesker Studio";
    fs::path program = folder / "Vesker.exe";
};

TEST_F(StartProcess, hands_the_program_exactly_the_arguments_given) {
    ASSERT_TRUE(platform::native_system().start_process(program, awkward));
    auto got = received();
    ASSERT_TRUE(got.has_value()) << "the program never wrote what it received";
    EXPECT_EQ(*got, awkward);
}

TEST_F(StartProcess, opening_an_envelope_starts_the_companion_with_its_path_as_the_one_argument) {
    // The companion as an installer records it (quoted), and an envelope whose path holds blanks
    // and quotes: the whole path must arrive as one argument, unchanged.
    wintest::ScratchRegistry registry;
    registry.set_string(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vesker",
                        L"InstallLocation", L"\"" + folder.native() + L"\"");
    const fs::path envelope = dir.path() / "Link root" / "say \"hi\" \\" /
                              "0f8fad5b-d9cb-469f-a165-70867728950e" / "send-1.veskerlink";
    vesker::open(envelope);
    auto got = received();
    ASSERT_TRUE(got.has_value()) << "the companion never wrote what it received";
    EXPECT_EQ(*got, std::vector<std::string>{narrow(envelope.native())});
}

TEST_F(StartProcess, reports_a_program_that_is_not_there) {
    EXPECT_FALSE(platform::native_system().start_process(folder / "Missing.exe", {"x"}));
}

// What the start asked of the system: the processes it made and whom it let to the front.
struct Asked {
    std::vector<DWORD> started;
    std::vector<DWORD> allowed;
    // Whether the process was still suspended when it was allowed to the front.
    std::vector<bool> allowed_while_suspended;
    std::vector<HANDLE> threads;
} asked;
void* real_create_process = nullptr;
void* real_allow = nullptr;

BOOL WINAPI create_process(LPCWSTR program, LPWSTR line, LPSECURITY_ATTRIBUTES process_security,
                           LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                           LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                           LPPROCESS_INFORMATION info) {
    const BOOL ok = reinterpret_cast<decltype(&::CreateProcessW)>(real_create_process)(
        program, line, process_security, thread_security, inherit, flags, environment, folder,
        startup, info);
    if (ok) {
        asked.started.push_back(info->dwProcessId);
        asked.threads.push_back((flags & CREATE_SUSPENDED) ? info->hThread : nullptr);
    }
    return ok;
}

BOOL WINAPI allow(DWORD process) {
    asked.allowed.push_back(process);
    bool suspended = false;
    if (!asked.threads.empty() && asked.threads.back()) {
        // Suspending once more tells the count it had: 1 while it was started suspended.
        const DWORD count = ::SuspendThread(asked.threads.back());
        suspended = count == 1;
        (void)::ResumeThread(asked.threads.back());
    }
    asked.allowed_while_suspended.push_back(suspended);
    return reinterpret_cast<decltype(&::AllowSetForegroundWindow)>(real_allow)(process);
}

TEST_F(StartProcess, lets_only_the_started_program_to_the_front_before_it_runs) {
    wintest::ImportPatch creating("CreateProcessW", reinterpret_cast<void*>(&create_process));
    wintest::ImportPatch allowing("AllowSetForegroundWindow", reinterpret_cast<void*>(&allow));
    real_create_process = creating.original();
    real_allow = allowing.original();
    asked = {};
    ASSERT_TRUE(platform::native_system().start_process(program, {"a"}));
    ASSERT_TRUE(received().has_value()) << "the program never ran";
    ASSERT_EQ(asked.started.size(), 1u);
    EXPECT_EQ(asked.allowed, std::vector<DWORD>{asked.started[0]}) << "ASFW_ANY is " << ASFW_ANY;
    EXPECT_EQ(asked.allowed_while_suspended, std::vector<bool>{true});
}

} // namespace
