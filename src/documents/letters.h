#pragma once
// Which characters count as letters or digits in a document name.

namespace documents {

// True for the characters with the Unicode Alphabetic property and for those of the general
// categories Nd, Nl and No (decimal digits, letter numbers such as Roman numerals, other numbers
// such as fractions and superscripts).
bool is_letter_or_number(char32_t c);

} // namespace documents
