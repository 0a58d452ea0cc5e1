// Checks what the Windows installer leaves behind, run under Wine by installer_test.sh around a
// silent install and a silent uninstall in a prefix of the test's own:
//
//   installer_check prepare     values another program put under the user's classes
//   installer_check --gtest_filter=Installed.*
//   installer_check --gtest_filter=Running.*:Interactive.*   (installer_runs.cpp)
//   installer_check uninstall   runs the uninstall entry's command silently
//   installer_check --gtest_filter=Removed.*
//
// QUENVALE_DIST (the installed tree of the build), QUENVALE_SETUP (the installer), both as paths
// of the build machine, and QUENVALE_VERSION come from the build.
#include "installer_check.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <objidl.h>
#include <propsys.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <thumbcache.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace installer {

// Compares what an NSIS installer and its uninstaller leave in the registry and on disk with the
// build's own tree, and activates the registered thumbnail handler to see it draw. The small
// readers come first and report absence as a value (nullopt, false, an empty path or set), so the
// tests decide what a miss means. State passes between separate runs of the program through the
// registry and the user's folders alone. The order therefore matters: prepare before the install,
// the Installed tests before uninstall, the Removed and Kept tests after it.
std::wstring widen(const char* text) {
    return fs::path(text).wstring();
}

// A build path such as /build/dist becomes Z:/build/dist and then, through make_preferred,
// Z:\build\dist.
fs::path from_build_machine(const char* path) {
    return fs::path(L"Z:" + widen(path)).make_preferred();
}

