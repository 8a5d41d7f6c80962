// server/session_stream.h - the byte stream of one vnlite session.
//
// Layers, bottom up:
//   transport     the raw carrier, a byte pipe: the TCP socket at first; the
//                 TLS and NTLS logins swap in their session with replace_transport().
//   SessionStream buffered reads and writes over the transport, with an
//                 optional stream cipher per direction (own-cipher mode).
//
// Cipher hook. After the own-cipher login has keyed the two states it calls
// set_ciphers() with one function per direction (normally closures owning a
// cipher::TransportCipher and calling transport_decrypt / transport_encrypt). From then on every byte handed out by the
// read calls passes transport_decrypt once, in the order it left the peer, and every byte given to put()/put_int32()
// passes transport_encrypt once, in the order it reaches the socket. put_raw() is the one exception, used for the two
// fields the client reads without its cipher: the 4 bytes after "$" and the length-prefixed payload of "O". Bytes are
// encrypted lazily, just before they leave the send buffer, so row encoding writes plain bytes straight into the buffer
// and pays nothing in plain and TLS modes.
//
// Failures. A read or write that fails (peer gone, transport error, timeout on
// a bounded read) throws StreamError. Only the session thread's top level
// catches it; the session then ends and its socket is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/byte_pipe.h"
#include "platform/socket.h"

namespace server {

struct StreamError {};

// Plain TCP: reads and writes the session's socket. Borrows the socket, which
// the SessionStream owns and outlives every pipe over it.
class SocketTransport : public platform::BytePipe {
 public:
  explicit SocketTransport(platform::Socket& socket) : socket_(socket) {}
  long write_some(const void* bytes, std::size_t n) override { return socket_.send_some(bytes, n); }
  long read_some(void* buffer, std::size_t n) override { return socket_.receive_some(buffer, n); }
  bool wait_readable(int timeout_ms) override { return socket_.wait_readable(timeout_ms); }
  bool peer_closed() override { return socket_.peer_closed(); }
  int peek_byte() override { return socket_.peek_byte(); }

 private:
  platform::Socket& socket_;
};

class SessionStream {
 public:
  // Takes the accepted socket; the stream starts in plain mode.
  explicit SessionStream(platform::Socket socket);
  ~SessionStream();
  SessionStream(const SessionStream&) = delete;
  SessionStream& operator=(const SessionStream&) = delete;

  platform::Socket& socket() { return socket_; }

  // Swaps the carrier (TLS/NTLS after their handshake). The read buffer must be
  // empty: nothing read through the old carrier may be lost.
  void replace_transport(std::unique_ptr<platform::BytePipe> transport);
  std::size_t buffered() const { return read_end_ - read_pos_; }
  // XORs bytes in place with the next keystream bytes of one direction.
  using CipherStep = std::function<void(void* bytes, std::size_t n)>;
  // Installs the own-cipher steps, both keyed; the stream keeps them (and what
  // they own) for the rest of the session. Bytes already buffered for reading
  // are still in wire form and are decrypted as they are handed out.
  void set_ciphers(CipherStep decrypt, CipherStep encrypt);

  // A limit on every blocking read (milliseconds, negative for none).
  void set_read_timeout(int timeout_ms) { read_timeout_ms_ = timeout_ms; }
  // A point on the steady clock (platform::millis_now) past which no read
  // waits, whatever the timeout; negative for none. Bounds the whole login, so
  // a peer that trickles a byte now and then cannot hold on to it.
  void set_read_deadline(std::int64_t at_ms) { read_deadline_ms_ = at_ms; }
  std::int64_t read_deadline() const { return read_deadline_ms_; }

  // Waits for the first byte of the next request. False when nothing arrived
  // within timeout_ms (the idle limit); true when a byte, a close or an error
  // is there (the following read tells which).
  bool wait_for_request(int timeout_ms);

  // Without reading or deciphering anything: true when the client has closed
  // its end (or reset the connection, or sent a closing alert under TLS).
  // Bytes it sent before are not lost; a later read still gets them.
  bool peer_closed() { return socket_.peer_closed() || transport_->peer_closed(); }

  // Makes at least n bytes available without consuming them and returns a
  // pointer to them (undecrypted: only for the greeting, before any cipher).
  const char* peek(std::size_t n);
  // Reads whatever one transport read gives (at least 1 byte, at most n), raw.
  // Used by the login, which has no frame.
  std::size_t read_available(void* buffer, std::size_t n);
  void read_exact(void* buffer, std::size_t n);
  // Appends n bytes to `out`, which grows with the bytes as they arrive: a
  // length announced by the peer reserves no memory before its bytes come.
  void read_growing(std::string& out, std::size_t n);
  std::uint8_t read_byte();
  std::int32_t read_int32();  // big-endian
  std::int16_t read_int16();  // big-endian
  // Reads and drops n bytes (decrypting them, so the keystream stays in step).
  void skip(std::size_t n);

  // Queues bytes for sending (encrypted in own-cipher mode).
  void put(const void* bytes, std::size_t n) {
    if (n > send_.size() - send_fill_) make_room(n);
    if (n > send_.size() - send_fill_) return put_large(bytes, n, false);
    std::memcpy(send_.data() + send_fill_, bytes, n);
    send_fill_ += n;
  }
  void put_byte(std::uint8_t b) { put(&b, 1); }
  void put_int32(std::int32_t v) {
    unsigned char b[4];
    platform::store_be32(b, static_cast<std::uint32_t>(v));
    put(b, 4);
  }
  // Queues bytes that never pass the cipher (see the header comment).
  void put_raw(const void* bytes, std::size_t n);

  // Direct access for encoders: at least n writable bytes at the returned
  // pointer (flushing first if needed); commit() says how many were used.
  char* reserve(std::size_t n) {
    if (n > send_.size() - send_fill_) make_room(n);
    return send_.data() + send_fill_;
  }
  void commit(std::size_t n) { send_fill_ += n; }
  // Position for undoing a partly written item; valid only while no flush
  // happened since it was taken (flush_count() unchanged).
  std::size_t mark() const { return send_fill_; }
  std::uint64_t flush_count() const { return flushes_; }
  void rollback(std::size_t mark) { send_fill_ = mark; }

  // Writes everything queued. Throws StreamError when the transport fails.
  void flush();

 private:
  void fill(std::size_t want);  // at least `want` unread bytes in the buffer
  // Waits until the transport is readable within the timeout and deadline;
  // throws StreamError when they pass first.
  void wait_readable();
  void make_room(std::size_t n);
  void put_large(const void* bytes, std::size_t n, bool raw);
  void encrypt_pending();
  void write_out(const char* bytes, std::size_t n);

  platform::Socket socket_;
  std::unique_ptr<platform::BytePipe> transport_;
  CipherStep decrypt_;
  CipherStep encrypt_;
  int read_timeout_ms_ = -1;
  std::int64_t read_deadline_ms_ = -1;

  std::vector<char> read_;
  std::size_t read_pos_ = 0;
  std::size_t read_end_ = 0;

  std::vector<char> send_;
  std::size_t send_fill_ = 0;
  std::size_t encrypted_upto_ = 0;  // send_[0, encrypted_upto_) is already in wire form
  std::uint64_t flushes_ = 0;
};

}  // namespace server
