// present/outcome.h - what came back for a statement, on the console: the
// counts, the table (or DESC's description), the time and the server's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/result_set.h"
#include "present/display.h"

namespace present {

// Rows a reply may bring before its table starts printing: a reply that ends
// within them is printed once it is complete, as a whole result; a longer one
// is printed as its rows arrive, and its memory stays at about this much.
inline constexpr std::size_t display_window = std::size_t{4} << 20;

// An error or fatal message: the reply counts as a failure.
inline bool is_failure_reply(const client::ResultSet& result) {
  return result.message_kind == client::MessageKind::error || result.message_kind == client::MessageKind::fatal;
}

// Prints a reply: the counts or "Execute successful.", the table (or the
// description while describe_mode is set), "Use time" and the message. Rows
// still on the connection are read as the table is printed. The time shown is
// end_ms - start_ms; without end_ms, the clock (state.millis) is read as the
// reply's end marker is, so for a table printed as its rows arrive the time
// includes printing them. `first_word` DESC or SHOW leaves out the total. The
// result stays the caller's.
void print_result(Display& state, client::ResultSet& result, std::string_view first_word,
                  std::int64_t start_ms, std::optional<std::int64_t> end_ms);

}  // namespace present