// An empty name reads the key's default value. A missing value gives nullopt while a value holding
// an empty string gives L"", and the OpenWithProgids rows below depend on that difference. The
// first call asks only for the size, the second fetches the text.
std::optional<std::wstring> read_string(HKEY root, const std::wstring& key,
                                        const std::wstring& name) {
    DWORD size = 0;
    if (RegGetValueW(root, key.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_REG_SZ,
                     nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The size is in bytes and counts the terminator: "Both" takes 10 bytes, so five wide
    // characters are allocated.
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_REG_SZ,
                     nullptr, value.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The second call has set size to the bytes it really wrote, which may be fewer than the first
    // call asked for. The loop then drops the terminator, since a std::wstring that kept it would
    // compare unequal to the expected text.
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    return value;
}

// A value of another type counts as absent, because the flag restricts the read to REG_DWORD.
std::optional<DWORD> read_dword(HKEY root, const std::wstring& key, const std::wstring& name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Any failure to open the key reads as "does not exist", a refused access included.
bool key_exists(HKEY root, const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

// With no buffers passed, the call only tests for presence, and it accepts every type. An empty
// name means the default value, as in read_string.
bool value_exists(HKEY root, const std::wstring& key, const std::wstring& name) {
    return RegGetValueW(root, key.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_ANY,
                        nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Gives an empty path when the folder can't be found. The shell's string has to be freed on
// failure too, and CoTaskMemFree accepts null; the path has taken its own copy by then.
fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    fs::path result = SUCCEEDED(hr) ? fs::path(path) : fs::path();
    CoTaskMemFree(path);
    return result;
}

fs::path install_dir() {
    return known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Quenvale";
}

fs::path shortcut() {
    return known_folder(FOLDERID_Programs) / L"Quenvale.lnk";
}

fs::path user_settings() {
    return known_folder(FOLDERID_RoamingAppData) / L"Quenvale";
}

// Shares %LOCALAPPDATA% with install_dir() but lies outside Programs, so removing the installation
// folder leaves this one alone.
fs::path user_web_data() {
    return known_folder(FOLDERID_LocalAppData) / L"Quenvale";
}

fs::path dist() {
    return from_build_machine(QUENVALE_DIST);
}

// Binary mode keeps line endings and bytes as they are on disk. A file that can't be opened reads
// as an empty string, the same as an empty file.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Folders themselves are not listed, so an empty one leaves no trace in the result. A missing top
// gives an empty set, and an error on the way ends the walk with the files found so far.
std::set<fs::path> files_under(const fs::path& top) {
    std::set<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->is_regular_file()) files.insert(fs::relative(it->path(), top));
    return files;
}

} // namespace installer

namespace {

using namespace installer;
using Microsoft::WRL::ComPtr;

// The installer is taken out by its bare file name, which matches only an entry directly under the
// tree's top; if it isn't there, erase does nothing.
std::set<fs::path> packaged_files() {
    auto files = files_under(dist());
    files.erase(fs::path(from_build_machine(QUENVALE_SETUP)).filename());
    return files;
}

// Holds COM open for a scope. Tests declare it before their ComPtrs, so that it is destroyed after
// them and no interface is released once COM is gone.
class Com {
  public:
    Com() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~Com() {
        // S_FALSE, for a thread already initialised, is a success as well and needs its matching
        // CoUninitialize; a failed call must not be matched.
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;

  private:
    HRESULT hr_;
};

TEST(Installed, the_installer_carries_its_version_in_its_file_properties) {
    const std::wstring setup = from_build_machine(QUENVALE_SETUP);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(setup.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    // The pointers VerQueryValueW hands out below point into this block, so it has to outlive
    // them.
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(setup.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::wstring version = widen(QUENVALE_VERSION);
    const std::wstring quad = std::to_wstring(HIWORD(fixed->dwProductVersionMS)) + L"." +
                              std::to_wstring(LOWORD(fixed->dwProductVersionMS)) + L"." +
                              std::to_wstring(HIWORD(fixed->dwProductVersionLS)) + L"." +
                              std::to_wstring(LOWORD(fixed->dwProductVersionLS));
    // rfind from position 0 is a test for a prefix. The added dot keeps 1.4.2 from matching
    // 1.4.20.0.
    EXPECT_EQ(quad.rfind(version + L".", 0), 0u) << "product version " << quad.c_str();

    // 1033 (US English) in the Unicode code page 1200, where NSIS writes its strings.
    for (const wchar_t* name : {L"ProductVersion", L"FileVersion"}) {
        wchar_t* text = nullptr;
        // 040904b0 is the language and the code page in hexadecimal: 0x0409 is 1033, 0x04b0 is
        // 1200.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        ASSERT_TRUE(
            VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
            << path.c_str();
        EXPECT_EQ(std::wstring(text), version) << path.c_str();
    }
}

TEST(Installed, every_file_of_the_tree_and_nothing_else_but_the_uninstaller) {
    const auto expected = packaged_files();
    // An empty tree would let the comparisons below pass without comparing a file.
    ASSERT_FALSE(expected.empty());
    auto installed = files_under(install_dir());
    // erase returns how many entries it removed, so this both requires the uninstaller and takes
    // it out before the sets are compared.
    EXPECT_EQ(installed.erase(L"Uninstall.exe"), 1u);
    EXPECT_EQ(installed, expected);
    for (const auto& file : expected)
        EXPECT_TRUE(contents(install_dir() / file) == contents(dist() / file))
            << file.string() << " differs from the build's";
}

TEST(Installed, the_keys_under_the_users_classes) {
    const std::wstring dir = install_dir().wstring();
    struct Value {
        std::wstring key, name, expected;
    };
    // An empty name stands for the key's default value. The ",1" after DefaultIcon's path is an
    // index from zero, hence the second icon group.
    const Value values[] = {
        {classes + L"\\CLSID\\" + clsid_text + L"\\InprocServer32", L"",
         dir + L"\\quenvale_thumbs.dll"},
        {classes + L"\\CLSID\\" + clsid_text + L"\\InprocServer32", L"ThreadingModel", L"Both"},
        {classes + L"\\.quenvale", L"", L"Quenvale.Document"},
        {classes + L"\\.quenvale\\OpenWithProgids", L"Quenvale.Document", L""},
        {provider_key, L"", clsid_text},
        {progid_key + L"\\DefaultIcon", L"", dir + L"\\quenvale.exe,1"},
        {progid_key + L"\\shell\\open\\command", L"", L"\"" + dir + L"\\quenvale.exe\" \"%1\""},
        // Another program's association for the extension stays as it was.
        {classes + L"\\.quenvale\\OpenWithProgids", foreign_progid, L""},
    };
    for (const auto& value : values) {
        SCOPED_TRACE(testing::Message()
                     << fs::path(value.key).string() << " : " << fs::path(value.name).string());
        const auto read = read_string(HKEY_CURRENT_USER, value.key, value.name);
        // A missing value ends the test here, before the dereference; a wrong one is reported and
        // the loop goes on.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, value.expected);
    }
}

TEST(Installed, the_uninstall_entry_describes_the_installation) {
    const std::wstring dir = install_dir().wstring();
    struct Value {
        std::wstring name, expected;
    };
    // The folder after _?= stands last and without quotes, because NSIS takes the rest of the
    // command line as the path, spaces included.
    const Value values[] = {
        {L"DisplayName", L"Quenvale"},
        {L"DisplayVersion", widen(QUENVALE_VERSION)},
        {L"Publisher", L"Quenvale"},
        {L"InstallLocation", dir},
        {L"UninstallString", L"\"" + dir + L"\\Uninstall.exe\" _?=" + dir},
        {L"QuietUninstallString", L"\"" + dir + L"\\Uninstall.exe\" /S _?=" + dir},
    };
    for (const auto& value : values) {
        SCOPED_TRACE(fs::path(value.name).string());
        const auto read = read_string(HKEY_CURRENT_USER, uninstall_key, value.name);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, value.expected);
    }

    // The size shown in the list of programs, in KiB: that of the installed files.
    std::uintmax_t bytes = 0;
    // Uninstall.exe is counted here, unlike in the comparison with the build's tree. The tolerance
    // is 64 KiB either way: for 10,485,760 bytes, 10240 KiB, anything from 10176 to 10304 passes.
    for (const auto& file : files_under(install_dir()))
        bytes += fs::file_size(install_dir() / file);
    const auto size = read_dword(HKEY_CURRENT_USER, uninstall_key, L"EstimatedSize");
    ASSERT_TRUE(size.has_value());
    EXPECT_NEAR(static_cast<double>(*size), static_cast<double>(bytes) / 1024, 64.0);
}

TEST(Installed, the_start_menu_shortcut_starts_the_program) {
    Com com;
    ASSERT_TRUE(fs::exists(shortcut()));
    ComPtr<IShellLinkW> link;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)),
              S_OK);
    ComPtr<IPersistFile> file;
    ASSERT_EQ(link.As(&file), S_OK);
    ASSERT_EQ(file->Load(shortcut().c_str(), STGM_READ), S_OK);
    wchar_t target[MAX_PATH] = {};
    // The raw path is the target as the shortcut stores it, without environment variables
    // expanded.
    ASSERT_EQ(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH), S_OK);
    EXPECT_EQ(fs::path(target), install_dir() / L"quenvale.exe");
}

TEST(Installed, the_document_icon_is_the_programs_second_icon_group) {
    const fs::path program = install_dir() / L"quenvale.exe";
    // Index -1 with no arrays to fill returns the number of icon groups in the file and extracts
    // nothing.
    const UINT groups = ExtractIconExW(program.c_str(), -1, nullptr, nullptr, 0);
    if (groups == 0) GTEST_SKIP() << "quenvale.exe carries no icons in this build";
    ASSERT_GE(groups, 2u);
    HICON icon = nullptr;
    // Indexes start at zero, so 1 is the second group, the one the DefaultIcon value names.
    ASSERT_EQ(ExtractIconExW(program.c_str(), 1, &icon, nullptr, 1), 1u);

    // The document icon is a white page where the program icon is its blue tile: a point left
    // of the middle, a fifth of the way in.
    ICONINFO parts{};
    // GetIconInfo makes new bitmaps for colour and mask, which belong to the caller and are
    // deleted below separately from the icon.
    ASSERT_TRUE(GetIconInfo(icon, &parts));
    BITMAP shape{};
    ASSERT_EQ(GetObjectW(parts.hbmColor, sizeof shape, &shape), static_cast<int>(sizeof shape));
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = shape.bmWidth;
    // A negative height asks for the rows from the top down, so that y counts from the upper edge.
    format.bmiHeader.biHeight = -shape.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a pixel the rows need no padding, which is why the offset below can be worked out
    // from the width alone.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(shape.bmWidth) * shape.bmHeight * 4);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, parts.hbmColor, 0, shape.bmHeight, pixels.data(), &format,
                               DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(parts.hbmColor);
    DeleteObject(parts.hbmMask);
    DestroyIcon(icon);
    // Checked only after everything has been released, since a failing ASSERT leaves the function
    // at once.
    ASSERT_EQ(rows, shape.bmHeight);
    const std::size_t x = shape.bmWidth / 5;
    const std::size_t y = shape.bmHeight / 2;
    // For a 32 by 32 icon, x is 6 and y is 16, so the pixel starts at byte (16 * 32 + 6) * 4 =
    // 2072. Its bytes come as blue, green, red and an unused or alpha byte; white needs all three
    // colours high.
    const std::uint8_t* blue_green_red = pixels.data() + (y * shape.bmWidth + x) * 4;
    EXPECT_GT(blue_green_red[0], 230);
    EXPECT_GT(blue_green_red[1], 230);
    EXPECT_GT(blue_green_red[2], 230);
}

// The shell's way to the handler: the extension's thumbnail-provider key names a class, and COM
// activates the class's in-process server. Wine's COM reads classes from the machine's part of
// the registry only, so where it does not know the user's class, the class key as the installer
// wrote it is copied there for the duration of the call.
class MachineCopyOfUserClass {
  public:
    // Copies the key to the same path under HKEY_LOCAL_MACHINE. Each failing step leaves made_
    // false, which the caller has to check before trying COM again.
    explicit MachineCopyOfUserClass(const std::wstring& key) : key_(key) {
        HKEY source = nullptr;
        HKEY target = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &source) != ERROR_SUCCESS)
            return;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &target, nullptr) == ERROR_SUCCESS) {
            // With no subkey named, the whole tree below source is copied, InprocServer32 with its
            // path and ThreadingModel included.
            made_ = RegCopyTreeW(source, nullptr, target) == ERROR_SUCCESS;
            RegCloseKey(target);
        }
        RegCloseKey(source);
    }
    // Deletes the tree even after a failed copy, so half of one doesn't stay behind. The key must
    // therefore be one the machine's part did not hold before; the test makes this object only
    // once COM has answered that the class is not registered.
    ~MachineCopyOfUserClass() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str()); }
    MachineCopyOfUserClass(const MachineCopyOfUserClass&) = delete;
    MachineCopyOfUserClass& operator=(const MachineCopyOfUserClass&) = delete;

    [[nodiscard]] bool made() const { return made_; }

  private:
    std::wstring key_;
    bool made_ = false;
};

