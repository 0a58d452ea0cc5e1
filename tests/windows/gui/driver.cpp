/*
 * Finds the windows a test waits for and works them as a user would, through window messages or
 * real key input. The searches, and the presses that may come too early, poll through wait_until
 * and give null or false when time runs out. The handles found then go to the functions that read
 * or press, which mostly send messages synchronously, so the thread that owns the window must be
 * running a message loop. Nothing is kept between calls: what the Win32 enumerations need lives on
 * the caller's stack.
 */
#include "driver.h"

#include <commctrl.h>

#include <thread>

namespace driver {

namespace {

// The file name box of the system's item dialog (edt1 of the common dialog templates).
constexpr int file_name_box = 0x0480;

// Carries the arguments through EnumWindows' single LPARAM. match is borrowed and must outlive the
// enumeration.
struct Search {
    const std::function<bool(HWND)>* match;
    DWORD process;
    HWND found = nullptr;
};

// TRUE goes on to the next window and FALSE stops, so the first match is the one kept. The
// caller's test runs last, on visible windows of the wanted process only.
BOOL CALLBACK visit_top(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != search->process || !::IsWindowVisible(window)) return TRUE;
    if (!(*search->match)(window)) return TRUE;
    search->found = window;
    return FALSE;
}

} // namespace

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep. The wait can overrun the timeout by one sleep and the time
// done() takes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

HWND wait_for_window(const std::function<bool(HWND)>& match, const std::string&,
                     std::optional<DWORD> process) {
    Search search{&match, process.value_or(::GetCurrentProcessId())};
    wait_until([&] {
        search.found = nullptr;
        ::EnumWindows(visit_top, reinterpret_cast<LPARAM>(&search));
        // EnumWindows also returns FALSE when the callback stops it, so the result is read from
        // found and not from its return value.
        return search.found != nullptr;
    });
    return search.found;
}

HWND wait_for_dialog(const std::wstring& title) {
    // The class is tested first, so the text, which has to be fetched through the window's own
    // thread, is asked of dialogs only.
    return wait_for_window([&](HWND w) { return class_of(w) == L"#32770" && text_of(w) == title; },
                           "a dialog");
}

std::wstring class_of(HWND window) {
    wchar_t name[256] = {};
    const int n = ::GetClassNameW(window, name, 256);
    return std::wstring(name, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::wstring text_of(HWND window) {
    // One character more than the length, for the terminator: "Save" needs 5, GetWindowTextW then
    // returns 4, and the resize drops the rest. A window without text gives an empty string.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    const int n = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

SIZE client_size(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    return {client.right - client.left, client.bottom - client.top};
}

// EnumChildWindows visits children of children too, so the control may sit at any depth. Hidden
// controls count as well.
HWND child_with_text(HWND parent, const std::wstring& text) {
    struct Find {
        const std::wstring* text;
        HWND found = nullptr;
    } find{&text};
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM data) -> BOOL {
            auto* f = reinterpret_cast<Find*>(data);
            if (text_of(child) != *f->text) return TRUE;
            f->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// Waits for the label, since the buttons may come after the dialog itself. The label leads to a
// control, and the control's id goes to the dialog as the button to click.
bool press_task_button(HWND dialog, const std::wstring& label) {
    HWND button = nullptr;
    if (!wait_until([&] { return (button = child_with_text(dialog, label)) != nullptr; }))
        return false;
    ::SendMessageW(dialog, TDM_CLICK_BUTTON, static_cast<WPARAM>(::GetDlgCtrlID(button)), 0);
    return true;
}

// Does not wait: a control that is not there yet gives false at once.
bool press_button(HWND dialog, int id) {
    HWND button = ::GetDlgItem(dialog, id);
    if (!button) return false;
    ::SendMessageW(button, BM_CLICK, 0, 0);
    return true;
}

// Sets the box's whole text, so a proposed name is replaced and not added to, then presses IDOK.
// The path pointer need only live until SendMessageW returns.
bool choose_file(HWND dialog, const fs::path& path) {
    HWND box = nullptr;
    if (!wait_until([&] { return (box = ::GetDlgItem(dialog, file_name_box)) != nullptr; }))
        return false;
    ::SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    return press_button(dialog, IDOK);
}

bool cancel_file(HWND dialog) {
    return press_button(dialog, IDCANCEL);
}

// Looks once, without waiting; false also means that the list does not exist yet, so callers poll
// it. Names are compared exactly, case included, and one that does not fit the 260 characters
// cannot match.
bool lists(HWND dialog, const std::wstring& name) {
    // The folder view's list, somewhere below the dialog's browser control.
    HWND list = nullptr;
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM found) -> BOOL {
            if (class_of(child) != WC_LISTVIEWW) return TRUE;
            *reinterpret_cast<HWND*>(found) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&list));
    if (!list) return false;
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[260] = {};
        LVITEMW item{};
        item.iSubItem = 0;
        item.pszText = text;
        item.cchTextMax = 260;
        ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i),
                       reinterpret_cast<LPARAM>(&item));
        if (name == text) return true;
    }
    return false;
}

void key(WORD virtual_key, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    ::SendInput(1, &input, sizeof input);
    // A pause after each event gives the receiving thread time to handle it before the next one; a
    // tap therefore takes about 60 ms.
    std::this_thread::sleep_for(30ms);
}

void tap(WORD virtual_key) {
    key(virtual_key, true);
    key(virtual_key, false);
}

std::vector<Item> read_menu(HMENU menu) {
    std::vector<Item> items;
    // GetMenuItemCount gives -1 for a bad handle; the loop then does not run and the result is
    // empty.
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[512] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 511;
        // TRUE means the index is a position and not a command id. An item that cannot be read is
        // left out, so positions in the result may differ from the menu's.
        if (!::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        Item item;
        item.separator = (info.fType & MFT_SEPARATOR) != 0;
        item.text = item.separator ? L"-" : text;
        item.disabled = (info.fState & MFS_DISABLED) != 0;
        item.checked = (info.fState & MFS_CHECKED) != 0;
        item.command = info.wID;
        if (info.hSubMenu) item.children = read_menu(info.hSubMenu);
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::wstring> texts(const std::vector<Item>& items) {
    std::vector<std::wstring> out;
    for (const Item& item : items)
        out.push_back(item.text);
    return out;
}

// Each label picks an item and the next is looked for among its children. Among equal labels the
// last wins, and an empty path gives null. The pointer leads into `bar`, so it lasts only as long
// as that vector is unchanged.
const Item* find(const std::vector<Item>& bar, const std::vector<std::wstring>& path) {
    const std::vector<Item>* level = &bar;
    const Item* found = nullptr;
    for (const std::wstring& label : path) {
        found = nullptr;
        for (const Item& item : *level)
            if (item.text == label) found = &item;
        if (!found) return nullptr;
        level = &found->children;
    }
    return found;
}

std::string utf8(const std::wstring& text) {
    // The first call measures and the second fills: "…" is one UTF-16 unit but three bytes. With
    // an explicit length no terminator is counted, and an empty text gives 0 and so an empty
    // string.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::wstring utf16(const std::string& text) {
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

} // namespace driver
