// The whole program on the Windows backend under Wine: start-up as the program runs it, the
// real window, menu bar and dialogs, with the page's side of the bridge played by the page
// double (no web engine runs under Wine). A driver thread is the person. And the built
// quenvale.exe itself, started as its own process beside the stand-in engine.

// Before any Windows header, whose MessageBox macro would rename the seam's type.
#include "support/fakes.h"

#include "backend.h"
#include "driver.h"
#include "imports.h"
#include "page.h"
#include "parts.h"
#include "startup.h"
#include "support.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using driver::Item;

// The program on a thread of its own, which is its UI thread; the user folders in a folder of
// the test's own.
class Program {
  public:
    explicit Program(page::Document document, std::vector<std::string> args = {})
        : page_(std::move(document)), appdata_(L"APPDATA", (dir_.path() / "roaming").wstring()),
          localappdata_(L"LOCALAPPDATA", (dir_.path() / "local").wstring()) {
        args.insert(args.begin(), "quenvale.exe");
        ui_ = std::thread([this, args] {
            platform::win32::Backend real;
            page::Backend backend(real, page_);
            status_ = startup::run(backend, args);
            ended_ = true;
        });
        window_ = driver::wait_for_window(
            [](HWND w) { return driver::class_of(w) == L"QuenvaleWindow"; }, "the main window");
    }

    ~Program() {
        if (!ended_) close_without_saving();
        if (!ended_) {
            // A program that does not end cannot be joined; end the test process instead.
            ADD_FAILURE() << "the program did not end";
            std::_Exit(1);
        }
        ui_.join();
    }

    HWND window() const { return window_; }
    page::Page& page() { return page_; }
    const fs::path& dir() const { return dir_.path(); }
    bool ended() const { return ended_; }
    int status() const { return status_; }
    bool wait_end() {
        return driver::wait_until([&] { return ended_.load(); });
    }

    // The bar once the page has booted, read back from the window.
    std::vector<Item> bar() {
        HMENU menu = nullptr;
        driver::wait_until([&] { return (menu = ::GetMenu(window_)) != nullptr; });
        return menu ? driver::read_menu(menu) : std::vector<Item>{};
    }

    bool title_becomes(const std::wstring& title) {
        return driver::wait_until([&] { return driver::text_of(window_) == title; });
    }

    // The close button's request, as the window's system menu sends it.
    void press_close() { ::PostMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0); }

    void close_without_saving() {
        press_close();
        driver::wait_until([&] {
            if (ended_) return true;
            HWND box = nullptr;
            ::EnumThreadWindows(
                ::GetWindowThreadProcessId(window_, nullptr),
                [](HWND w, LPARAM found) -> BOOL {
                    if (!::IsWindowVisible(w) || driver::class_of(w) != L"#32770") return TRUE;
                    *reinterpret_cast<HWND*>(found) = w;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&box));
            if (box && !driver::press_task_button(box, L"Don't Save"))
                ::SendMessageW(box, WM_CLOSE, 0, 0);
            return false;
        });
    }

  private:
    fakes::TempDir dir_;
    page::Page page_;
    wintest::ScopedEnv appdata_, localappdata_;
    std::thread ui_;
    std::atomic<bool> ended_{false};
    std::atomic<int> status_{-1};
    HWND window_ = nullptr;
};

page::Document chair() {
    page::Document d;
    d.suggested = "Chair";
    d.model = json::parse(R"({
        "menus": [
            {"title": "View", "sections": [
                [{"cmd": "Grid", "label": "Show Grid"}, {"cmd": "Snap", "label": "Snap & Align"}],
                [{"cmd": "Reset", "label": "Reset View"}]]},
            {"title": "Tools", "sections": [[{"cmd": "Spin", "label": "Spin"}]]}
        ],
        "order": ["File", "Edit", "View", "Tools"],
        "settings": "Preferences"
    })");
    d.enabled = {{"Snap", false}};
    d.checked = {{"Grid", true}};
    return d;
}

// The page commands the host ran, in order.
std::vector<std::string> commands_run(const page::Page& page) {
    std::vector<std::string> out;
    for (const page::Script& s : page.scripts())
        if (s.body == "return quenvaleHost.run(args)" && s.args.is_string())
            out.push_back(s.args.get<std::string>());
    return out;
}

const Item& item(const std::vector<Item>& bar, const std::vector<std::wstring>& path) {
    static const Item none{.text = L"(missing)"};
    const Item* found = driver::find(bar, path);
    EXPECT_TRUE(found) << driver::utf8(path.back());
    return found ? *found : none;
}

// A pixel of the menu bar: near the left edge of its title `item` (from 1).
COLORREF bar_pixel(HWND window, LONG item) {
    MENUBARINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMenuBarInfo(window, OBJID_MENU, item, &info)) return CLR_INVALID;
    RECT frame{};
    ::GetWindowRect(window, &frame);
    const int x = info.rcBar.left + 2 - frame.left;
    const int y = (info.rcBar.top + info.rcBar.bottom) / 2 - frame.top;
    HDC dc = ::GetWindowDC(window);
    const COLORREF colour = ::GetPixel(dc, x, y);
    ::ReleaseDC(window, dc);
    return colour;
}