TEST(Installed, the_handler_registered_for_documents_draws_their_thumbnail) {
    Com com;
    const auto named = read_string(HKEY_CURRENT_USER, provider_key, L"");
    ASSERT_TRUE(named.has_value());
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(named->c_str(), &clsid), S_OK);

    ComPtr<IInitializeWithStream> thumb;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&thumb));
    // Declared outside the branch so that the copied key lasts to the end of the test, early exits
    // through ASSERT included.
    std::optional<MachineCopyOfUserClass> copy;
    if (hr == REGDB_E_CLASSNOTREG) {
        copy.emplace(classes + L"\\CLSID\\" + *named);
        ASSERT_TRUE(copy->made());
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&thumb));
    }
    ASSERT_EQ(hr, S_OK);

    // A document saved by the editor, read from a file as the shell hands it over.
    const fs::path document = fs::temp_directory_path() / L"installed-thumbnail.quenvale";
    {
        std::ofstream out(document, std::ios::binary);
        out << thumbs::testing::document_with(
            thumbs::testing::png_of(thumbs::testing::pattern(120, 60)));
    }
    ComPtr<IStream> stream;
    ASSERT_EQ(SHCreateStreamOnFileEx(document.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE,
                                     FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &stream),
              S_OK);
    ASSERT_EQ(thumb->Initialize(stream.Get(), STGM_READ), S_OK);
    ComPtr<IThumbnailProvider> provider;
    ASSERT_EQ(thumb.As(&provider), S_OK);
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    // 96 bounds the longer side: the 120 by 60 picture shrinks by 0.8 to 96 by 48, keeping its
    // proportions.
    ASSERT_EQ(provider->GetThumbnail(96, &bitmap, &alpha), S_OK);
    BITMAP shape{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof shape, &shape), static_cast<int>(sizeof shape));
    EXPECT_EQ(shape.bmWidth, 96);
    EXPECT_EQ(shape.bmHeight, 48);
    EXPECT_EQ(shape.bmBitsPixel, 32);
    EXPECT_EQ(alpha, WTSAT_ARGB);
    // The bitmap belongs to the caller once GetThumbnail has returned it.
    DeleteObject(bitmap);
    // The handler's interfaces may still hold the stream, and the file can't be expected to go
    // while it is open, so all of them are released before the removal.
    provider.Reset();
    thumb.Reset();
    stream.Reset();
    std::error_code ignored;
    fs::remove(document, ignored);
}

