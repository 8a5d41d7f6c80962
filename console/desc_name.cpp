#include "console/desc_name.h"

#include "platform/ascii_words.h"

namespace console {

namespace {

bool in_identifier(char c) { return platform::is_ascii_letter(c) || platform::is_ascii_digit(c) || c == '_'; }

struct Part {
  DescCheck check = DescCheck::valid;
  bool quoted = false;
  std::size_t end = 0;  // position after the part
};

// Reads one part at `at`.
Part read_part(std::string_view name, std::size_t at, char& symbol) {
  Part part;
  if (at < name.size() && platform::is_ascii_letter(name[at])) {
    std::size_t i = at;
    while (i < name.size() && in_identifier(name[i])) ++i;
    if (i - at > max_name_part) part.check = DescCheck::too_long;
    part.end = i;
    return part;
  }
  if (at < name.size() && name[at] == '"') {
    part.quoted = true;
    std::size_t i = at + 1;
    while (i < name.size() && name[i] != '"' && name[i] != '\t' && name[i] != '\n' && name[i] != '\r') ++i;
    if (i - (at + 1) > max_name_part) {
      part.check = DescCheck::too_long;
    } else if (i == name.size() || name[i] != '"') {
      part.check = DescCheck::unmatched_quote;
    }
    part.end = i + 1;
    return part;
  }
  symbol = at < name.size() ? name[at] : '\0';
  part.check = DescCheck::unexpected_symbol;
  return part;
}

bool may_follow_unquoted(char c) { return in_identifier(c) || platform::is_blank(c); }

}  // namespace

DescName check_desc_name(std::string_view name) {
  DescName result;
  Part first = read_part(name, 0, result.symbol);
  if (first.check != DescCheck::valid) {
    result.check = first.check;
    return result;
  }
  std::size_t i = first.end;
  if (i == name.size()) return result;
  if (name[i] != '.') {
    if (first.quoted) {
      result.check = DescCheck::usage_blank;
    } else if (!may_follow_unquoted(name[i])) {
      result.check = DescCheck::unexpected_symbol;
      result.symbol = name[i];
    } else {
      result.check = DescCheck::usage_no_blank;
    }
    return result;
  }
  Part second = read_part(name, i + 1, result.symbol);
  if (second.check != DescCheck::valid) {
    result.check = second.check;
    return result;
  }
  i = second.end;
  if (i == name.size()) {
    result.both_quoted = first.quoted && second.quoted;
    return result;
  }
  if (second.quoted) {
    result.check = first.quoted ? DescCheck::usage_no_blank : DescCheck::usage_blank_crlf;
  } else if (!may_follow_unquoted(name[i])) {
    result.check = DescCheck::unexpected_symbol;
    result.symbol = name[i];
  } else {
    result.check = DescCheck::usage_blank;
  }
  return result;
}

void print_desc_refusal(platform::Out& out, const DescName& name) {
  switch (name.check) {
    case DescCheck::valid:
      return;
    case DescCheck::too_long:
      out.printf("Character too many\r\n");
      return;
    case DescCheck::unmatched_quote:
      out.printf("Double quotation marks do not match\r\n");
      return;
    case DescCheck::unexpected_symbol: {
      // A name that ends where a part must begin ("s.") shows the line's end: nothing.
      const char symbol[2] = {name.symbol, '\0'};
      out.printf("Unexpected symbol:%s\r\n", symbol);
      return;
    }
    case DescCheck::usage_no_blank:
      out.printf("\ndescCommand uses the error, the correct usage：desc [schemaname.]tablename[;]\n");
      return;
    case DescCheck::usage_blank:
      out.printf("\ndesc Command uses the error, the correct usage：desc [schemaname.]tablename[;]\n");
      return;
    case DescCheck::usage_blank_crlf:
      out.printf("\ndesc Command uses the error, the correct usage：desc [schemaname.]tablename[;]\r\n");
      return;
  }
}

}  // namespace console