bool dark(COLORREF c) {
    return c != CLR_INVALID && GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 80;
}
bool light(COLORREF c) {
    return c != CLR_INVALID && GetRValue(c) + GetGValue(c) + GetBValue(c) > 3 * 170;
}

HWND wait_for_prompt(Program& program) {
    return driver::wait_for_window(
        [&](HWND w) {
            return driver::class_of(w) == L"#32770" && ::GetWindow(w, GW_OWNER) == program.window();
        },
        "a dialog over the window");
}

TEST(Program, opens_its_window_with_the_bar_of_the_pages_model_and_the_title_of_its_record) {
    Program program(chair());
    ASSERT_TRUE(program.window());

    // 1440 × 900 logical pixels of client area at this display's 96 DPI, before the bar came.
    RECT expected{0, 0, 1440, 900}, actual{};
    ::AdjustWindowRectEx(&expected, WS_OVERLAPPEDWINDOW, FALSE, 0);
    ::GetWindowRect(program.window(), &actual);
    EXPECT_EQ(actual.right - actual.left, expected.right - expected.left);
    EXPECT_EQ(actual.bottom - actual.top, expected.bottom - expected.top);
    EXPECT_TRUE(::IsWindowVisible(program.window()));

    EXPECT_TRUE(program.title_becomes(L"Chair - Quenvale"))
        << driver::utf8(driver::text_of(program.window()));
    const std::vector<Item> bar = program.bar();
    EXPECT_EQ(driver::texts(bar),
              (std::vector<std::wstring>{L"&File", L"&Edit", L"&View", L"&Tools", L"&Help"}));
    struct Level {
        std::vector<std::wstring> path, texts;
    };
    for (const Level& level : std::vector<Level>{
             {{L"&File"},
              {L"&Open…\tCtrl+O", L"Open &Recent", L"&Import…\tCtrl+Shift+I", L"-",
               L"&Save\tCtrl+S", L"Save &As…\tCtrl+Shift+S", L"Re&vert to Saved", L"-", L"E&xit"}},
             {{L"&File", L"Open &Recent"}, {L"No recent documents"}},
             {{L"&Edit"},
              {L"&Undo\tCtrl+Z", L"&Redo\tCtrl+Y", L"-", L"&Delete\tDel", L"Select &All\tCtrl+A",
               L"Deselect All\tCtrl+Shift+A"}},
             // A page label's "&" shows literally: doubled in the native text.
             {{L"&View"}, {L"Show Grid", L"Snap && Align", L"-", L"Reset View"}},
             {{L"&Tools"}, {L"Spin", L"-", L"&Settings…\tCtrl+,"}},
             {{L"&Help"},
              {L"Quenvale &Help\tF1", L"-", L"Check for &Updates…", L"&About Quenvale"}},
         })
        EXPECT_EQ(driver::texts(item(bar, level.path).children), level.texts)
            << driver::utf8(level.path.back());

    // The bar took its height from the client area, and the view follows the client area: the
    // engine's last bounds are the whole of it.
    const SIZE client = driver::client_size(program.window());
    EXPECT_EQ(client.cx, 1440);
    EXPECT_LT(client.cy, 900);
    const std::string bounds =
        "bounds 0 0 " + std::to_string(client.cx) + " " + std::to_string(client.cy);
    std::string last;
    EXPECT_TRUE(driver::wait_until([&] {
        std::istringstream lines(program.page().engine_log());
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("bounds ")) last = line;
        return last == bounds;
    })) << last;

    // The states the page reported, and those the host fixes. The program's thread sets the page's
    // states once the bar is in the window, so they are read again until they have arrived.
    EXPECT_TRUE(driver::wait_until([&] {
        const std::vector<Item> now = program.bar();
        return item(now, {L"&View", L"Show Grid"}).checked &&
               item(now, {L"&View", L"Snap && Align"}).disabled;
    })) << "the page's reported states";
    EXPECT_FALSE(item(bar, {L"&View", L"Reset View"}).disabled);
    EXPECT_TRUE(item(bar, {L"&File", L"Open &Recent", L"No recent documents"}).disabled);
    EXPECT_TRUE(item(bar, {L"&Help", L"Check for &Updates…"}).disabled);

    // Later reports change the title and the states of the same bar.
    program.page().edit([](page::Document& d) {
        d.edited = true;
        d.enabled = {{"Snap", true}};
        d.checked = {{"Grid", false}};
    });
    EXPECT_TRUE(program.title_becomes(L"*Chair - Quenvale"))
        << driver::utf8(driver::text_of(program.window()));
    const std::vector<Item> after = program.bar();
    EXPECT_FALSE(item(after, {L"&View", L"Show Grid"}).checked);
    EXPECT_FALSE(item(after, {L"&View", L"Snap && Align"}).disabled);
}

