// console/keywords.h - the words that decide how a statement is entered.
// Only the first word of a statement (and, after CREATE, the next few) is looked
// at; the console never parses SQL.
#pragma once

#include <string_view>

#include "platform/ascii_words.h"

namespace console {

// Statements collected over lines, ending at a line whose last non-blank is ";".
inline constexpr std::string_view multi_line_keywords[] = {
    "CREATE", "ALTER",  "DROP",   "SELECT", "UPDATE", "INSERT",  "DELETE",
    "EXPLAIN", "VACUUM", "BACKUP", "RESTORE", "EXPORT", "IMPORT", "BEGIN",
    "DECLARE", "EXECUTE", "EXEC",  "WITH",   "MERGE",  "PREPARE",
};

// Statements the console refuses to send.
inline constexpr std::string_view unsupported_keywords[] = {
    "NOTIFY", "LISTEN", "UNLISTEN", "ABORT_TRANS", "LOAD", "LOGOUT",
    "ANALYZE", "DEALLOCATE", "COMMENT", "RENAME", "TRACE",
};

// After CREATE [OR REPLACE] these make the statement a block that ends at "/".
// FORCE joins them only right after CREATE OR REPLACE on the first line.
inline constexpr std::string_view block_types[] = {
    "PROCEDURE", "PACKAGE", "PROC", "TYPE", "FUNCTION", "TRIGGER",
};

template <std::size_t N>
bool in_table(std::string_view word, const std::string_view (&table)[N]) {
  for (std::string_view entry : table) {
    if (platform::iequals(word, entry)) return true;
  }
  return false;
}

}  // namespace console
