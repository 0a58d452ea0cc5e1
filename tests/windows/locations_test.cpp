// Which paths are documents on Windows: drive paths and network shares, plain or verbatim, and
// "file:" addresses of a drive; never a device, a pipe or another namespace of the system, which
// are refused before anything opens them. Every open of a path from outside lets a pipe's server
// identify the user at most.

#include "imports.h"
#include "support.h"

#include "platform/native.h"
#include "platform/win32/win32.h"
#include "startup.h"
#include "text.h"
#include "unit/documents_support.h"

#include "documents/documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;

TEST(WindowsCommandLine, file_addresses_name_drive_paths_and_nothing_on_other_computers) {
    struct Case {
        std::string uri;
        std::optional<fs::path> path;
    };
    // The accepted cases also fix how an address is read: the scheme counts in either letter case,
    // "%20" becomes a space, the two escapes "%C3%A9" together become one UTF-8 letter, and a
    // query or fragment such as "?x=1#top" is left out of the path.
    const Case cases[] = {
        {"file:///C:/Users/a/x.quenvale", fs::path(L"C:/Users/a/x.quenvale")},
        {"file://localhost/C:/Users/a/x.quenvale", fs::path(L"C:/Users/a/x.quenvale")},
        {"FILE:///d:/My%20Chair%C3%A9.quenvale", fs::path(L"d:/My Chair\u00e9.quenvale")},
        {"file:/C:/a/b.quenvale?x=1#top", fs::path(L"C:/a/b.quenvale")},
        {"file:///C:\\a\\b.quenvale", fs::path(L"C:\\a\\b.quenvale")},
        // Another computer's share, however the address spells it.
        {"file://server/share/x.quenvale", std::nullopt},
        {"file:////server/share/x.quenvale", std::nullopt},
        {"file://///server/share/x.quenvale", std::nullopt},
        {"file://localhost//server/share/x.quenvale", std::nullopt},
        {"file:///\\\\server\\share\\x.quenvale", std::nullopt},
        {"file:///%5C%5Cserver/share/x.quenvale", std::nullopt},
        // No drive, or a drive's current folder: which file that is depends on the moment.
        {"file:///Users/a/x.quenvale", std::nullopt},
        {"file:///C:x.quenvale", std::nullopt},
        {"file:///C:", std::nullopt},
        {"file:///%2E/pipe/x.quenvale", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startup::file_uri_path(c.uri), c.path) << c.uri;
}

TEST(WindowsCommandLine, devices_pipes_and_other_namespaces_are_never_documents) {
    // Several of these are near misses of refused names: the share "pipes" is not "pipe",
    // "console" is not "CON", and "COM10" has two digits where the reserved port names have one.
    const char* documents[] = {
        "C:\\work\\a.quenvale",
        "c:/work/a.quenvale",
        "work\\a.quenvale",
        "C:a.quenvale",
        "\\work\\a.quenvale",
        "\\\\server\\share\\a.quenvale",
        "//server/share/a.quenvale",
        "\\\\server\\pipes\\a.quenvale",
        "\\\\?\\C:\\work\\a.quenvale",
        "\\\\?\\UNC\\server\\share\\a.quenvale",
        // Verbatim: the name is taken as it stands, and a file may be called so.
        "\\\\?\\C:\\work\\nul.quenvale",
        "C:\\work\\console.quenvale",
        "C:\\work\\COM10.quenvale",
    };
    for (const char* argument : documents) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(startup::read_command_line({"quenvale", argument}).document,
                  text::to_path(argument));
    }

    // A reserved name stays reserved with an extension, in lower case or with a space before the
    // dot. The bytes C2 B3 and C2 B9 are the superscript digits three and one in UTF-8, which
    // Windows counts as port digits too. On a share, "pipe" and "mailslot" are refused in the
    // place of the share's name.
    const char* not_documents[] = {
        "\\\\.\\pipe\\x.quenvale",
        "//./pipe/x.quenvale",
        "\\\\.\\C:\\work\\a.quenvale",
        "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\x.quenvale",
        "//?/GLOBALROOT/Device/NamedPipe/x.quenvale",
        "\\\\?\\Volume{0f2a5a2c-1b0e-4a31-9c56-e8d5c9a0b6f1}\\a.quenvale",
        "\\\\?\\pipe\\x.quenvale",
        "\\\\?\\C:",
        "\\??\\C:\\work\\a.quenvale",
        "\\\\server\\pipe\\x.quenvale",
        "\\\\localhost\\PIPE\\x.quenvale",
        "\\\\server\\mailslot\\x.quenvale",
        "\\\\?\\UNC\\server\\pipe\\x.quenvale",
        "C:\\work\\nul.quenvale",
        "C:\\work\\CON .quenvale",
        "COM\xC2\xB3.quenvale",
        "C:\\work\\lpt\xC2\xB9.quenvale",
        "file:///C:/work/aux.quenvale",
    };
    for (const char* argument : not_documents) {
        SCOPED_TRACE(argument);
        const startup::Request request = startup::read_command_line({"quenvale", argument});
        EXPECT_EQ(request.document, std::nullopt);
        // A refused argument is reported exactly as it was typed, so the "file:" case is expected
        // back as the address and not as the path it decodes to.
        EXPECT_EQ(request.unopenable, std::vector<std::string>{argument});
        EXPECT_EQ(startup::unopenable_alert(argument).second,
                  "It names a device or a pipe, not a file. Quenvale opens documents from files "
                  "only.");
    }
    EXPECT_EQ(startup::read_command_line({"quenvale", "file:///C:/m/Chair%20A.quenvale"}).document,
              fs::path(L"C:/m/Chair A.quenvale"));
    // The first document among them is the one opened.
    EXPECT_EQ(startup::read_command_line({"quenvale", "\\\\.\\pipe\\x.quenvale", "C:\\a.quenvale"})
                  .document,
              fs::path(L"C:\\a.quenvale"));
}

