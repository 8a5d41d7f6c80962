#include "session/statement_kind.h"

#include <cstddef>

#include "platform/ascii_words.h"

namespace session {

namespace {

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes of a multi-byte character belong to the word around them.
bool in_word(unsigned char c) { return is_letter(c) || is_digit(c) || c == '$'; }

// Splits a statement into words, quoted pieces and single characters, past
// blanks and comments.
class Scanner {
 public:
  enum class Kind { word, other, end, unsure };
  struct Token {
    Kind kind;
    std::string_view text;
  };

  explicit Scanner(std::string_view text) : text_(text) {}

  // Moves past blanks, line ends and comments; false when a comment never closes.
  bool skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        ++at_;
      } else if (c == '-' && next_is('-')) {
        const std::size_t line_end = text_.find('\n', at_);
        at_ = line_end == std::string_view::npos ? text_.size() : line_end + 1;
      } else if (c == '/' && next_is('*')) {
        const std::size_t close = text_.find("*/", at_ + 2);
        if (close == std::string_view::npos) {
          at_ = text_.size();
          return false;
        }
        at_ = close + 2;
      } else {
        break;
      }
    }
    return true;
  }

  std::string_view rest() const { return text_.substr(at_); }

  Token next() {
    if (!skip_space()) return {Kind::unsure, {}};
    if (at_ == text_.size()) return {Kind::end, {}};
    const std::size_t start = at_;
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (is_letter(c)) {
      while (at_ < text_.size() && in_word(static_cast<unsigned char>(text_[at_]))) ++at_;
      return {Kind::word, text_.substr(start, at_ - start)};
    }
    if (is_digit(c)) {  // a number, exponent and suffix letters included
      while (at_ < text_.size() && (in_word(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.')) ++at_;
      return {Kind::other, text_.substr(start, at_ - start)};
    }
    if (c == '\'' || c == '"' || c == '`') {
      // A doubled quote stands for one inside the quoted piece.
      for (++at_; at_ < text_.size(); ++at_) {
        if (text_[at_] != static_cast<char>(c)) continue;
        if (at_ + 1 < text_.size() && text_[at_ + 1] == static_cast<char>(c)) {
          ++at_;
          continue;
        }
        ++at_;
        return {Kind::other, text_.substr(start, at_ - start)};
      }
      return {Kind::unsure, {}};
    }
    ++at_;
    return {Kind::other, text_.substr(start, 1)};
  }

 private:
  bool next_is(char c) const { return at_ + 1 < text_.size() && text_[at_ + 1] == c; }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::string_view after_leading_space(std::string_view text) {
  Scanner scanner(text);
  scanner.skip_space();
  return scanner.rest();
}

// Words that make a query write, lock rows or take a sequence value, or that
// start another statement inside it. A column of the same name makes the
// query count as a writer too: wrongly refusing to send a query again costs a
// retyped line, wrongly sending a change again costs data.
constexpr std::string_view writing_words[] = {
    "insert", "update", "delete", "merge", "into",   "create",  "drop",    "alter",   "truncate", "grant",
    "revoke", "call",   "exec",   "execute", "commit", "rollback", "savepoint", "lock", "set",      "declare",
    "begin",  "attach", "detach", "vacuum", "pragma", "nextval", "setval",
};

bool is_writing_word(std::string_view word) {
  for (std::string_view w : writing_words) {
    if (platform::iequals(word, w)) return true;
  }
  return false;
}

}  // namespace

bool is_data_change(std::string_view text) {
  text = after_leading_space(text);
  return platform::istarts_with(text, "delete") || platform::istarts_with(text, "update") ||
         platform::istarts_with(text, "insert");
}

bool ends_transaction(std::string_view text) {
  text = after_leading_space(text);
  return platform::istarts_with(text, "commit") || platform::istarts_with(text, "create") ||
         platform::istarts_with(text, "truncate") || platform::istarts_with(text, "alter") ||
         platform::istarts_with(text, "drop");
}

RollbackKind rollback_kind(std::string_view text) {
  Scanner scanner(text);
  Scanner::Token token = scanner.next();
  if (token.kind != Scanner::Kind::word || !platform::iequals(token.text, "rollback")) return RollbackKind::none;
  for (token = scanner.next(); token.kind == Scanner::Kind::word; token = scanner.next()) {
    if (platform::iequals(token.text, "to")) return RollbackKind::partial;
  }
  return RollbackKind::whole;
}

bool is_repeatable(std::string_view text) {
  Scanner scanner(text);
  const Scanner::Token first = scanner.next();
  if (first.kind != Scanner::Kind::word) return false;
  const bool query = platform::iequals(first.text, "select") || platform::iequals(first.text, "with");
  if (!query && !platform::iequals(first.text, "show") && !platform::iequals(first.text, "desc") &&
      !platform::iequals(first.text, "describe") && !platform::iequals(first.text, "use")) {
    return false;
  }
  for (;;) {
    const Scanner::Token token = scanner.next();
    switch (token.kind) {
      case Scanner::Kind::end:
        return true;
      case Scanner::Kind::unsure:
        return false;
      case Scanner::Kind::word:
        if (query && is_writing_word(token.text)) return false;
        break;
      case Scanner::Kind::other:
        if (token.text == ";") {
          // Only more semicolons may follow: a server may run a second statement.
          for (Scanner::Token after = scanner.next(); after.kind != Scanner::Kind::end; after = scanner.next()) {
            if (after.text != ";") return false;
          }
          return true;
        }
        break;
    }
  }
}

bool starts_stream_load(std::string_view text) {
  Scanner scanner(text);
  const Scanner::Token first = scanner.next();
  return first.kind == Scanner::Kind::word && platform::iequals(first.text, "load");
}

}  // namespace session