TEST(Removed, every_installed_file_and_folder) {
    // Tests the folder itself, so an empty one left behind fails as well, with nothing listed
    // after "left:". The list is built only when the check fails.
    EXPECT_FALSE(fs::exists(install_dir())) << "left: " << [] {
        std::string left;
        for (const auto& file : files_under(install_dir()))
            left += file.string() + " ";
        return left;
    }();
    EXPECT_FALSE(fs::exists(shortcut()));
}

TEST(Removed, its_keys_and_values_but_not_another_programs) {
    for (const std::wstring& key : {classes + L"\\CLSID\\" + clsid_text, progid_key, uninstall_key,
                                    classes + L"\\.quenvale\\ShellEx"})
        EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, key)) << fs::path(key).string();
    // Only the default value of the extension's key has to be gone. The key itself must survive,
    // since the other program's value lies in a subkey of it.
    EXPECT_FALSE(value_exists(HKEY_CURRENT_USER, classes + L"\\.quenvale", L""));
    EXPECT_FALSE(value_exists(HKEY_CURRENT_USER, classes + L"\\.quenvale\\OpenWithProgids",
                              L"Quenvale.Document"));
    // prepare wrote this value before the install, so it must outlast both the install and the
    // uninstall.
    EXPECT_TRUE(
        value_exists(HKEY_CURRENT_USER, classes + L"\\.quenvale\\OpenWithProgids", foreign_progid));
}