// A named pipe of the test's own, waiting for a client that must never come.
class Pipe {
  public:
    // Starts listening without blocking: the connect is overlapped, so it stays pending while the
    // test goes on, and its event tells later whether a client came.
    explicit Pipe(const std::wstring& name) : path(L"\\\\.\\pipe\\" + name) {
        server_ = ::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 512, 512,
                                     0, nullptr);
        EXPECT_NE(server_, INVALID_HANDLE_VALUE);
        // Manual reset, and not signalled at first: once a client connects the event stays set,
        // however often it is polled and even if the client has gone again.
        waiting_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // An overlapped connect with no client yet returns zero and reports ERROR_IO_PENDING,
        // which is the state the test needs to begin from.
        EXPECT_FALSE(::ConnectNamedPipe(server_, &waiting_));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    // The system may write to waiting_ until the connect has ended, so the destructor cancels it
    // and waits for it to finish before the handles are closed and the structure goes away.
    ~Pipe() {
        (void)::CancelIoEx(server_, &waiting_);
        DWORD ignored = 0;
        (void)::GetOverlappedResult(server_, &waiting_, &ignored, TRUE);
        ::CloseHandle(waiting_.hEvent);
        ::CloseHandle(server_);
    }
    // A timeout of zero polls the event without waiting.
    bool connected() const { return ::WaitForSingleObject(waiting_.hEvent, 0) == WAIT_OBJECT_0; }

    const std::wstring path;

  private:
    HANDLE server_ = INVALID_HANDLE_VALUE;
    OVERLAPPED waiting_{};
};

// Takes one listening pipe through four ways a path can reach the program, each with a fresh
// TestApp so that exactly one message is expected every time. The process id in the name keeps
// test programs running at once from sharing a pipe.
TEST(WindowsOutside, a_pipe_handed_over_dropped_or_named_at_start_is_refused_without_opening_it) {
    Pipe pipe(L"quenvale-test-" + std::to_wstring(::GetCurrentProcessId()) + L".quenvale");
    const fs::path path(pipe.path);
    const std::string expected =
        text::from_path(path) + " names a device or a pipe, not a document.";
    // The ASSERT leaves only this lambda, but it does so before messages[0] is read from a list
    // that might be empty.
    auto said = [&](const fakes::TestApp& t) {
        ASSERT_EQ(t.dialogs.messages.size(), 1u);
        EXPECT_EQ(t.dialogs.messages[0].text, expected);
        EXPECT_EQ(docs_test::count_scripts(t, page_api::OpenFile{}), 0);
    };
    {
        fakes::TestApp t;
        docs_test::ready(t);
        t.app.dropped({path});
        said(t);
    }
    {
        fakes::TestApp t;
        docs_test::ready(t);
        t.app.open_outside(path);
        said(t);
    }
    {
        // Here the path is given at construction, and the refusal is looked for once the page's
        // state has been delivered.
        fakes::TestApp start(path);
        start.state({{"identity", {{"serial", 1}}}});
        said(start);
    }
    {
        // A second start's command line: the path is no document, and is said to be none.
        fakes::TestApp t;
        docs_test::ready(t);
        t.app.command_line({"quenvale", narrow(pipe.path)}, t.dir.path());
        ASSERT_EQ(t.dialogs.messages.size(), 1u);
        EXPECT_EQ(t.dialogs.messages[0].text,
                  "It names a device or a pipe, not a file. Quenvale opens documents from files "
                  "only.");
    }
    // One check at the end covers all four ways, because the event would still be set from any
    // earlier connection.
    EXPECT_FALSE(pipe.connected()) << "the pipe was opened";
}

