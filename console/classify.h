// console/classify.h - deciding from its first words how a statement is entered:
// refused before it is sent, sent from its first line, or collected over lines
// until a ";" line end or (for blocks such as procedure bodies) a "/" line.
#pragma once

#include <string>
#include <string_view>

#include "session/console_state.h"

namespace console {

// The leading CREATE words of the pending statement. Lives beside the SqlBuffer
// and is cleared at every fresh prompt, so words read for an earlier statement
// never count for the next one.
struct Classification {
  std::string create_pending;  // the first word as typed while the CREATE kind is open
  std::string w2, w3;          // second and third words once read (at most 20 characters)
};

inline constexpr std::size_t max_create_word = 20;

enum class FirstLine { refused, pending, hand_over };
enum class Continuation {
  refused,    // message printed; the statement is given up
  kind_open,  // the CREATE kind is still open: no ";" check for this line
  pending,    // the loop decides by the line's final ";"
};

// For a first line that is not a console command; state.buffer.first_word is
// that line's first word. Fills text, length, lines and block; prints the
// refusal messages and the spool echo.
FirstLine classify_first_line(session::ConsoleState& state, Classification& cls, std::string_view line);

// For a further line, after the loop has added it to the text.
Continuation classify_continuation(session::ConsoleState& state, Classification& cls, std::string_view line);

// Refuses a PREPARE statement with a ":" outside single quotes; true when the
// statement may be sent.
bool prepare_check(session::ConsoleState& state);

}  // namespace console