// After a silent uninstall: the user's settings and the web view's data, which prepare made.
TEST(Kept, the_users_settings_and_web_data_after_a_silent_uninstall) {
    EXPECT_TRUE(fs::exists(user_settings() / L"appearance.json"));
    EXPECT_TRUE(fs::exists(user_web_data() / L"WebView" / L"Local State"));
}

// The document type carries the program's application id, which the program gives itself, so
// that its documents go to the program's jump list. (The shortcut gets the same id through the
// shell link's property store; Wine 8's shell link has none to read it back from: E_NOTIMPL.)
TEST(Installed, the_document_type_carries_the_programs_application_id) {
    // Comparing optionals makes a missing value fail as a plain mismatch, with no dereference to
    // guard.
    EXPECT_EQ(read_string(HKEY_CURRENT_USER, progid_key, L"AppUserModelID"),
              std::optional<std::wstring>(L"Quenvale.Quenvale"));
}

// Has to run before the install, or the foreign value would not have been there for the installer
// to respect. The exit code tells only whether the registry value was written; missing files show
// up later in the Kept test.
int prepare() {
    // What a session of the program leaves: its settings and the web view's data.
    std::error_code ec;
    fs::create_directories(user_settings(), ec);
    fs::create_directories(user_web_data() / L"WebView", ec);
    std::ofstream(user_settings() / L"appearance.json") << R"({"pref":"dark","theme":"dark"})";
    std::ofstream(user_web_data() / L"WebView" / L"Local State") << "{}";

    HKEY key = nullptr;
    const std::wstring path = classes + L"\\.quenvale\\OpenWithProgids";
    // Creates the missing keys on the way, the extension's own included, or opens the key if it
    // already exists.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return 1;
    // The entry's name carries the meaning, its text is empty. The size passed still counts the
    // terminator: 2 bytes.
    const wchar_t empty[] = L"";
    const LSTATUS status = RegSetValueExW(key, foreign_progid.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(empty), sizeof empty);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 0 : 1;
}

// Runs the uninstall entry's silent command, as deployment tools do, and waits for it.
int uninstall() {
    const auto command = read_string(HKEY_CURRENT_USER, uninstall_key, L"QuietUninstallString");
    if (!command) {
        std::fputs("installer_check: no uninstall entry\n", stderr);
        return 1;
    }
    // CreateProcessW may write into its command line, so it gets a buffer of its own. With no
    // application name given, the program is taken from the quoted start of the line.
    std::wstring line = *command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "installer_check: the uninstaller did not start (%lu)\n",
                     GetLastError());
        return 1;
    }
    // Gives up waiting after a minute but does not end the uninstaller.
    const DWORD waited = WaitForSingleObject(process.hProcess, 60'000);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Both are needed: after a timeout the exit code is STILL_ACTIVE (259), not the uninstaller's
    // result, and a finished uninstaller can still have failed.
    if (waited != WAIT_OBJECT_0 || status != 0) {
        std::fprintf(stderr, "installer_check: the uninstaller failed (%lu)\n", status);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The two modes that change the system count only as the sole argument and return before
    // GoogleTest starts. Everything else goes to GoogleTest, so a run without a filter executes
    // every suite at once, whatever state the prefix is in.
    if (argc == 2 && std::strcmp(argv[1], "prepare") == 0) return prepare();
    if (argc == 2 && std::strcmp(argv[1], "uninstall") == 0) return uninstall();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