// Every CreateFileW the services make, with the path and the flags they asked for.
struct Open {
    std::wstring path;
    DWORD flags;
};
// Guards opens, which recorded_create_file fills on whichever thread makes the call.
std::mutex opens_mutex;
std::vector<Open> opens;
void* real_create_file = nullptr;

// Callers reach this through the import slot as if it were CreateFileW, so its parameters, result
// and calling convention have to match that function's.
HANDLE WINAPI recorded_create_file(LPCWSTR name, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE template_file) {
    {
        // The lock ends with this block, so it is not held while the real open runs, which may
        // take a while.
        std::lock_guard lock(opens_mutex);
        // A null name is recorded as an empty string, since a wstring cannot be built from a null
        // pointer.
        opens.push_back({name ? name : L"", flags});
    }
    return reinterpret_cast<decltype(&::CreateFileW)>(real_create_file)(
        name, access, share, security, disposition, flags, template_file);
}

TEST(WindowsFiles, every_open_of_a_path_from_outside_lets_a_pipe_identify_the_user_at_most) {
    fakes::TempDir dir;
    const fs::path document = dir / "Chair.quenvale";
    wintest::write(document, "{}");
    Pipe pipe(L"quenvale-open-" + std::to_wstring(::GetCurrentProcessId()));

    // Installed after the document is written, so the test's own preparation is not recorded.
    // Being declared after the pipe and the folder, it is also undone before they are cleaned up.
    wintest::ImportPatch patch("CreateFileW", reinterpret_cast<void*>(&recorded_create_file));
    // Has to be set before any step runs, because the replacement calls through this pointer.
    real_create_file = patch.original();
    platform::System& native = platform::native_system();
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    // The steps on the document must also succeed; those on the pipe may end either way, as only
    // the flags of their opens matter.
    const Step steps[] = {
        {"canonical", [&] { EXPECT_TRUE(native.canonical(document)); }},
        {"canonical of a pipe", [&] { (void)native.canonical(fs::path(pipe.path)); }},
        {"last write time", [&] { EXPECT_TRUE(native.last_write_time(document)); }},
        {"last write time of a pipe", [&] { (void)native.last_write_time(fs::path(pipe.path)); }},
        {"save in place", [&] { EXPECT_TRUE(documents::replace_file(document, "{\"a\":1}")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        {
            // Emptied before each step, so that a failure is laid to the step that made the open.
            std::lock_guard lock(opens_mutex);
            opens.clear();
        }
        step.run();
        // Taken only after the step has run: recorded_create_file locks the same mutex, which is
        // not recursive, so holding it across the step would deadlock.
        std::lock_guard lock(opens_mutex);
        // Without this, a step that opened nothing through the patched entry would pass, as the
        // loop below would have nothing to check.
        EXPECT_FALSE(opens.empty()) << "nothing was opened";
        for (const Open& open : opens) {
            SCOPED_TRACE(narrow(open.path));
            // The system heeds the level bits only when this flag is present; without it a pipe's
            // server could impersonate the client, which is the default. Bits 16 and 17 hold the
            // level: identification is 0x10000, impersonation 0x20000.
            EXPECT_TRUE(open.flags & SECURITY_SQOS_PRESENT);
            // The level is the two bits above the flags; identification is one of them.
            EXPECT_EQ(open.flags & (3u << 16), static_cast<DWORD>(SECURITY_IDENTIFICATION));
        }
    }
    // The save has to have really replaced the text, and not merely have opened files with the
    // right flags.
    EXPECT_EQ(wintest::slurp(document), "{\"a\":1}");
}

} // namespace
