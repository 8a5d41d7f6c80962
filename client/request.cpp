#include "client/request.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "client/byte_layer.h"
#include "client/connection.h"
#include "client/type_codes.h"
#include "platform/byte_order.h"
#include "wire/codes.h"

namespace client {

namespace {

void append_int16(Connection& conn, std::uint16_t v) {
  unsigned char b[2];
  platform::store_be16(b, v);
  conn_append(conn, b, 2);
}

void append_int32(Connection& conn, std::int32_t value) {
  unsigned char b[4];
  platform::store_be32(b, static_cast<std::uint32_t>(value));
  conn_append(conn, b, 4);
}

// The statement marker, the text's length, the text and its zero byte: the part both requests share.
void append_statement(Connection& conn, std::string_view text) {
  char head[5] = {wire::request::statement};
  platform::store_be32(head + 1, static_cast<std::uint32_t>(text.size()));
  conn_append(conn, head, sizeof head);
  conn_append(conn, text.data(), text.size());
  conn_append(conn, "", 1);
}

}  // namespace

StatementParams params_new(std::string_view text) {
  StatementParams params;
  params.text = std::string(text);
  params.params.resize(max_params);
  return params;
}

bool params_set(StatementParams& params, int index, const void* bytes, std::int32_t length, std::int32_t kind) {
  if (index < 0 || index >= max_params || length < 0) return false;
  if (bytes == nullptr && length > 0) return false;
  if (params.params.size() < static_cast<std::size_t>(max_params)) params.params.resize(max_params);
  StatementParam& slot = params.params[static_cast<std::size_t>(index)];
  if (length == 0) {
    slot.bytes.assign(1, '\0');
    slot.length = 1;
  } else {
    slot.bytes.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
    slot.length = length;
  }
  slot.kind = kind;
  params.count = std::max(params.count, index + 1);
  return true;
}

bool fits_request(std::string_view text) {
  return text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

void write_statement_request(Connection& conn, std::string_view text) {
  append_statement(conn, text);
  append_int32(conn, 0);
  conn_flush(conn);
}

void write_load_start(Connection& conn) {
  const char start[wire::load_start_word_size] = {};
  conn_append(conn, start, sizeof start);
  conn_flush(conn);
}

void write_load_chunk(Connection& conn, std::uint32_t count, const char* records, std::size_t size) {
  char head[8];
  platform::store_be32(head, count);
  platform::store_be32(head + 4, static_cast<std::uint32_t>(size));
  conn_append(conn, head, sizeof head);
  conn_append(conn, records, size);
  conn_flush(conn);
}

void write_load_end(Connection& conn) {
  const char end[wire::load_end_marker_size] = {};
  conn_append(conn, end, sizeof end);
  conn_flush(conn);
}

bool send_statement(Connection& conn, std::string_view text) noexcept {
  if (!conn_begin_request(conn)) return false;
  if (!fits_request(text)) {
    conn.request_incomplete = true;
    return false;
  }
  try {
    write_statement_request(conn, text);
    return true;
  } catch (const TransportError&) {
    conn_invalidate(conn);
    return false;
  }
}

bool send_with_params(Connection& conn, const StatementParams& params) noexcept {
  if (!conn_begin_request(conn)) return false;
  if (!fits_request(params.text) || params.count < 0 || params.count > max_params ||
      static_cast<std::size_t>(params.count) > params.params.size()) {
    conn.request_incomplete = true;
    return false;
  }
  try {
    append_statement(conn, params.text);
    conn_flush(conn);
    append_int32(conn, params.count);
    for (std::int32_t i = 0; i < params.count; ++i) {
      const StatementParam& slot = params.params[static_cast<std::size_t>(i)];
      const auto length = static_cast<std::int32_t>(
          std::min(slot.bytes.size(), static_cast<std::size_t>(std::max(slot.length, 0))));
      append_int16(conn, 0);
      append_int16(conn, 1);
      append_int16(conn, slot.kind == 1 ? tc_clob : tc_blob);
      append_int32(conn, length);
      conn_append(conn, slot.bytes.data(), static_cast<std::size_t>(length));
    }
    conn_flush(conn);
    return true;
  } catch (const TransportError&) {
    conn_invalidate(conn);
    return false;
  }
}

}  // namespace client
