// loader/loader_params.cpp - turning the loader command's text into LoadParams.
#include "loader/loader_params.h"

#include <cstdint>
#include <limits>

#include "platform/ascii_words.h"

namespace loader {
namespace {

bool is_gap(char c) { return c == ' ' || c == '\t' || c == '='; }

void apply_pair(LoadParams& p, std::string_view key, std::string_view value) {
  if (platform::iequals(key, "table")) {
    p.table = std::string(value);
  } else if (platform::iequals(key, "datafile")) {
    p.data_file = std::string(value);
  } else if (platform::iequals(key, "ft")) {
    p.field_separator = std::string(value);
  } else if (platform::iequals(key, "rt")) {
    p.row_separator = std::string(value);
  } else if (platform::iequals(key, "log")) {
    p.log_path = std::string(value);
  } else if (platform::iequals(key, "errlog")) {
    p.error_log_path = std::string(value);
  } else if (platform::iequals(key, "mode")) {
    // An unknown word falls back to insert, even after an earlier append.
    LoadMode m = LoadMode::insert;
    if (platform::iequals(value, "append")) m = LoadMode::append;
    if (platform::iequals(value, "replace")) m = LoadMode::replace;
    p.mode = static_cast<std::int32_t>(m);
  } else if (platform::iequals(key, "reindex")) {
    if (platform::iequals(value, "true")) p.reindex = true;
    if (platform::iequals(value, "false")) p.reindex = false;
  } else if (platform::iequals(key, "imp_mode")) {
    p.imp_mode = leading_number(value);
  } else if (platform::iequals(key, "parse_para")) {
    p.parse_para = leading_number(value);
  } else if (platform::iequals(key, "ins_para")) {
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
    while (i < n && platform::is_blank(rest[i])) ++i;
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
