// server/stream_load_statement.cpp - reading the LOAD statement.
#include "server/stream_load_statement.h"

#include "platform/ascii_words.h"
#include "server/words.h"

namespace server {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' ||
                                   text_[pos_] == '\n'))
      ++pos_;
  }
  bool at_end() {
    skip_blanks();
    while (pos_ < text_.size() && text_[pos_] == ';') {
      ++pos_;
      skip_blanks();
    }
    return pos_ >= text_.size();
  }
  static bool word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#';
  }
  std::string_view peek_word() {
    skip_blanks();
    std::size_t end = pos_;
    while (end < text_.size() && word_char(text_[end])) ++end;
    return text_.substr(pos_, end - pos_);
  }
  bool accept(std::string_view word) {
    std::string_view w = peek_word();
    if (w.empty() || !platform::iequals(w, word)) return false;
    pos_ += w.size();
    return true;
  }
  bool accept_char(char c) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // One identifier: a word, or a double-quoted name ("" stands for one quote).
  bool identifier(std::string& plain) {
    skip_blanks();
    plain.clear();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
        if (text_[i] != '"') {
          plain.push_back(text_[i]);
        } else if (i + 1 < text_.size() && text_[i + 1] == '"') {
          plain.push_back('"');
          ++i;
        } else {
          pos_ = i + 1;
          return !plain.empty();
        }
      }
      return false;
    }
    std::string_view w = peek_word();
    if (w.empty()) return false;
    plain.assign(w);
    pos_ += w.size();
    return true;
  }
  // A quoted single character: 'c', with '''' for the quote itself.
  bool quoted_char(char& c) {
    skip_blanks();
    std::string_view rest = text_.substr(pos_);
    if (rest.size() >= 3 && rest[0] == '\'' && rest[1] != '\'' && rest[2] == '\'') {
      c = rest[1];
      pos_ += 3;
      return true;
    }
    if (rest.size() >= 4 && rest.substr(0, 4) == "''''") {
      c = '\'';
      pos_ += 4;
      return true;
    }
    return false;
  }
  bool number() {
    skip_blanks();
    std::size_t start = pos_;
    if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start && (text_[pos_ - 1] >= '0' && text_[pos_ - 1] <= '9');
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string quote_identifier(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

bool accept_words(Reader& r, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (!r.accept(w)) return false;
  }
  return true;
}

}  // namespace

std::optional<LoadStatement> parse_load_statement(std::string_view text, std::string& error) {
  Reader r(text);
  LoadStatement s;
  if (!r.accept("LOAD")) {
    error = "LOAD statement expected";
    return std::nullopt;
  }
  if (r.accept("APPEND")) {
    s.kind = LoadKind::append;
  } else if (r.accept("REPLACE")) {
    s.kind = LoadKind::replace;
  }
  if (!r.accept("TABLE")) {
    error = "LOAD: TABLE expected";
    return std::nullopt;
  }
  std::string part;
  if (!r.identifier(part)) {
    error = "LOAD: table name expected";
    return std::nullopt;
  }
  s.table = part;
  s.quoted_table = quote_identifier(part);
  if (r.accept_char('.')) {
    if (!r.identifier(part)) {
      error = "LOAD: table name expected after \".\"";
      return std::nullopt;
    }
    s.table += "." + part;
    s.quoted_table += "." + quote_identifier(part);
  }
  if (!accept_words(r, {"FROM", "STREAM", "RECORDS", "DELIMITED", "BY", "NEWLINE", "FIELDS", "TERMINATED", "BY"})) {
    error = "LOAD: expected FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY";
    return std::nullopt;
  }
  if (!r.quoted_char(s.field_terminator)) {
    error = "LOAD: the field terminator must be one character in single quotes";
    return std::nullopt;
  }
  for (;;) {
    if (r.at_end()) return s;
    if (accept_words(r, {"WITH", "REINDEX"})) {
      s.reindex = true;
    } else if (r.accept("USE")) {
      if (!r.accept("MODE") || !r.number()) break;
    } else if (r.accept("PARALLEL")) {
      if (!r.number() || !r.accept_char(',') || !r.number()) break;
    } else {
      break;
    }
  }
  error = "LOAD: unexpected text after the field terminator";
  return std::nullopt;
}

}  // namespace server
