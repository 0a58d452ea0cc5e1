// Documents whose paths pass MAX_PATH, and names that only the verbatim form reaches: what opens
// is served and saves in place, and every path the services hand the system is one it takes at
// that length without a machine-wide setting.

#include "imports.h"
#include "support.h"

#include "documents/documents.h"
#include "files.h"
#include "platform/win32/win32.h"
#include "unit/documents_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

namespace fs = std::filesystem;
using docs_test::answer_to;
using docs_test::args_of;
using docs_test::script_with;
using platform::win32::narrow;

// Every path the services named to the file functions of the system while a recording ran.
std::mutex named_mutex;
std::vector<std::wstring> named;
// The paths whose attributes were asked for, among them.
std::vector<std::wstring> asked;
void note(LPCWSTR path) {
    std::lock_guard lock(named_mutex);
    if (path) named.emplace_back(path);
}

struct Real {
    void* create = nullptr;
    void* attributes = nullptr;
    void* move = nullptr;
    void* replace = nullptr;
    void* remove = nullptr;
} real;

HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file) {
    note(name);
    return reinterpret_cast<decltype(&::CreateFileW)>(real.create)(
        name, access, share, security, disposition, flags, template_file);
}
DWORD WINAPI file_attributes(LPCWSTR name) {
    note(name);
    if (name) {
        std::lock_guard lock(named_mutex);
        asked.emplace_back(name);
    }
    return reinterpret_cast<decltype(&::GetFileAttributesW)>(real.attributes)(name);
}
BOOL WINAPI move_file(LPCWSTR from, LPCWSTR to, DWORD flags) {
    note(from);
    note(to);
    return reinterpret_cast<decltype(&::MoveFileExW)>(real.move)(from, to, flags);
}
BOOL WINAPI replace_file(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                         LPVOID exclude, LPVOID reserved) {
    note(replaced);
    note(replacement);
    return reinterpret_cast<decltype(&::ReplaceFileW)>(real.replace)(replaced, replacement, backup,
                                                                     flags, exclude, reserved);
}
BOOL WINAPI delete_file(LPCWSTR name) {
    note(name);
    return reinterpret_cast<decltype(&::DeleteFileW)>(real.remove)(name);
}

// For its lifetime, the file functions the services call are recorded.
class Recording {
  public:
    Recording() {
        real = {create_.original(), attributes_.original(), move_.original(), replace_.original(),
                remove_.original()};
        std::lock_guard lock(named_mutex);
        named.clear();
        asked.clear();
    }
    std::vector<std::wstring> paths() const {
        std::lock_guard lock(named_mutex);
        return named;
    }
    std::vector<std::wstring> attributes_asked() const {
        std::lock_guard lock(named_mutex);
        return asked;
    }

  private:
    wintest::ImportPatch create_{"CreateFileW", reinterpret_cast<void*>(&create_file)};
    wintest::ImportPatch attributes_{"GetFileAttributesW",
                                     reinterpret_cast<void*>(&file_attributes)};
    wintest::ImportPatch move_{"MoveFileExW", reinterpret_cast<void*>(&move_file)};
    wintest::ImportPatch replace_{"ReplaceFileW", reinterpret_cast<void*>(&replace_file)};
    wintest::ImportPatch remove_{"DeleteFileW", reinterpret_cast<void*>(&delete_file)};
};

fs::path verbatim(const fs::path& path) {
    return fs::path(L"\\\\?\\" + path.native());
}

// Folders made one by one in the verbatim form, which every system takes at any length.
void make_folders(const fs::path& folder) {
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (made.native().size() > 3) (void)::CreateDirectoryW(verbatim(made).c_str(), nullptr);
    }
    EXPECT_NE(::GetFileAttributesW(verbatim(folder).c_str()), INVALID_FILE_ATTRIBUTES);
}

