// Texts of the WebView2 binding's COM pieces.

#include "com.h"

#include "../win32.h"

#include <cstdio>

namespace platform::win32::webview2 {

std::optional<std::string> TaskText::utf8() const {
    if (!text_) return std::nullopt;
    return narrow(text_);
}

std::string describe(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    std::string text = error_text(static_cast<DWORD>(result));
    // The system's sentences end in a full stop; the text is shown inside a sentence of ours.
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    if (text.empty() || text.starts_with("error ")) return std::string("error ") + code;
    return std::string("error ") + code + ": " + text;
}

} // namespace platform::win32::webview2
