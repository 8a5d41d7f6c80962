// client/link.h - the byte pipe under a Connection: a TCP socket, a TLS session or
// an NTLS session. The byte layer and the login talk to the server only through it.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/socket.h"

namespace client {

class Link {
 public:
  virtual ~Link() = default;
  // One write; the number of bytes taken, or 0 or less when the link failed.
  virtual long write_some(const void* bytes, std::size_t n) = 0;
  // One read; the number of bytes received, 0 when the peer closed, less on error.
  virtual long read_some(void* buffer, std::size_t n) = 0;
  // Closes the link for good; every later call fails.
  virtual void close() = 0;
  virtual bool valid() const = 0;
  // Makes a read blocked on another thread return at once (the link stays owned).
  virtual void interrupt() = 0;
  // Without blocking and without taking or deciphering a byte: true when the
  // peer has already closed the link (end of file, reset, or a closing alert
  // waiting under TLS), or it was closed here. A request written now could
  // only be lost.
  virtual bool peer_closed() { return !valid(); }
  // The first byte waiting to be read, as it is on the wire and left there;
  // -1 when none is waiting or the link cannot tell. Never blocks.
  virtual int peek_byte() { return -1; }
  // True when the next read is known not to wait. False when it may wait, or
  // when the link cannot tell.
  virtual bool readable_now() const { return false; }

  // Writes all n bytes; false when the link failed.
  bool write_all(const void* bytes, std::size_t n);
  // Reads exactly n bytes; false when the link failed or closed first.
  bool read_exact(void* buffer, std::size_t n);
};

// A plain TCP link; owns the socket.
std::unique_ptr<Link> make_socket_link(platform::Socket socket);

}  // namespace client
