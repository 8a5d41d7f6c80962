// session/statement_kind.h - what a statement text does, as far as the
// console must know to keep the uncommitted changes for a replay and to decide,
// after a lost reply, whether the statement may be sent again.
//
// Every test looks past the blanks, line ends and comments at the start of the
// text, and compares ASCII letters without regard to case.
#pragma once

#include <string_view>

namespace session {

// A data change: the text begins with DELETE, UPDATE or INSERT, as the replay
// list counts them.
bool is_data_change(std::string_view text);

// The text begins with COMMIT, CREATE, TRUNCATE, ALTER or DROP: it ends the
// open transaction, committing the changes before it.
bool ends_transaction(std::string_view text);

enum class RollbackKind {
  none,     // not a rollback
  whole,    // ROLLBACK [WORK | TRANSACTION]: every uncommitted change is undone
  partial,  // ROLLBACK ... TO ...: back to a savepoint, the console cannot tell how far
};
RollbackKind rollback_kind(std::string_view text);

// Whether running the statement a second time changes no data: a query
// (SELECT or WITH, with no word in it that writes, locks or takes a sequence
// value, and no second statement behind it), SHOW, DESC, or USE, which only
// chooses the database of a session. Anything else, or anything the reading
// cannot be sure of (an unclosed quote or comment), is not.
bool is_repeatable(std::string_view text);

// The text begins with LOAD: the server would answer it by waiting for a data
// stream, which only the bulk loader (TABLDR) feeds. Typed as the first word it
// is refused before it gets here; behind a comment it would still reach the
// server, so the paths that send typed and scripted text ask this first.
bool starts_stream_load(std::string_view text);

}  // namespace session