TEST(Program, moving_minimising_and_restoring_the_window_reach_the_engine) {
    Program program(chair());
    ASSERT_FALSE(program.bar().empty());
    const auto logged = [&](const std::string& line) {
        return driver::wait_until([&] {
            std::istringstream lines(program.page().engine_log());
            for (std::string l; std::getline(lines, l);)
                if (l == line) return true;
            return false;
        });
    };
    // The engine's scheme was set from the program's look when the view was put in the window.
    EXPECT_TRUE(logged("color scheme light") || logged("color scheme dark"));
    ::SetWindowPos(program.window(), nullptr, 40, 30, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(logged("moved"));
    ::ShowWindow(program.window(), SW_MINIMIZE);
    EXPECT_TRUE(logged("visible 0"));
    ::ShowWindow(program.window(), SW_RESTORE);
    EXPECT_TRUE(logged("visible 1"));
}

// What the title bar's attribute calls asked, and which attribute the system knows.
std::vector<std::pair<DWORD, BOOL>> title_bar_calls;
DWORD known_attribute = 0;
HRESULT WINAPI record_attribute(HWND, DWORD attribute, LPCVOID value, DWORD) {
    title_bar_calls.emplace_back(attribute, *static_cast<const BOOL*>(value));
    return attribute == known_attribute ? S_OK : E_INVALIDARG;
}

TEST(TitleBar, is_made_dark_by_the_attribute_of_the_build_it_runs_on) {
    struct Case {
        DWORD known;
        std::vector<std::pair<DWORD, BOOL>> calls;
    };
    for (const Case& c : {Case{20, {{20, TRUE}}}, Case{19, {{20, TRUE}, {19, TRUE}}},
                          Case{0, {{20, TRUE}, {19, TRUE}}}}) {
        SCOPED_TRACE(c.known);
        title_bar_calls.clear();
        known_attribute = c.known;
        platform::win32::set_dark_title_bar(nullptr, true, &record_attribute);
        EXPECT_EQ(title_bar_calls, c.calls);
    }
}

TEST(Program, the_bars_titles_follow_the_pages_appearance) {
    Program program(chair());
    ASSERT_FALSE(program.bar().empty());
    // The page shows dark: the bar's titles are drawn dark, their labels still there to read.
    // (The strip beyond them takes the bar's background brush on Windows; Wine paints it in its
    // own menu colour.)
    const auto titles = [&](bool (*shade)(COLORREF)) {
        return driver::wait_until([&] {
            return shade(bar_pixel(program.window(), 1)) && shade(bar_pixel(program.window(), 5));
        });
    };
    EXPECT_TRUE(titles(dark)) << std::hex << bar_pixel(program.window(), 1);
    EXPECT_EQ(driver::texts(program.bar()).front(), L"&File");

    program.page().edit([](page::Document& d) { d.appearance = "light"; });
    EXPECT_TRUE(titles(light)) << std::hex << bar_pixel(program.window(), 1);
    EXPECT_EQ(driver::texts(program.bar()).front(), L"&File");
}

// Windows' app mode as the user sets it in Settings: the personalisation value written, then the
// change announced to every top-level window. The prefix's own value is put back afterwards.
class AppMode {
  public:
    AppMode() {
        DWORD size = sizeof before_;
        had_ = ::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &before_,
                              &size) == ERROR_SUCCESS;
    }
    ~AppMode() {
        if (had_) write(before_);
        else ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
    }
    void set_light(bool light) { write(light ? 1 : 0); }
    static void announce(HWND window, const wchar_t* setting) {
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(setting),
                              SMTO_BLOCK, 5000, &ignored);
    }

  private:
    static constexpr const wchar_t* key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    static constexpr const wchar_t* name = L"AppsUseLightTheme";
    void write(DWORD value) {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &value, sizeof value),
                  ERROR_SUCCESS);
    }
    DWORD before_ = 0;
    bool had_ = false;
};

// The background the engine was last given, from its log ("background R G B A").
std::string last_background(const page::Page& page) {
    std::istringstream lines(page.engine_log());
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("background ")) last = line;
    return last;
}

// The program started dark with the page's preference `pref`, then Windows switched to light app
// mode and back: whether the window, its bar and the view behind the page followed.
void switch_app_mode_under(const char* pref) {
    AppMode mode;
    mode.set_light(false);
    page::Document document = chair();
    document.appearance = "dark";
    document.appearance_pref = pref;
    Program program(document);
    ASSERT_FALSE(program.bar().empty());
    const auto titles = [&](bool (*shade)(COLORREF), std::chrono::milliseconds within) {
        return driver::wait_until(
            [&] {
                return shade(bar_pixel(program.window(), 1)) &&
                       shade(bar_pixel(program.window(), 5));
            },
            within);
    };
    ASSERT_TRUE(titles(dark, driver::patience));

    // Another setting's announcement leaves the look alone, as does the value alone.
    mode.set_light(true);
    AppMode::announce(program.window(), L"Environment");
    EXPECT_FALSE(titles(light, 1s));

    AppMode::announce(program.window(), L"ImmersiveColorSet");
    const bool follows = std::string(pref) == "system";
    EXPECT_EQ(titles(light, follows ? driver::patience : 1500ms), follows);
    EXPECT_EQ(last_background(program.page()),
              follows ? "background 214 217 221 255" : "background 10 13 16 255");

    mode.set_light(false);
    AppMode::announce(program.window(), L"ImmersiveColorSet");
    EXPECT_TRUE(titles(dark, driver::patience));
}

