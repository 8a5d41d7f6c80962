// server/stream_load_statement.h - the LOAD ... FROM STREAM statement, parsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace server {

enum class LoadKind { insert, append, replace };

struct LoadStatement {
  LoadKind kind = LoadKind::insert;
  // The table as SQLite should see it, each part double-quoted: "t" or "s"."t".
  std::string quoted_table;
  std::string table;  // as written, for messages
  char field_terminator = '|';
  bool reindex = false;
  // USE MODE and PARALLEL are read and accepted; they change nothing here.
};

// Reads `LOAD [APPEND|REPLACE] TABLE name FROM STREAM RECORDS DELIMITED BY
// NEWLINE FIELDS TERMINATED BY 'c' [WITH REINDEX] [USE MODE n] [PARALLEL a,b]`
// with an optional trailing ";", words case-blind, blanks and comments
// passed over as in any statement (server/words.h). The name is one or two
// identifiers (plain or double-quoted) joined by "."; a failure says what was
// expected.
platform::Result<LoadStatement> parse_load_statement(std::string_view text);

}  // namespace server
