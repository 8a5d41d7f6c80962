#include "console/classify.h"

#include "console/keywords.h"
#include "console/spool_file.h"
#include "platform/ascii_words.h"

namespace console {

namespace {

enum class CreateKind { open, block, not_block, refused };

// Where the CREATE rules started on the line being read; the refusal texts
// differ by it.
enum class Start { first_line, second_word, third_word, fourth_word };

struct CreateWord {
  bool found = false;
  bool over_long = false;
  std::string_view text;
};

// Skips blanks and takes the characters up to a blank or the end; a ";" is
// part of the word. Advances `rest` past it.
CreateWord read_create_word(std::string_view& rest) {
  rest = platform::skip_blanks(rest);
  CreateWord word;
  std::string_view taken = platform::word_until(rest, " \t");
  rest.remove_prefix(taken.size());
  word.found = !taken.empty();
  word.over_long = taken.size() > max_create_word;
  word.text = taken;
  return word;
}

void refuse_over_long(session::ConsoleState& state, const std::string& first_word, Start start) {
  if (start == Start::second_word) {
    state.out.printf("create object type %s is unknown\r\n", first_word.c_str());
  } else {
    state.out.printf("create object type %s is unknown", first_word.c_str());
  }
}

CreateKind apply_create_rules(session::ConsoleState& state, Classification& cls, std::string_view rest,
                              bool first_line) {
  const std::string& first_word = first_line ? state.buffer.first_word : cls.create_pending;
  Start start = first_line           ? Start::first_line
                : cls.w2.empty()     ? Start::second_word
                : cls.w3.empty()     ? Start::third_word
                                     : Start::fourth_word;
  if (cls.w2.empty()) {
    CreateWord word = read_create_word(rest);
    if (!word.found) return CreateKind::open;
    if (word.over_long) {
      refuse_over_long(state, first_word, start);
      return CreateKind::refused;
    }
    if (in_table(word.text, block_types)) return CreateKind::block;
    if (!platform::iequals(word.text, "OR")) return CreateKind::not_block;
    cls.w2 = word.text;
  }
  if (cls.w3.empty()) {
    CreateWord word = read_create_word(rest);
    if (!word.found) return CreateKind::open;
    if (word.over_long) {
      refuse_over_long(state, first_word, start);
      return CreateKind::refused;
    }
    if (!platform::iequals(word.text, "REPLACE")) {
      if (start == Start::third_word) {
        state.out.printf("unknown command");
      } else {
        state.out.printf("unknown command\r\n");
      }
      return CreateKind::refused;
    }
    cls.w3 = word.text;
  }
  CreateWord word = read_create_word(rest);
  if (!word.found) return CreateKind::open;
  if (word.over_long) {
    refuse_over_long(state, first_word, start);
    return CreateKind::refused;
  }
  if (in_table(word.text, block_types) || (first_line && platform::iequals(word.text, "FORCE")))
    return CreateKind::block;
  if (platform::iequals(word.text, "VIEW")) return CreateKind::not_block;
  state.out.printf("replace type unknown\r\n");
  return CreateKind::refused;
}

void start_text(present::SqlBuffer& buffer, std::string_view line) {
  buffer.text.assign(line);
  buffer.text.push_back('\n');
  buffer.length = static_cast<std::int32_t>(line.size() + 1);
}

// A multi-line statement waits for its ";"; anything else goes from this line,
// exactly as typed.
FirstLine decide_by_table(session::ConsoleState& state, std::string_view line) {
  present::SqlBuffer& buffer = state.buffer;
  if (in_table(buffer.first_word, multi_line_keywords) && platform::last_non_blank(line) != ';') {
    buffer.lines = 1;
    return FirstLine::pending;
  }
  buffer.text.assign(line);
  if (!prepare_check(state)) return FirstLine::refused;
  return FirstLine::hand_over;
}

}  // namespace

FirstLine classify_first_line(session::ConsoleState& state, Classification& cls, std::string_view line) {
  present::SqlBuffer& buffer = state.buffer;
  const std::string& word = buffer.first_word;
  if (platform::iequals(word, "DECLARE") || platform::iequals(word, "BEGIN")) {
    start_text(buffer, line);
    buffer.block = true;
    buffer.lines = 1;
    return FirstLine::pending;
  }
  if (platform::iequals(word, "CREATE")) {
    start_text(buffer, line);
    std::string_view rest = line.substr(platform::lead_of(line) + word.size());
    switch (apply_create_rules(state, cls, rest, true)) {
      case CreateKind::refused:
        return FirstLine::refused;
      case CreateKind::open:
        buffer.lines = 1;
        cls.create_pending = word;
        return FirstLine::pending;
      case CreateKind::block:
        buffer.block = true;
        buffer.lines = 1;
        return FirstLine::pending;
      case CreateKind::not_block:
        return decide_by_table(state, line);
    }
  }
  if (in_table(word, unsupported_keywords)) {
    state.out.printf("不支持此功能\n");
    return FirstLine::refused;
  }
  start_text(buffer, line);
  std::string echo = "\r\nSQL> ";
  echo.append(line);
  echo.push_back('\n');
  spool_append(state.settings, echo);
  return decide_by_table(state, line);
}

Continuation classify_continuation(session::ConsoleState& state, Classification& cls, std::string_view line) {
  bool kind_open = false;
  if (!cls.create_pending.empty() && !state.buffer.block) {
    switch (apply_create_rules(state, cls, line, false)) {
      case CreateKind::refused:
        return Continuation::refused;
      case CreateKind::open:
        kind_open = true;
        break;
      case CreateKind::block:
        state.buffer.block = true;
        cls.create_pending.clear();
        break;
      case CreateKind::not_block:
        cls.create_pending.clear();
        break;
    }
  }
  if (!prepare_check(state)) return Continuation::refused;
  return kind_open ? Continuation::kind_open : Continuation::pending;
}

bool prepare_check(session::ConsoleState& state) {
  const present::SqlBuffer& buffer = state.buffer;
  if (!platform::iequals(buffer.first_word, "PREPARE") || buffer.text.empty()) return true;
  bool quoted = false;
  for (char c : buffer.text) {
    if (c == '\'') {
      quoted = !quoted;
    } else if (c == ':' && !quoted) {
      state.out.printf("控制台暂时不支持带参数的prepare语句\n");
      return false;
    }
  }
  return true;
}

}  // namespace console
