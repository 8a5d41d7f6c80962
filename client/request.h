// client/request.h - the requests that carry a statement, and a load's records, to the server.
//
// Every statement the console, the export and the loader send is framed here
// and only here: "?", the text's length (big-endian), the text, a zero byte,
// then the parameter count (0 for a statement alone) and the parameters. The
// loader's stream of records after its statement is framed here too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// True when the text's length fits the request's 32-bit length field.
bool fits_request(std::string_view text);

// Writes the statement request in one flush. Throws TransportError when the
// write fails: for a request entry point that handles the failure itself (the
// loader). The text must fit (fits_request).
void write_statement_request(Connection& conn, std::string_view text);

// The stream load's requests after the server accepted its LOAD statement
// (the framing is in wire/codes.h). Like write_statement_request they throw
// TransportError when a write fails, for the loader to handle.
// The start word.
void write_load_start(Connection& conn);
// One chunk: the record count, the byte count and `size` bytes of records,
// each its 4-byte length and bytes. `count` is never 0: that chunk would read
// as the end marker.
void write_load_chunk(Connection& conn, std::uint32_t count, const char* records, std::size_t size);
// The end marker: the rest of the data is not coming.
void write_load_end(Connection& conn);

// The same for everyone else: false when the request could not be written or
// the text does not fit; the connection is then given up (conn_invalidate),
// so nothing half-sent is followed by another request. A write that fails
// unnoticed shows when the reply is read. A connection the server has already
// closed gets no request at all (conn_begin_request); after a failure
// conn_request_sent_whole tells whether the server can have received it.
bool send_statement(Connection& conn, std::string_view text) noexcept;
// The statement with its file parameters, in two flushes: the statement, then
// the count and each parameter (0, 1, the type code, the length, the bytes).
bool send_with_params(Connection& conn, const StatementParams& params) noexcept;

}  // namespace client
