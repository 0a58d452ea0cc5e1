#pragma once
// The person in front of the Windows program, for tests under Wine on a virtual display: finds
// windows and dialogs of this process, reads menus back, presses buttons, types, chooses. Every
// wait ends in a failure after `patience` instead of hanging.
//
// Menus are read from inside the process that owns them: Wine keeps a menu's items in its owner
// process, and GetMenuItemInfoW from another process finds none. So these tests run the backend
// (and the whole program) in the test process, with the driver on a thread of its own.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace driver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds patience = 15s;

// Polls `done` until it holds; false after `timeout`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience);

// A visible top-level window of this process (or of `process`) that matches; null after the wait.
HWND wait_for_window(const std::function<bool(HWND)>& match, const std::string& what,
                     std::optional<DWORD> process = std::nullopt);
// A visible dialog (class "#32770") of this process with this title.
HWND wait_for_dialog(const std::wstring& title);

std::wstring class_of(HWND window);
std::wstring text_of(HWND window);
SIZE client_size(HWND window);

// A child control whose text is exactly `text` (null when there is none).
HWND child_with_text(HWND parent, const std::wstring& text);

// Presses the task dialog button labelled `label` as a click would (TDM_CLICK_BUTTON).
bool press_task_button(HWND dialog, const std::wstring& label);
// Presses a push button of a dialog by its control id (IDOK, IDCANCEL, …).
bool press_button(HWND dialog, int id);

// In the system's file dialog: types `path` as the file name and accepts, or cancels.
bool choose_file(HWND dialog, const fs::path& path);
bool cancel_file(HWND dialog);
// Whether the file dialog's list of the folder it shows holds an entry of this name.
bool lists(HWND dialog, const std::wstring& name);

// Real key presses through the system's input queue, to the foreground window.
void key(WORD virtual_key, bool down);
void tap(WORD virtual_key);

// One menu item as read back from the native menu.
struct Item {
    std::wstring text; // label and, after a tab, the accelerator
    bool separator = false, disabled = false, checked = false;
    UINT command = 0;
    std::vector<Item> children; // a submenu's items
};
std::vector<Item> read_menu(HMENU menu);
// The labels of one level, a separator as "-".
std::vector<std::wstring> texts(const std::vector<Item>& items);
// The item reached by following labels down from the bar; null when there is none.
const Item* find(const std::vector<Item>& bar, const std::vector<std::wstring>& path);

// UTF-8 ↔ UTF-16 for test messages.
std::string utf8(const std::wstring& text);
std::wstring utf16(const std::string& text);

} // namespace driver