void write_verbatim(const fs::path& path, std::string_view bytes) {
    HANDLE file = ::CreateFileW(verbatim(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(file);
}

std::string read_verbatim(const fs::path& path) {
    HANDLE file = ::CreateFileW(verbatim(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    std::string bytes(4096, '\0');
    DWORD got = 0;
    (void)::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    ::CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

// The names in a folder, reached in the verbatim form.
std::vector<std::wstring> names_in(const fs::path& folder);

// Removes a folder whose name only the verbatim form reaches, and the files in it: the standard
// library's removal of the test's folder goes by plain paths, which name another folder.
class RemovedAtEnd {
  public:
    explicit RemovedAtEnd(fs::path folder) : folder_(std::move(folder)) {}
    ~RemovedAtEnd() {
        for (const std::wstring& name : names_in(folder_))
            EXPECT_TRUE(::DeleteFileW((verbatim(folder_) / name).c_str()));
        EXPECT_TRUE(::RemoveDirectoryW(verbatim(folder_).c_str()));
    }

  private:
    fs::path folder_;
};

std::vector<std::wstring> names_in(const fs::path& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((verbatim(folder) / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

// Opens `given` as the user would, fetches what is offered, and saves the page's new text over
// it; gives the path the program took for the document.
fs::path open_fetch_and_save(fakes::TestApp& t, const fs::path& given, const std::string& was,
                             const std::string& now) {
    docs_test::ready(t);
    t.app.open_path(given, false);
    const json args = args_of(script_with(t, page_api::OpenFile{}));
    const platform::Response served = files::serve(
        files::app_root(), *t.shared, files::page_origin() + args["p"].get<std::string>());
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, was);
    const fs::path taken = fakes::record(t).pending ? fakes::record(t).pending->path : fs::path();
    EXPECT_FALSE(taken.empty());

    fakes::record(t).page_load = "a";
    t.app.set_current(taken, 3, "a", documents::disk_date(taken));
    std::vector<bool> outcomes;
    t.app.save(SaveMode::current, [&](App&, bool written) { outcomes.push_back(written); });
    answer_to(t, page_api::SaveText{}, {{"text", now}, {"serial", 3}, {"load", "a"}});
    EXPECT_TRUE(t.dialogs.messages.empty()) << t.dialogs.messages.front().text;
    EXPECT_TRUE(t.dialogs.saves.empty()) << "the save asked for a new place";
    answer_to(t, page_api::MarkSaved{}, true);
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    return taken;
}

TEST(WindowsLongPaths, documents_of_250_and_300_characters_open_and_save_in_place) {
    fakes::TestApp t;
    for (const std::size_t length : {250u, 300u}) {
        for (const bool given_verbatim : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (given_verbatim ? " verbatim" : " plain"));
            const fs::path folder =
                t.dir / ("deep-" + std::to_string(length) + (given_verbatim ? "-v" : "-p")) /
                std::wstring(60, L'f') / std::wstring(60, L'g');
            make_folders(folder);
            const std::size_t name_length = length - folder.native().size() - 1;
            ASSERT_GT(name_length, 9u);
            const fs::path document = folder / (std::wstring(name_length - 9, L'd') + L".quenvale");
            ASSERT_EQ(document.native().size(), length);
            write_verbatim(document, "old");

            Recording recording;
            // The check a document from outside goes through reads its kind from the system (in
            // the verbatim form past MAX_PATH, as checked below), not from the C runtime, which
            // would take no such path.
            EXPECT_EQ(documents::unreadable(given_verbatim ? verbatim(document) : document),
                      std::nullopt);
            const auto asked_for = recording.attributes_asked();
            EXPECT_TRUE(std::any_of(asked_for.begin(), asked_for.end(), [&](const std::wstring& p) {
                return p.ends_with(document.filename().native());
            })) << "the document's kind was not asked of the system";
            fakes::TestApp app;
            (void)open_fetch_and_save(app, given_verbatim ? verbatim(document) : document, "old",
                                      "new");
            EXPECT_EQ(read_verbatim(document), "new");
            EXPECT_EQ(names_in(folder), std::vector<std::wstring>{document.filename().native()})
                << "something was left beside the document";
            for (const std::wstring& path : recording.paths()) {
                SCOPED_TRACE(narrow(path));
                EXPECT_TRUE(path.size() < MAX_PATH || path.starts_with(L"\\\\?\\"))
                    << "a path the system takes only with long paths turned on";
            }
        }
    }
}

TEST(WindowsLongPaths, a_folder_whose_name_ends_in_a_dot_or_space_keeps_the_verbatim_form) {
    fakes::TempDir dir;
    for (const wchar_t* name : {L"work.", L"work "}) {
        SCOPED_TRACE(narrow(name));
        const fs::path folder = dir.path() / name;
        make_folders(folder);
        RemovedAtEnd removed(folder);
        // The plain form of the same path names this other folder.
        make_folders(dir.path() / L"work");
        const fs::path document = folder / L"A.quenvale";
        write_verbatim(document, "old");
        write_verbatim(dir.path() / L"work" / L"A.quenvale", "other");

        fakes::TestApp t;
        const fs::path taken = open_fetch_and_save(t, verbatim(document), "old", "new");
        EXPECT_TRUE(taken.native().starts_with(L"\\\\?\\")) << narrow(taken.native());
        EXPECT_EQ(read_verbatim(document), "new");
        EXPECT_EQ(read_verbatim(dir.path() / L"work" / L"A.quenvale"), "other");
    }
}

} // namespace