// With the "system" preference the window, its bar and the view behind the page follow Windows'
// app mode while the program runs; with a preference of its own the page keeps it.
TEST(Program, with_the_system_preference_the_window_follows_windows_app_mode_while_it_runs) {
    switch_app_mode_under("system");
}
TEST(Program, with_a_preference_of_its_own_the_window_keeps_it_when_windows_app_mode_changes) {
    switch_app_mode_under("dark");
}

TEST(Program, a_menu_choice_by_command_or_by_alt_f10_mnemonic_and_enter_runs_the_pages_command) {
    Program program(chair());
    const std::vector<Item> bar = program.bar();
    ::PostMessageW(program.window(), WM_COMMAND, item(bar, {L"&View", L"Reset View"}).command, 0);
    EXPECT_TRUE(driver::wait_until([&] { return commands_run(program.page()).size() == 1; }));

    // Real keys through the system's input queue: the menu key opens the bar, the mnemonic opens
    // Tools with its first item selected, Enter chooses it.
    ASSERT_TRUE(::SetForegroundWindow(program.window()));
    driver::wait_until([&] { return ::GetForegroundWindow() == program.window(); });
    for (WORD menu_key : {WORD(VK_MENU), WORD(VK_F10)}) {
        const std::size_t before = commands_run(program.page()).size();
        driver::tap(menu_key);
        driver::tap('T');
        driver::tap(VK_RETURN);
        EXPECT_TRUE(driver::wait_until(
            [&] { return commands_run(program.page()).size() == before + 1; }, 5s))
            << "menu key " << menu_key;
    }
    EXPECT_EQ(commands_run(program.page()), (std::vector<std::string>{"Reset", "Spin", "Spin"}));
}

