// server/stream_load_statement.cpp - reading the LOAD statement.
#include "server/stream_load_statement.h"

#include "server/words.h"

namespace server {
namespace {

// The tokens of the statement that are not plain words, read through the one
// word reader of vnlite (server/words.h), so blanks and comments are passed
// over as in every other statement.

// One identifier: a word, or a double-quoted name ("" stands for one quote).
bool identifier(WordReader& r, std::string& plain) {
  plain.clear();
  const std::string_view rest = r.rest();
  if (!rest.empty() && rest[0] == '"') {
    for (std::size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] != '"') {
        plain.push_back(rest[i]);
      } else if (i + 1 < rest.size() && rest[i + 1] == '"') {
        plain.push_back('"');
        ++i;
      } else {
        r.advance(i + 1);
        return !plain.empty();
      }
    }
    return false;
  }
  if (rest.empty() || !is_word_char(rest[0])) return false;
  plain.assign(r.next());
  return true;
}

// A quoted single character: 'c', with '''' for the quote itself.
bool quoted_char(WordReader& r, char& c) {
  const std::string_view rest = r.rest();
  if (rest.size() >= 3 && rest[0] == '\'' && rest[1] != '\'' && rest[2] == '\'') {
    c = rest[1];
    r.advance(3);
    return true;
  }
  if (rest.substr(0, 4) == "''''") {
    c = '\'';
    r.advance(4);
    return true;
  }
  return false;
}

// A whole number with an optional sign. What is read of it is consumed even
// when it is no number: the statement is refused then.
bool number(WordReader& r) {
  const std::string_view rest = r.rest();
  std::size_t end = 0;
  if (end < rest.size() && (rest[end] == '-' || rest[end] == '+')) ++end;
  const std::size_t digits = end;
  while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
  r.advance(end);
  return end > digits;
}

std::string quote_identifier(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

bool accept_words(WordReader& r, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (!r.accept(w)) return false;
  }
  return true;
}

}  // namespace

platform::Result<LoadStatement> parse_load_statement(std::string_view text) {
  WordReader r(text);
  LoadStatement s;
  if (!r.accept("LOAD")) {
    return platform::Status::failure("LOAD statement expected");
  }
  if (r.accept("APPEND")) {
    s.kind = LoadKind::append;
  } else if (r.accept("REPLACE")) {
    s.kind = LoadKind::replace;
  }
  if (!r.accept("TABLE")) {
    return platform::Status::failure("LOAD: TABLE expected");
  }
  std::string part;
  if (!identifier(r, part)) {
    return platform::Status::failure("LOAD: table name expected");
  }
  s.table = part;
  s.quoted_table = quote_identifier(part);
  if (r.accept(".")) {
    if (!identifier(r, part)) {
      return platform::Status::failure("LOAD: table name expected after \".\"");
    }
    s.table += "." + part;
    s.quoted_table += "." + quote_identifier(part);
  }
  if (!accept_words(r, {"FROM", "STREAM", "RECORDS", "DELIMITED", "BY", "NEWLINE", "FIELDS", "TERMINATED", "BY"})) {
    return platform::Status::failure("LOAD: expected FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY");
  }
  if (!quoted_char(r, s.field_terminator)) {
    return platform::Status::failure("LOAD: the field terminator must be one character in single quotes");
  }
  for (;;) {
    while (r.accept(";")) {
    }
    if (r.at_end()) return s;
    if (accept_words(r, {"WITH", "REINDEX"})) {
      s.reindex = true;
    } else if (r.accept("USE")) {
      if (!r.accept("MODE") || !number(r)) break;
    } else if (r.accept("PARALLEL")) {
      if (!number(r) || !r.accept(",") || !number(r)) break;
    } else {
      break;
    }
  }
  return platform::Status::failure("LOAD: unexpected text after the field terminator");
}

}  // namespace server
