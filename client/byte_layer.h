// client/byte_layer.h - the only code that touches a connection's bytes after login.
#pragma once

#include <cstddef>
#include <cstdint>

namespace client {

struct Connection;

// A read or write on the link failed. Caught where the request began
// (execute, execute_with_params, read_rows, load_table) and nowhere else.
struct TransportError {};

inline constexpr std::size_t direct_write_above = 2048;

void conn_append(Connection& conn, const void* bytes, std::size_t n);  // may throw
void conn_flush(Connection& conn) noexcept;  // a failed write shows at the next read
// Reads exactly n bytes (decrypted in own-cipher mode).
void conn_read_exact(Connection& conn, void* buffer, std::size_t n);
// Reads exactly n bytes as they are on the wire, never through the cipher.
void conn_read_raw(Connection& conn, void* buffer, std::size_t n);
std::uint8_t conn_read_byte(Connection& conn);
std::int32_t conn_read_int32(Connection& conn);  // big-endian on the wire
// Hands out bytes already received but not consumed (for a raw reader taking
// over the link); returns how many were copied.
std::size_t conn_take_buffered(Connection& conn, void* buffer, std::size_t n);

}  // namespace client
