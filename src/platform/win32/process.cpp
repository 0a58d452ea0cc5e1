// Command lines: Windows passes a program one text, which the program splits into arguments by
// the rules CommandLineToArgvW and the C runtime share. Quoting each argument by those rules
// makes the started program see exactly the arguments we meant, blanks and quotes included.

#include "win32.h"

namespace platform::win32 {

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are escapes there: double them, then escape the quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            // Elsewhere backslashes stand for themselves.
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // The closing quote follows: backslashes before it are doubled so that it stays a quote.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring command_line(const fs::path& program, const std::vector<std::string>& args) {
    // The program's own name is read by a simpler rule (up to the next quote, no escapes), and a
    // file name cannot hold a quote, so plain quotes around it always work.
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const auto& arg : args) {
        line.push_back(L' ');
        line += quote_argument(wide(arg));
    }
    return line;
}

} // namespace platform::win32
