#include "server/words.h"

#include "platform/ascii_words.h"

namespace server {

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '#' || static_cast<unsigned char>(c) >= 0x80;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = platform::ascii_upper(c);
  return out;
}

void WordReader::skip_blanks() {
  for (;;) {
    while (pos_ < text_.size() && blank(text_[pos_])) ++pos_;
    if (text_.substr(pos_, 2) == "--") {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else if (text_.substr(pos_, 2) == "/*") {
      std::size_t end = text_.find("*/", pos_ + 2);
      pos_ = end == std::string_view::npos ? text_.size() : end + 2;
    } else {
      return;
    }
  }
}

std::string_view WordReader::next() {
  skip_blanks();
  std::size_t start = pos_;
  if (pos_ < text_.size() && is_word_char(text_[pos_])) {
    while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
  } else if (pos_ < text_.size()) {
    ++pos_;
  }
  return text_.substr(start, pos_ - start);
}

std::string_view WordReader::peek() {
  std::size_t saved = pos_;
  std::string_view w = next();
  pos_ = saved;
  return w;
}

std::string_view WordReader::rest() {
  skip_blanks();
  return text_.substr(pos_);
}

bool WordReader::at_end() {
  skip_blanks();
  return pos_ >= text_.size();
}

bool WordReader::accept(std::string_view word) {
  std::size_t saved = pos_;
  if (platform::iequals(next(), word)) return true;
  pos_ = saved;
  return false;
}

void WordReader::advance(std::size_t n) {
  skip_blanks();
  pos_ = n < text_.size() - pos_ ? pos_ + n : text_.size();
}

std::string_view trim_statement_end(std::string_view text) {
  while (!text.empty() && (blank(text.back()) || text.back() == ';' || text.back() == '\0')) text.remove_suffix(1);
  return text;
}

}  // namespace server
