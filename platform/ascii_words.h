// platform/ascii_words.h - the small text readers every floor shares: blanks,
// ASCII letter case and case-blind comparison, and words cut at given
// delimiters. Only ASCII letters fold; every other byte compares exactly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Blanks are space and TAB only; line ends and other control bytes are not.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares without regard to ASCII letter case; other bytes compare exactly.
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);

// Number of leading blanks.
std::size_t lead_of(std::string_view line);
// Length without trailing blanks.
std::size_t trimmed_length(std::string_view line);
// The text after its leading blanks.
std::string_view skip_blanks(std::string_view text);

// The characters from the start up to (not including) the first byte that is
// one of `stops`, or the end of the text.
std::string_view word_until(std::string_view text, std::string_view stops);

// Last byte that is not a blank, or 0 when the line holds only blanks.
char last_non_blank(std::string_view line);

// Removes every ";" at the end of the text (blanks before them stay).
std::string_view strip_trailing_semicolons(std::string_view text);

// Doubles each single quote, so the text can stand inside '...' in a statement
// and still mean exactly what was typed.
std::string quote_literal_body(std::string_view text);

}  // namespace platform
