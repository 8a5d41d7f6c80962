#include "platform/ascii_words.h"

namespace platform {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::size_t lead_of(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  return i;
}

std::size_t trimmed_length(std::string_view line) {
  std::size_t n = line.size();
  while (n > 0 && is_blank(line[n - 1])) --n;
  return n;
}

std::string_view skip_blanks(std::string_view text) { return text.substr(lead_of(text)); }

std::string_view word_until(std::string_view text, std::string_view stops) {
  std::size_t end = text.find_first_of(stops);
  return end == std::string_view::npos ? text : text.substr(0, end);
}

char last_non_blank(std::string_view line) {
  std::size_t n = trimmed_length(line);
  return n == 0 ? '\0' : line[n - 1];
}

std::string_view strip_trailing_semicolons(std::string_view text) {
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  return text;
}

std::string quote_literal_body(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size());
  for (char c : text) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');
  }
  return quoted;
}

}  // namespace platform
