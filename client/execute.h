// client/execute.h - statement requests and their replies.
//
// A reply is read in two steps, so that its rows can be used as they arrive:
//
//   if (!send_statement(conn, text)) ...                       // client/request.h
//   std::unique_ptr<ResultSet> r = open_reply(conn, notices);  // null: reply lost
//   while (Row row = read_next_row(*r, notices)) { ... }       // rows not kept
//   // r->complete is now set: messages and counts are final; r->cut says
//   // whether the stream broke off (the connection is then given up).
//
// or at once: execute() / read_reply() give the whole result, rows held.
// Transport failures never leave these statement readers: a reply lost
// before its row stream is a null result, a stream that breaks off ends with
// `cut` set. (The stream load's readers below throw, for the loader to handle.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/notices.h"
#include "client/request.h"
#include "client/result_set.h"
#include "platform/result.h"

namespace client {

struct Connection;

// "M" texts and "O" replies without a value go to `notices` as they arrive,
// in order with the rows.

// Sends the statement and reads its whole reply. Null when the request
// failed or the reply was lost before a row stream began; then
// conn_request_sent_whole tells whether the server can have received it. A
// connection the server has already closed gets no request at all.
std::unique_ptr<ResultSet> execute(Connection& conn, std::string_view text, Notices& notices);
std::unique_ptr<ResultSet> execute_with_params(Connection& conn, const StatementParams& params, Notices& notices);

// Reads the reply to the request just sent up to its row stream: every
// message before it and, for a row reply ("A"), the column descriptors. A
// reply without rows is read to its end (complete 1). Null when the reply was
// lost (the connection is then given up). Works on any byte pipe, so a reply can
// be decoded from memory (client/memory_link.h).
std::unique_ptr<ResultSet> open_reply(Connection& conn, Notices& notices);
// open_reply, then every row, held: the whole result.
std::unique_ptr<ResultSet> read_reply(Connection& conn, Notices& notices);

// The next row of an opened reply's stream, counted in row_count but not held:
// it lives in row_pool until drop_rows (or hold_row keeps it). Null once the
// stream has ended: at "K" or "$", or when it broke off (cut 1). Messages in
// the stream set ok, message and message_kind; "M" texts go to the notices.
Row read_next_row(ResultSet& result, Notices& notices);
// Reads and holds the rest of the rows.
void read_rows(ResultSet& result, Notices& notices);
// Reads and holds rows until the stream ends or the held rows' storage
// reaches `held_bytes`; true when the stream has ended.
bool read_rows_within(ResultSet& result, Notices& notices, std::size_t held_bytes);
// Reads the rest of the stream, counting the rows without keeping them.
void skip_rows(ResultSet& result, Notices& notices);

// The replies of a stream load (loader/), read as they come; each throws
// TransportError when a read fails.
// The answer to a LOAD statement: success when the server accepted it, else a
// failure whose reason is the server's refusal. The byte that follows a
// refusal is read too; when it is lost the refusal stands and the connection
// is given up.
platform::Status read_load_answer(Connection& conn);
// The answer to the start word, read and dropped: its meaning is the server's.
void read_load_start_answer(Connection& conn);
// One item of the replies to the records: the server's error (which ends the
// load), a bad row's warning, or the end of the replies. Bytes that open no
// such item are passed over.
struct LoadItem {
  enum class Kind { error, warning, end };
  Kind kind = Kind::end;
  std::string text;  // of an error or a warning
};
LoadItem read_load_item(Connection& conn);

// The pieces of a reply, for tests. Each reads what it needs as it arrives (a
// length alone never decides an allocation) and throws TransportError on a
// failed read.
// A text: length, bytes; stored in the result's pool with a zero byte behind.
const char* read_text(Connection& conn, ResultSet& result);
// The column count and descriptors (name, type, size, flags).
void read_columns(Connection& conn, ResultSet& result);
// One row of result.column_count cells in row_pool, converted to host order;
// not counted, not held.
Row read_row(Connection& conn, ResultSet& result);

}  // namespace client
