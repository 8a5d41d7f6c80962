// client/byte_layer.h - the only code that touches a connection's bytes after login.
//
// Sending: fields are gathered in the connection's 8192-byte send buffer and
// written when a request is flushed or the buffer would fill; a piece of more
// than 2048 bytes bypasses the buffer. Receiving: one receive buffer per
// connection (so a field does not cost a system call), handing out exactly
// the bytes asked for. In own-cipher mode (TransportMode::own_cipher) every byte passes
// transport_encrypt once as it enters the send path and transport_decrypt once
// as it is handed out of the receive buffer, in stream order; conn_read_raw and
// conn_take_buffered hand out bytes in their wire form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace client {

struct Connection;

// A read or write on the link failed, or the peer sent something no reply can
// hold (a negative length). It never leaves client/ and loader/: it is caught
// where the request or reply began (send_statement and send_with_params in
// request.cpp; open_reply, the row readers and read_load_answer in
// execute.cpp; the load's two threads in loader/load_table.cpp), which give
// the connection up and hand on a null result, a cut or false.
struct TransportError {};

inline constexpr std::size_t direct_write_above = 2048;

void conn_append(Connection& conn, const void* bytes, std::size_t n);  // may throw
void conn_flush(Connection& conn) noexcept;  // a failed write shows at the next read
// Reads exactly n bytes (decrypted in own-cipher mode). n = 0 reads nothing.
void conn_read_exact(Connection& conn, void* buffer, std::size_t n);
// Reads exactly n bytes as they are on the wire, never through the cipher.
void conn_read_raw(Connection& conn, void* buffer, std::size_t n);
std::uint8_t conn_read_byte(Connection& conn);
std::int32_t conn_read_int32(Connection& conn);  // big-endian on the wire
// A length-prefixed text (the length as conn_read_int32; a negative one throws)
// into `text`, replacing what it held. The string grows only as the bytes
// arrive, so a length alone reserves no memory.
void conn_read_text(Connection& conn, std::string& text);
// Hands out bytes already received but not consumed, in their wire form (for a
// raw reader taking over the link); returns how many were copied. Never reads.
std::size_t conn_take_buffered(Connection& conn, void* buffer, std::size_t n);
// For a reader of raw text after the replies (the debug pipe): the bytes
// already received, or else what one read of the link gives, at most n, as
// the sender wrote them (decrypted in own-cipher mode; TLS and NTLS links
// hand out plain bytes). 0 when the link is closed or fails.
std::size_t conn_read_some(Connection& conn, void* buffer, std::size_t n);
// For decoders that walk many small fields: the received bytes that can be
// handed out as they are (empty in own-cipher mode, where every byte must
// pass the cipher). Valid until the next call on the connection; mark what
// was used with conn_consume.
std::string_view conn_window(const Connection& conn);
void conn_consume(Connection& conn, std::size_t n);
// Starts a request. When the server has already closed the connection (see
// conn_peer_closed) the request is not written at all: the connection is
// given up, the request counts as never sent, and the result is false.
bool conn_begin_request(Connection& conn) noexcept;
// True when the last request was not written at all because the server had
// already closed the connection (conn_begin_request found it so): a caller
// can log in again and send the request on the new connection, once.
bool conn_found_closed(const Connection& conn) noexcept;
// Without blocking, and without taking or deciphering a byte (the receive
// keystream stays in step): true when the server has already closed the
// connection (end of file, reset, or under TLS a closing alert waiting) or it
// was given up here. Bytes merely waiting to be read do not count.
bool conn_peer_closed(Connection& conn) noexcept;
// False once a write of the current request has failed or it was not written:
// the server cannot have received it whole, so sending it again is no repeat.
// True means every byte reached the kernel, not that the server saw any.
bool conn_request_sent_whole(const Connection& conn) noexcept;
// Forgets bytes received but not consumed.
void conn_drop_buffered(Connection& conn) noexcept;
// Gives up on the connection after a failed or garbled exchange: closes the
// link and forgets buffered bytes, so every later request fails at once
// instead of reading the rest of an abandoned reply. Touches both directions:
// only for a connection whose reader and writer are the same thread.
void conn_invalidate(Connection& conn) noexcept;

}  // namespace client
