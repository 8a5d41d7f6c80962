// server/words.h - reading statement words, case-blind.
#pragma once

#include <string>
#include <string_view>

namespace server {

std::string upper_ascii(std::string_view text);

// A character of a word: a letter, a digit, "_", "$", "#", or any byte of a
// multi-byte character.
bool is_word_char(char c);

// Reads statement text word by word: every reader of a statement's words in
// vnlite goes through it, so all of them pass over the same blanks and
// comments. A word is a run of word characters; any other non-blank
// character is a word of its own.
class WordReader {
 public:
  explicit WordReader(std::string_view text) : text_(text) {}
  // Skips blanks and comments ("--" to the line end, "/* */").
  void skip_blanks();
  std::string_view next();
  // The next word, without consuming it.
  std::string_view peek();
  // The text after the words read so far, blanks skipped.
  std::string_view rest();
  bool at_end();
  // Consumes the next word when it equals `word`, case-blind.
  bool accept(std::string_view word);
  // Consumes the first n characters of rest(), for a caller reading a token
  // that is not a word (a quoted name, a number).
  void advance(std::size_t n);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Removes trailing blanks and semicolons.
std::string_view trim_statement_end(std::string_view text);

}  // namespace server
