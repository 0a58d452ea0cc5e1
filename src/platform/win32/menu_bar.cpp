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

// The bar's own strip in the dark theme. Windows draws the menu bar in its light colours
// whatever the process's menu mode; the bar's background brush and its titles drawn by us make it
// dark. The pop-up menus take the dark mode from the system (the uxtheme ordinals).
constexpr COLORREF dark_bar = RGB(32, 32, 32);
constexpr COLORREF dark_hot = RGB(65, 65, 65);
constexpr COLORREF dark_text = RGB(240, 240, 240);
constexpr COLORREF dark_grey = RGB(128, 128, 128);

// The menu font at the window's scale; null when the system gives none.
HFONT menu_font(HWND window) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                      ::GetDpiForWindow(window)))
        return nullptr;
    return ::CreateFontIndirectW(&metrics.lfMenuFont);
}

} // namespace

std::wstring menu_item_text(std::string_view label, std::string_view accel) {
    // Win32 reads "&" marks as the core writes them: "&x" underlines x, "&&" shows one "&".
    std::wstring text = wide(label);
    if (!accel.empty()) text += L"\t" + wide(accelerator_text(accel));
    return text;
}

MenuBar::MenuBar(Window& window, const MenuNode& tree, std::shared_ptr<MenuCallback> callback)
    : window_(window), menu_(::CreateMenu()), callback_(std::move(callback)),
      dark_brush_(::CreateSolidBrush(dark_bar)) {
    // Without a menu handle the bar stays empty and attaching it does nothing, as for any other
    // error of the menu library.
    if (menu_) fill(menu_, tree.children);
}

MenuBar::~MenuBar() {
    detach();
    // Destroys the submenus with it.
    if (menu_) (void)::DestroyMenu(menu_);
    if (dark_brush_) (void)::DeleteObject(dark_brush_);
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
            if (menu == menu_) {
                // A title of the bar itself: its index among them, for drawing it ourselves.
                item.fMask |= MIIM_DATA;
                item.dwItemData = titles_.size();
                titles_.push_back(wide(node.label));
            }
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

void MenuBar::set_theme(Theme theme) {
    // The pop-up menus' mode is the process's (the core switches it through the uxtheme ordinals
    // before it asks this); the bar's strip is ours to paint.
    paint_titles(theme);
    if (attached()) (void)::DrawMenuBar(window_.handle());
}

void MenuBar::paint_titles(Theme theme) {
    if (!menu_) return;
    const bool dark = theme == Theme::dark;
    // Owner-drawn titles keep their text, so mnemonics and Alt work as before; in the light
    // theme the system draws them itself.
    const int count = ::GetMenuItemCount(menu_);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_FTYPE;
        if (!::GetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &item)) continue;
        if (item.fType & MFT_SEPARATOR) continue;
        item.fType = dark ? (item.fType | MFT_OWNERDRAW) : (item.fType & ~UINT(MFT_OWNERDRAW));
        // An item that keeps its old type is still readable, only in the other colours.
        (void)::SetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &item);
    }
    MENUINFO info{};
    info.cbSize = sizeof info;
    info.fMask = MIM_BACKGROUND;
    info.hbrBack = dark ? dark_brush_ : nullptr; // none: the system's colour
    (void)::SetMenuInfo(menu_, &info);
}

bool MenuBar::measure(MEASUREITEMSTRUCT& item) {
    if (item.itemData >= titles_.size()) return false;
    HWND window = window_.handle();
    HDC dc = ::GetDC(window);
    if (!dc) return false;
    HFONT font = menu_font(window);
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    RECT text{};
    (void)::DrawTextW(dc, titles_[item.itemData].c_str(), -1, &text, DT_SINGLELINE | DT_CALCRECT);
    if (old) (void)::SelectObject(dc, old);
    if (font) (void)::DeleteObject(font);
    (void)::ReleaseDC(window, dc);
    const UINT dpi = ::GetDpiForWindow(window);
    // Room on both sides of the title, as the system leaves beside its own.
    item.itemWidth = static_cast<UINT>(text.right - text.left + 2 * ::MulDiv(7, int(dpi), 96));
    item.itemHeight = static_cast<UINT>(::GetSystemMetricsForDpi(SM_CYMENU, dpi));
    return true;
}

bool MenuBar::draw(const DRAWITEMSTRUCT& item) {
    if (item.itemData >= titles_.size()) return false;
    const bool hot = (item.itemState & (ODS_HOTLIGHT | ODS_SELECTED)) != 0;
    const bool grey = (item.itemState & (ODS_GRAYED | ODS_DISABLED)) != 0;
    HDC dc = item.hDC;
    RECT rect = item.rcItem;
    HBRUSH brush = ::CreateSolidBrush(hot ? dark_hot : dark_bar);
    if (brush) {
        (void)::FillRect(dc, &rect, brush);
        (void)::DeleteObject(brush);
    }
    HFONT font = menu_font(window_.handle());
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    (void)::SetBkMode(dc, TRANSPARENT);
    (void)::SetTextColor(dc, grey ? dark_grey : dark_text);
    // The mnemonic's underline shows only while the keyboard works the menu, as on the system's
    // own titles.
    const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE |
                        ((item.itemState & ODS_NOACCEL) ? DT_HIDEPREFIX : 0);
    (void)::DrawTextW(dc, titles_[item.itemData].c_str(), -1, &rect, format);
    if (old) (void)::SelectObject(dc, old);
    if (font) (void)::DeleteObject(font);
    return true;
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