TEST(Program, the_close_button_asks_about_unsaved_changes_and_saves_through_the_save_dialog) {
    page::Document document = chair();
    document.edited = true;
    document.text = "{\"chair\":[1,2,3]}"; // no final line break: written exactly
    Program program(document);
    ASSERT_TRUE(program.title_becomes(L"*Chair - Quenvale"));
    const fs::path target = program.dir() / "Chair.quenvale";

    // Cancel keeps the window and the work.
    program.press_close();
    HWND prompt = wait_for_prompt(program);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(driver::text_of(prompt), L"Quenvale");
    EXPECT_TRUE(driver::child_with_text(prompt, L"Do you want to save the changes to “Chair”?"));
    EXPECT_TRUE(driver::press_task_button(prompt, L"Cancel"));
    EXPECT_TRUE(driver::wait_until([&] { return !::IsWindow(prompt); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(program.ended());
    EXPECT_TRUE(::IsWindowVisible(program.window()));

    // Save goes through the save dialog, proposing the page's name; the program ends once the
    // file is written.
    program.press_close();
    prompt = wait_for_prompt(program);
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(driver::press_task_button(prompt, L"Save"));
    HWND save = driver::wait_for_window(
        [&](HWND w) {
            return w != prompt && driver::class_of(w) == L"#32770" &&
                   ::GetWindow(w, GW_OWNER) == program.window() &&
                   driver::text_of(::GetDlgItem(w, 0x0480)) == L"Chair.quenvale";
        },
        "the save dialog");
    ASSERT_TRUE(save);
    EXPECT_TRUE(driver::choose_file(save, target));
    ASSERT_TRUE(program.wait_end());
    EXPECT_EQ(program.status(), 0);
    EXPECT_EQ(wintest::slurp(target), "{\"chair\":[1,2,3]}");
}

TEST(Program, open_and_save_as_from_the_menu_use_the_system_dialogs_typed_path_or_cancel) {
    Program program(chair());
    const std::vector<Item> bar = program.bar();
    const HMENU first_bar = ::GetMenu(program.window());
    const fs::path model = program.dir() / "Model.quenvale";
    wintest::write(model, "{}");
    wchar_t recent[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_RECENT, nullptr, SHGFP_TYPE_CURRENT, recent), S_OK);
    const fs::path shortcut = fs::path(recent) / L"Model.quenvale.lnk";
    std::error_code ignored;
    fs::remove(shortcut, ignored); // left by an earlier run in the same prefix

    ::PostMessageW(program.window(), WM_COMMAND, item(bar, {L"&File", L"&Open…\tCtrl+O"}).command,
                   0);
    HWND open = wait_for_prompt(program);
    ASSERT_TRUE(open);
    EXPECT_EQ(driver::text_of(::GetDlgItem(open, 0x0470)), L"Quenvale document");
    EXPECT_TRUE(driver::choose_file(open, model));
    // The page is asked to fetch the offered file under its own name.
    EXPECT_TRUE(driver::wait_until([&] {
        for (const page::Script& s : program.page().scripts())
            if (s.body.find("quenvaleHost.openFile(") != std::string::npos &&
                s.args.value("n", "") == "Model.quenvale")
                return true;
        return false;
    }));
    // The opened document heads the recent list, and the whole bar is built again with it.
    EXPECT_TRUE(driver::wait_until([&] {
        HMENU now = ::GetMenu(program.window());
        return now && now != first_bar;
    }));
    const std::vector<Item> rebuilt = program.bar();
    EXPECT_EQ(driver::texts(item(rebuilt, {L"&File", L"Open &Recent"}).children),
              std::vector<std::wstring>{L"Model"});
    // And the shell heard of it: Explorer's Recent folder has a shortcut named after it.
    EXPECT_TRUE(fs::exists(shortcut));

    // Save As cancelled: nothing is written and nothing is said.
    const std::size_t asked = program.page().scripts().size();
    ::PostMessageW(program.window(), WM_COMMAND,
                   item(rebuilt, {L"&File", L"Save &As…\tCtrl+Shift+S"}).command, 0);
    HWND save = wait_for_prompt(program);
    ASSERT_TRUE(save);
    EXPECT_TRUE(driver::cancel_file(save));
    EXPECT_TRUE(driver::wait_until([&] { return !::IsWindowVisible(save); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(program.dir() / "Chair.quenvale"));
    for (std::size_t i = asked; i < program.page().scripts().size(); ++i)
        EXPECT_EQ(program.page().scripts()[i].body.find("markSaved"), std::string::npos);
}

// Files dropped on the page open as on Linux: the first the program can open goes to the page,
// a document or a model it imports alike; a drop with nothing it opens gets the alert.
TEST(Program, files_dropped_on_the_page_open_the_first_the_program_opens_or_get_the_alert) {
    Program program(chair());
    ASSERT_FALSE(program.bar().empty());
    const fs::path notes = program.dir() / "notes.txt", model = program.dir() / "Model.quenvale";
    wintest::write(notes, "not a model");
    wintest::write(model, "{}");
    const auto asked_to_open = [&](const std::string& name) {
        return driver::wait_until([&] {
            for (const page::Script& s : program.page().scripts())
                if (s.body.find("quenvaleHost.openFile(") != std::string::npos &&
                    s.args.value("n", "") == name)
                    return true;
            return false;
        });
    };

    ASSERT_TRUE(program.page().drop({notes.wstring(), model.wstring()}));
    EXPECT_TRUE(asked_to_open("Model.quenvale"));

    ASSERT_TRUE(program.page().drop({notes.wstring()}));
    HWND alert = wait_for_prompt(program);
    ASSERT_TRUE(alert);
    EXPECT_EQ(driver::text_of(alert), L"Quenvale can't open “notes.txt”");
    EXPECT_TRUE(driver::child_with_text(
        alert, L"It is neither a Quenvale document nor a model of a kind Quenvale imports."));
    EXPECT_TRUE(driver::press_button(alert, IDOK));
}

// The build names files by their Linux paths; Wine sees that file system as drive Z:.
fs::path windows_path(std::string path) {
    if (!path.starts_with("/")) return path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return fs::path(driver::utf16("Z:" + path));
}

// The program as installed, in a process of its own beside the stand-in engine and the page it
// plays: its window opens with the view in it and the bar of the page's model, and the window's
// close request ends it with status 0.
TEST(Program, the_installed_program_starts_opens_its_window_and_ends_on_the_close_request) {
    fakes::TempDir dir;
    const fs::path installed = windows_path(QUENVALE_INSTALLED);
    ASSERT_TRUE(fs::exists(installed / "app" / "quenvale3d.html"));
    const std::wstring program = (installed / "quenvale.exe").wstring();
    wintest::ScopedEnv appdata(L"APPDATA", (dir.path() / "roaming").wstring());
    wintest::ScopedEnv localappdata(L"LOCALAPPDATA", (dir.path() / "local").wstring());
    wintest::ScopedEnv page(
        L"STANDIN_PAGE",
        LR"({"menus": [{"title": "View", "sections": [[{"cmd": "Grid", "label": "Grid"}]]}],)"
        LR"( "order": ["File", "Edit", "View"]})");
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &process))
        << ::GetLastError();
    HWND window =
        driver::wait_for_window([](HWND w) { return driver::class_of(w) == L"QuenvaleWindow"; },
                                "the program's window", process.dwProcessId);
    EXPECT_TRUE(window);
    if (window) {
        EXPECT_EQ(driver::text_of(window), L"Quenvale");
        // 1440 × 900 of client area before the bar came, as the frame's size shows.
        RECT expected{0, 0, 1440, 900}, actual{};
        ::AdjustWindowRectEx(&expected, WS_OVERLAPPEDWINDOW, FALSE, 0);
        ::GetWindowRect(window, &actual);
        EXPECT_EQ(actual.right - actual.left, expected.right - expected.left);
        EXPECT_EQ(actual.bottom - actual.top, expected.bottom - expected.top);
        // The page boots and the bar of its model comes. Its items cannot be read from another
        // process under Wine, but the bar is there and took its height from the client area.
        EXPECT_TRUE(driver::wait_until([&] { return ::GetMenu(window) != nullptr; }));
        EXPECT_TRUE(driver::wait_until([&] { return driver::client_size(window).cy < 900; }));
        EXPECT_EQ(driver::client_size(window).cx, 1440);
        // The view comes right after the window: the engine makes it, and no box asks for help
        // (a view that could not be made would be told in one, owned by no window).
        const DWORD id = process.dwProcessId;
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(driver::wait_until(
            [id] {
                struct Search {
                    DWORD id;
                    bool found;
                } search{id, false};
                ::EnumWindows(
                    [](HWND w, LPARAM l) -> BOOL {
                        auto& s = *reinterpret_cast<Search*>(l);
                        DWORD owner = 0;
                        ::GetWindowThreadProcessId(w, &owner);
                        if (owner == s.id && driver::class_of(w) == L"#32770") s.found = true;
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&search));
                return search.found;
            },
            1s));
        EXPECT_EQ(::WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
    const DWORD waited = ::WaitForSingleObject(process.hProcess, 15000);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(process.hProcess, 1);
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    EXPECT_EQ(status, 0u);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

// The installed program started as its own process, in `folder` with these arguments; ended by
// force if it is still running when the test is done with it.
class Started {
  public:
    Started(const std::vector<std::wstring>& args, const fs::path& folder) {
        const fs::path program = windows_path(QUENVALE_INSTALLED) / "quenvale.exe";
        std::wstring line = L"\"" + program.wstring() + L"\"";
        for (const std::wstring& arg : args)
            line += L" \"" + arg + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                    nullptr, folder.c_str(), &startup, &process_) != FALSE;
        EXPECT_TRUE(started_) << ::GetLastError();
    }
    ~Started() {
        if (!started_) return;
        if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            ::TerminateProcess(process_.hProcess, 99);
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    DWORD id() const { return process_.dwProcessId; }
    // The exit status once the process has ended within `within`; none while it runs.
    std::optional<DWORD> status(DWORD within_ms) const {
        if (!started_ || ::WaitForSingleObject(process_.hProcess, within_ms) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD status = 1;
        ::GetExitCodeProcess(process_.hProcess, &status);
        return status;
    }

  private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

// The user the tests run as, as a SID's string form.
std::wstring user_sid() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    wchar_t* sid = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
    std::wstring text = sid ? sid : L"";
    ::LocalFree(sid);
    return text;
}

// The name the first copy publishes itself under, for this user in this session.
std::wstring instance_name() {
    return platform::win32::Instance::object_name(user_sid(), L"Window");
}

bool published() {
    HANDLE found = ::OpenFileMappingW(FILE_MAP_READ, FALSE, instance_name().c_str());
    if (found) ::CloseHandle(found);
    return found != nullptr;
}

// A second start, from Explorer or the command line, hands its document to the copy that runs,
// relative to the folder it was started in, and ends with status 0 without a window or an engine
// of its own. The first copy takes it whether its page has booted or its engine is still being
// made, and comes to the front.
TEST(Program, a_second_start_hands_its_document_to_the_running_copy_and_ends_with_status_0) {
    struct Case {
        const char* name;
        const wchar_t* engine_delay_ms; // how long the first copy's engine takes to be made
        bool wait_for_boot;
    };
    for (const Case& c : {Case{"booted", L"0", true}, Case{"still starting", L"4000", false}}) {
        SCOPED_TRACE(c.name);
        fakes::TempDir dir;
        wintest::ScopedEnv appdata(L"APPDATA", (dir.path() / "roaming").wstring());
        wintest::ScopedEnv localappdata(L"LOCALAPPDATA", (dir.path() / "local").wstring());
        wintest::ScopedEnv page(L"STANDIN_PAGE", LR"({"menus": [], "order": ["File"]})");
        const fs::path first_log = dir.path() / "first.log", second_log = dir.path() / "second.log";
        wintest::write(dir.path() / "Model.quenvale", "{}");

        std::optional<wintest::ScopedEnv> log, delay;
        log.emplace(L"STANDIN_LOG", first_log.wstring());
        delay.emplace(L"STANDIN_DELAY", c.engine_delay_ms);
        Started first({}, dir.path());
        ASSERT_TRUE(driver::wait_until(published)) << "the first copy never published itself";
        const auto first_log_has = [&](const std::string& fragment) {
            return fs::exists(first_log) &&
                   wintest::slurp(first_log).find(fragment) != std::string::npos;
        };
        if (c.wait_for_boot) ASSERT_TRUE(driver::wait_until([&] { return first_log_has("execute"); }));
        else EXPECT_FALSE(first_log_has("controller")) << "the engine was ready already";

        log.emplace(L"STANDIN_LOG", second_log.wstring());
        delay.reset();
        Started second({L"Model.quenvale"}, dir.path());
        EXPECT_EQ(second.status(15000), std::optional<DWORD>(0));
        // It asked whether the engine is there, as every start does, and made none.
        const std::string second_asked = fs::exists(second_log) ? wintest::slurp(second_log) : "";
        EXPECT_EQ(second_asked.find("environment"), std::string::npos) << second_asked;

        // The page is asked to fetch the document, by the name the second start gave.
        EXPECT_TRUE(driver::wait_until([&] {
            return first_log_has("quenvaleHost.openFile(") && first_log_has("Model.quenvale");
        })) << (fs::exists(first_log) ? wintest::slurp(first_log) : "no log");
        HWND window = driver::wait_for_window(
            [](HWND w) { return driver::class_of(w) == L"QuenvaleWindow"; }, "the first window",
            first.id());
        ASSERT_TRUE(window);
        EXPECT_TRUE(driver::wait_until([&] { return ::GetForegroundWindow() == window; }));
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(first.status(15000), std::optional<DWORD>(0));
        EXPECT_TRUE(driver::wait_until([] { return !published(); }));
    }
}

// The process ids AllowSetForegroundWindow was called with, while an object of this type lives.
class AllowedToFront {
  public:
    AllowedToFront() { ids_.clear(); }
    const std::vector<DWORD>& ids() const { return ids_; }

  private:
    static BOOL WINAPI allow(DWORD process) {
        ids_.push_back(process);
        return TRUE;
    }
    static inline std::vector<DWORD> ids_;
    wintest::ImportPatch patch_{"AllowSetForegroundWindow", reinterpret_cast<void*>(&allow)};
};

// A later start lets the running copy, and no other process, come to the front: the test is the
// later start here, the installed program the running copy.
TEST(Program, a_later_start_lets_the_running_copy_to_the_front) {
    fakes::TempDir dir;
    wintest::ScopedEnv appdata(L"APPDATA", (dir.path() / "roaming").wstring());
    wintest::ScopedEnv localappdata(L"LOCALAPPDATA", (dir.path() / "local").wstring());
    wintest::ScopedEnv page(L"STANDIN_PAGE", LR"({"menus": [], "order": ["File"]})");
    wintest::ScopedEnv log(L"STANDIN_LOG", (dir.path() / "first.log").wstring());
    wintest::write(dir.path() / "Model.quenvale", "{}");
    Started first({}, dir.path());
    ASSERT_TRUE(driver::wait_until(published)) << "the first copy never published itself";
    {
        AllowedToFront allowed;
        platform::win32::Instance later(std::make_shared<platform::win32::Loop>());
        EXPECT_TRUE(later.hand_over({(dir.path() / "Model.quenvale").string()}));
        EXPECT_EQ(allowed.ids(), std::vector<DWORD>{first.id()});
    }
    HWND window =
        driver::wait_for_window([](HWND w) { return driver::class_of(w) == L"QuenvaleWindow"; },
                                "the first window", first.id());
    ASSERT_TRUE(window);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.status(15000), std::optional<DWORD>(0));
}

// The window the running copy published, as a later start reads it from the mapping.
HWND published_receiver() {
    HANDLE found = ::OpenFileMappingW(FILE_MAP_READ, FALSE, instance_name().c_str());
    if (!found) return nullptr;
    std::uint64_t handle = 0;
    if (const void* view = ::MapViewOfFile(found, FILE_MAP_READ, 0, 0, sizeof handle)) {
        std::memcpy(&handle, view, sizeof handle);
        ::UnmapViewOfFile(view);
    }
    ::CloseHandle(found);
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}

HANDLE WINAPI unreadable_process(DWORD, BOOL, DWORD) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

// The running copy opens a document only for a process of its own user, known by the sender's
// window the message names. Wine runs every process as one user: another user is shown by the
// decision itself given another SID, and by a sender whose process cannot be read, as a process
// of another user's is not by a normal user on Windows.
TEST(Instance, takes_a_command_line_only_from_a_window_of_a_process_of_its_own_user) {
    using platform::win32::Instance;
    Instance first(std::make_shared<platform::win32::Loop>());
    ASSERT_FALSE(first.hand_over({}));
    HWND receiver = published_receiver();
    ASSERT_TRUE(receiver);
    HWND sender = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    nullptr, nullptr);
    HWND gone = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
    ::DestroyWindow(gone);
    std::string bytes("C:\\\0Model.quenvale\0", 19);
    COPYDATASTRUCT data{0x51564331, static_cast<DWORD>(bytes.size()), bytes.data()};
    const auto taken = [&](HWND from) {
        return ::SendMessageW(receiver, WM_COPYDATA, reinterpret_cast<WPARAM>(from),
                              reinterpret_cast<LPARAM>(&data)) == TRUE;
    };
    EXPECT_TRUE(taken(sender));
    EXPECT_FALSE(taken(nullptr));
    EXPECT_FALSE(taken(gone));
    {
        wintest::ImportPatch unreadable("OpenProcess",
                                        reinterpret_cast<void*>(&unreadable_process));
        EXPECT_FALSE(taken(sender));
    }
    EXPECT_TRUE(Instance::sent_by(sender, user_sid()));
    EXPECT_FALSE(Instance::sent_by(sender, L"S-1-5-21-1004336348-1177238915-682003330-1001"));
    ::DestroyWindow(sender);
}

// A named object made by this user's copy is this user's alone.
TEST(Instance, publishes_itself_in_a_mapping_owned_by_and_open_to_its_user_alone) {
    platform::win32::Instance first(std::make_shared<platform::win32::Loop>());
    ASSERT_FALSE(first.hand_over({}));
    HANDLE mapping = ::OpenFileMappingW(READ_CONTROL, FALSE, instance_name().c_str());
    ASSERT_TRUE(mapping);
    PSID owner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(mapping, SE_KERNEL_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                nullptr, &access, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    PSID user = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(user_sid().c_str(), &user));
    EXPECT_TRUE(owner && ::EqualSid(owner, user));
    ASSERT_TRUE(access);
    ASSERT_EQ(access->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(::GetAce(access, 0, &entry));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_TRUE(::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user));
    ::LocalFree(user);
    ::LocalFree(descriptor);
    ::CloseHandle(mapping);
}

// Every SendMessageTimeoutW the program makes is counted and fails as if the receiver hung.
class SendsCounted {
  public:
    SendsCounted() { count_ = 0; }
    int count() const { return count_; }

  private:
    static LRESULT WINAPI send(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR) {
        ++count_;
        return 0;
    }
    static inline int count_ = 0;
    wintest::ImportPatch patch_{"SendMessageTimeoutW", reinterpret_cast<void*>(&send)};
};

// Another user (in Wine, an object made with another owner) who makes this user's objects first
// can neither stall the start on the mutex nor be handed its document through the mapping: the
// start runs as a copy of its own that takes no hand-overs.
TEST(Instance, objects_of_this_users_names_made_by_another_user_are_left_alone) {
    using platform::win32::Instance;
    const std::wstring other = L"S-1-5-21-1004336348-1177238915-682003330-1001";
    const std::wstring sddl = L"O:" + other + L"D:(A;;GA;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES foreign{sizeof foreign, descriptor, FALSE};
    // The receiver's class, as the first copy registers it.
    {
        Instance registering(std::make_shared<platform::win32::Loop>());
        registering.hand_over({});
    }
    {
        SCOPED_TRACE("the mutex");
        HANDLE mutex =
            ::CreateMutexW(&foreign, FALSE, Instance::object_name(user_sid(), L"Start").c_str());
        ASSERT_TRUE(mutex);
        Instance start(std::make_shared<platform::win32::Loop>());
        EXPECT_FALSE(start.hand_over({"Model.quenvale"}));
        EXPECT_FALSE(published());
        ::CloseHandle(mutex);
    }
    {
        SCOPED_TRACE("the mapping");
        HWND theirs = ::CreateWindowExW(0, L"QuenvaleInstance", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, nullptr, nullptr);
        ASSERT_TRUE(theirs);
        HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &foreign, PAGE_READWRITE, 0,
                                              sizeof(std::uint64_t), instance_name().c_str());
        ASSERT_TRUE(mapping);
        void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(std::uint64_t));
        ASSERT_TRUE(view);
        const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(theirs));
        std::memcpy(view, &handle, sizeof handle);
        ::UnmapViewOfFile(view);
        SendsCounted sends;
        Instance start(std::make_shared<platform::win32::Loop>());
        EXPECT_FALSE(start.hand_over({"Model.quenvale"}));
        EXPECT_EQ(sends.count(), 0);
        ::CloseHandle(mapping);
        ::DestroyWindow(theirs);
    }
    ::LocalFree(descriptor);
}

// What Explorer, the installer's file association and the loader read from the file.
TEST(Resources, the_program_carries_its_manifest_two_icon_groups_and_its_version) {
    const fs::path program = windows_path(QUENVALE_INSTALLED) / "quenvale.exe";
    HMODULE file = ::LoadLibraryExW(program.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(file) << ::GetLastError();
    EXPECT_TRUE(::FindResourceW(file, MAKEINTRESOURCEW(1), RT_MANIFEST));
    for (int group : {1, 2})
        EXPECT_TRUE(::FindResourceW(file, MAKEINTRESOURCEW(group), RT_GROUP_ICON)) << group;
    // The manifest asks for common controls 6, which the task dialogs need.
    HRSRC manifest = ::FindResourceW(file, MAKEINTRESOURCEW(1), RT_MANIFEST);
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(file, manifest)));
    const std::string text(bytes ? bytes : "", bytes ? ::SizeofResource(file, manifest) : 0);
    EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(text.find("PerMonitorV2"), std::string::npos);
    ::FreeLibrary(file);

    // Both icon groups can be drawn: the program's and the document's.
    EXPECT_EQ(::ExtractIconExW(program.c_str(), -1, nullptr, nullptr, 0), 2u);

    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::byte> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, size, block.data()));
    wchar_t* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                                 reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), driver::utf16(QUENVALE_VERSION));
    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

} // namespace
