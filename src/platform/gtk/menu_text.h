#pragma once
// The menu texts of the core in GTK's notation.

#include <optional>
#include <string>
#include <string_view>

namespace platform::gtk {

// A label with "&" mnemonics as a GTK mnemonic label: "&x" marks x, "&&" is a literal "&", and a
// literal "_" is doubled so that GTK shows it instead of underlining the next letter.
std::string mnemonic_label(std::string_view label);

// An accelerator such as "Ctrl+Shift+S", "Ctrl+Comma", "F1" or "Delete" as a GTK accelerator
// text ("<Control><Shift>s"); none when it is empty or names no key.
std::optional<std::string> accelerator(std::string_view accel);

} // namespace platform::gtk
