// The menu bar, realised from the core's plain tree as native Win32 menus.

#include "parts.h"

#include <array>
#include <utility>

namespace platform::win32 {

namespace {

// The key names whose usual Windows spelling differs from the core's; every other name ("F1",
// "Home", a letter) is written as it comes.
std::string_view key_text(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> keys{{
        {"Comma", ","},
        {"Period", "."},
        {"Plus", "+"},
        {"Minus", "-"},
        {"Delete", "Del"},
        {"Escape", "Esc"},
        {"Return", "Enter"},
        {"Insert", "Ins"},
    }};
    for (auto& [ours, theirs] : keys)
        if (key == ours) return theirs;
    return key;
}

std::string accelerator_text(std::string_view accel) {
    std::string out;
    std::string_view rest = accel;
    for (;;) {
        const std::size_t plus = rest.find('+');
        // A "+" at the very end is the key itself ("Ctrl++").
        if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
        out += rest.substr(0, plus);
        out += '+';
        rest.remove_prefix(plus + 1);
    }
    out += key_text(rest);
    return out;
}

} // namespace

std::wstring menu_item_text(std::string_view label, std::string_view accel) {
    // Win32 reads "&" marks as the core writes them: "&x" underlines x, "&&" shows one "&".
    std::wstring text = wide(label);
    if (!accel.empty()) text += L"\t" + wide(accelerator_text(accel));
    return text;
}

MenuBar::MenuBar(Window& window, const MenuNode& tree, std::shared_ptr<MenuCallback> callback)
    : window_(window), menu_(::CreateMenu()), callback_(std::move(callback)) {
    // Without a menu handle the bar stays empty and attaching it does nothing, as for any other
    // error of the menu library.
    if (menu_) fill(menu_, tree.children);
}

MenuBar::~MenuBar() {
    detach();
    // Destroys the submenus with it.
    if (menu_) (void)::DestroyMenu(menu_);
}

void MenuBar::fill(HMENU menu, const std::vector<MenuNode>& nodes) {
    for (const MenuNode& node : nodes) {
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_FTYPE;
        std::wstring text;
        if (node.kind == MenuNode::Kind::separator) {
            item.fType = MFT_SEPARATOR;
        } else {
            item.fType = MFT_STRING;
            text = menu_item_text(node.label, node.accel);
            item.fMask |= MIIM_STRING | MIIM_STATE;
            item.dwTypeData = text.data();
            item.fState = (node.enabled ? MFS_ENABLED : MFS_DISABLED) |
                          (node.kind == MenuNode::Kind::check && node.checked ? MFS_CHECKED : 0);
        }
        if (node.kind == MenuNode::Kind::submenu) {
            HMENU submenu = ::CreatePopupMenu();
            if (!submenu) continue;
            fill(submenu, node.children);
            item.fMask |= MIIM_SUBMENU;
            item.hSubMenu = submenu;
        } else if (!node.id.empty() && node.kind != MenuNode::Kind::separator) {
            // Command numbers stay below the system's own (0xF000 and up) and never repeat
            // within a bar; an id given twice keeps its first number.
            auto [at, fresh] = commands_.try_emplace(node.id, next_command_);
            if (fresh) ids_.emplace(next_command_++, node.id);
            item.fMask |= MIIM_ID;
            item.wID = at->second;
        }
        // An item the menu refuses is left out; the build goes on with the next.
        if (!::InsertMenuItemW(menu, ::GetMenuItemCount(menu), TRUE, &item) && item.hSubMenu)
            (void)::DestroyMenu(item.hSubMenu);
    }
}

bool MenuBar::attached() const {
    return menu_ && ::GetMenu(window_.handle()) == menu_;
}

void MenuBar::attach(Theme theme) {
    if (!menu_) return;
    if (!attached()) {
        // A failure leaves the window without this bar, as the menu library's errors may.
        if (!::SetMenu(window_.handle(), menu_)) return;
    }
    window_.set_bar(this);
    set_theme(theme);
}

void MenuBar::detach() {
    if (window_.bar() == this) window_.set_bar(nullptr);
    if (!attached()) return;
    (void)::SetMenu(window_.handle(), nullptr); // the bar is dropped next; nothing to undo
}

void MenuBar::set_theme(Theme) {
    // The menus' dark or light mode is the process's (the core switches it through the uxtheme
    // ordinals before it asks this); the bar only needs drawing again to take it.
    if (attached()) (void)::DrawMenuBar(window_.handle());
}

void MenuBar::set_enabled(const std::string& id, bool enabled) {
    auto it = commands_.find(id);
    if (it == commands_.end()) return;
    // By command, the search covers every submenu; -1 (no such item) cannot happen here.
    (void)::EnableMenuItem(menu_, it->second, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void MenuBar::set_checked(const std::string& id, bool checked) {
    auto it = commands_.find(id);
    if (it == commands_.end()) return;
    (void)::CheckMenuItem(menu_, it->second, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

bool MenuBar::chosen(UINT command) {
    auto it = ids_.find(command);
    if (it == ids_.end()) return false;
    if (callback_->chosen) callback_->chosen(it->second);
    return true;
}

} // namespace platform::win32
