/*
 * Rewrites menu labels and shortcuts from the core's notation into GTK's, as two independent
 * conversions that keep no state; only the shortcut one has GTK check its result.
 */
#include "menu_text.h"

#include <gtk/gtk.h>

#include <array>
#include <utility>

namespace platform::gtk {

// Works byte by byte and copies everything but "&" and "_" unchanged, so UTF-8 text stays intact:
// "&Save_as" becomes "_Save__as".
std::string mnemonic_label(std::string_view label) {
    std::string out;
    out.reserve(label.size() + 2);
    for (std::size_t i = 0; i < label.size(); ++i) {
        char c = label[i];
        if (c == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') {
                out += '&';
                // Skips the second "&", which the next pass would otherwise take for a mnemonic
                // mark.
                ++i;
            } else if (i + 1 < label.size()) {
                out += '_';
            }
            // A lone "&" at the end marks nothing and shows nothing.
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> accelerator(std::string_view accel) {
    if (accel.empty()) return std::nullopt;
    // The key names that differ between the two notations; letters are lower-cased, and every
    // other name ("F1", "Delete", "Home") is already GTK's.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> keys{{
        {"Comma", "comma"},
        {"Period", "period"},
        {"Plus", "plus"},
        {"Minus", "minus"},
        {"Space", "space"},
        {"Enter", "Return"},
        {"Esc", "Escape"},
        {"Escape", "Escape"},
        {"Del", "Delete"},
    }};
    std::string out;
    std::string_view rest = accel;
    // Each pass turns one leading modifier into its GTK tag: "Ctrl+Shift+S" yields
    // "<Control><Shift>" and leaves "S" as the key. Names must match in exact case, and an unknown
    // one rejects the whole text.
    for (;;) {
        std::size_t plus = rest.find('+');
        // A "+" at the very end is the key itself ("Ctrl++").
        if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
        std::string_view modifier = rest.substr(0, plus);
        if (modifier == "Ctrl" || modifier == "Control")
            out += "<Control>";
        else if (modifier == "Shift")
            out += "<Shift>";
        else if (modifier == "Alt")
            out += "<Alt>";
        else if (modifier == "Super" || modifier == "Meta")
            out += "<Super>";
        else
            return std::nullopt;
        rest.remove_prefix(plus + 1);
    }
    std::string key(rest);
    if (key.size() == 1) {
        if (key == "+")
            key = "plus";
        else if (key == ",")
            key = "comma";
        else
            key[0] = static_cast<char>(g_ascii_tolower(key[0]));
    } else {
        for (auto& [ours, theirs] : keys)
            if (key == ours) key = std::string(theirs);
    }
    out += key;
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(out.c_str(), &keyval, &mods);
    // GTK reports text it cannot parse as key 0. "Ctrl+" ends here: its last "+" stops the loop at
    // once, so the whole text is tried as a key name.
    if (keyval == 0) return std::nullopt;
    return out;
}

} // namespace platform::gtk
