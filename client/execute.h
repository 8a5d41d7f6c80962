// client/execute.h - statement requests and reply decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/result_set.h"
#include "platform/terminal.h"

namespace client {

struct Connection;

inline constexpr int max_params = 100;

struct StatementParam {
  std::int32_t length = 0;
  std::int32_t kind = 0;  // 0 binary (sent as BLOB), 1 text (sent as CLOB)
  std::string bytes;
};

struct StatementParams {
  std::string text;
  std::int32_t count = 0;  // highest index set plus 1
  std::vector<StatementParam> params;  // max_params slots
};

StatementParams params_new(std::string_view text);
// A length of 0 is stored as one zero byte. False when index is out of range.
bool params_set(StatementParams& params, int index, const void* bytes, std::int32_t length, std::int32_t kind);

// "M" texts and "function return NONE" go to `out` as they arrive.
// Null when the request failed before a row stream began; then
// conn_request_sent_whole tells whether the server can have received it. A
// connection the server has already closed gets no request at all.
std::unique_ptr<ResultSet> execute(Connection& conn, std::string_view text, platform::Out& out);
std::unique_ptr<ResultSet> execute_with_params(Connection& conn, const StatementParams& params, platform::Out& out);
// Reads one whole reply (after the request's flush). May throw TransportError
// outside a row stream. Works on any Link, so a reply can be decoded from
// memory (client/memory_link.h).
std::unique_ptr<ResultSet> read_reply(Connection& conn, platform::Out& out);

// The pieces of a reply. Each reads what it needs as it arrives (a length
// alone never decides an allocation) and may throw TransportError, except
// read_rows, which keeps the rows read so far when the stream breaks,
// invalidates the connection and marks the result complete.
// A text: length, bytes; stored in the result's pool with a zero byte behind.
const char* read_text(Connection& conn, ResultSet& result);
// The column count and descriptors (name, type, size, flags).
void read_columns(Connection& conn, ResultSet& result);
// One row of result.column_count cells, converted to host order; not appended.
Row read_row(Connection& conn, ResultSet& result);
// The row stream up to "K" or "$" on result.connection.
void read_rows(ResultSet& result, platform::Out& out);

}  // namespace client
