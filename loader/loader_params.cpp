// loader/loader_params.cpp - turning the loader command's text into LoadParams.
#include "loader/loader_params.h"

#include <cstdint>
#include <limits>

namespace loader {
namespace {

bool is_gap(char c) { return c == ' ' || c == '\t' || c == '='; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void apply_pair(LoadParams& p, std::string_view key, std::string_view value) {
  if (same_word(key, "table")) {
    p.table = std::string(value);
  } else if (same_word(key, "datafile")) {
    p.data_file = std::string(value);
  } else if (same_word(key, "ft")) {
    p.field_separator = std::string(value);
  } else if (same_word(key, "rt")) {
    p.row_separator = std::string(value);
  } else if (same_word(key, "log")) {
    p.log_path = std::string(value);
  } else if (same_word(key, "errlog")) {
    p.error_log_path = std::string(value);
  } else if (same_word(key, "mode")) {
    // An unknown word falls back to insert, even after an earlier append.
    LoadMode m = LoadMode::insert;
    if (same_word(value, "append")) m = LoadMode::append;
    if (same_word(value, "replace")) m = LoadMode::replace;
    p.mode = static_cast<std::int32_t>(m);
  } else if (same_word(key, "reindex")) {
    if (same_word(value, "true")) p.reindex = true;
    if (same_word(value, "false")) p.reindex = false;
  } else if (same_word(key, "imp_mode")) {
    p.imp_mode = leading_number(value);
  } else if (same_word(key, "parse_para")) {
    p.parse_para = leading_number(value);
  } else if (same_word(key, "ins_para")) {
    p.ins_para = leading_number(value);
  }
}

}  // namespace

std::int32_t leading_number(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value >= limit ? limit - 1 : value);
}

LoadParams parse_loader_params(std::string_view command) {
  LoadParams p;
  if (command.size() <= command_word_length) return p;
  std::string_view rest = command.substr(command_word_length);
  std::size_t i = 0;
  const std::size_t n = rest.size();
  while (i < n) {
    while (i < n && is_blank(rest[i])) ++i;
    if (i >= n) break;
    std::size_t key_start = i;
    while (i < n && !is_gap(rest[i])) ++i;
    std::string_view key = rest.substr(key_start, i - key_start);
    while (i < n && is_gap(rest[i])) ++i;
    std::size_t value_start = i;
    while (i < n && !is_gap(rest[i])) ++i;
    apply_pair(p, key, rest.substr(value_start, i - value_start));
    if (i < n) ++i;  // the character that ended the value
  }
  return p;
}

}  // namespace loader
