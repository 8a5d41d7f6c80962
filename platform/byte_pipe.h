// platform/byte_pipe.h - the byte pipe every connection is carried on: a TCP
// socket, a TLS or NTLS session over another pipe, bytes in memory. The
// console's byte layer and login, the NTLS sessions and vnlite's session
// stream all talk through it.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/socket.h"

namespace platform {

class BytePipe {
 public:
  virtual ~BytePipe() = default;
  // One write; the number of bytes taken, or 0 or less when the pipe failed.
  virtual long write_some(const void* bytes, std::size_t n) = 0;
  // One read; the number of bytes received, 0 when the peer closed, less on error.
  virtual long read_some(void* buffer, std::size_t n) = 0;

  // Waits until a read would not block, for at most timeout_ms (negative: no
  // limit). True when readable (bytes, a close or an error), false when the
  // time ran out. A pipe that cannot tell says true and lets the read decide;
  // a secure session also counts bytes it has taken in but not handed out.
  virtual bool wait_readable(int timeout_ms) {
    (void)timeout_ms;
    return true;
  }
  // Closes the pipe for good; every later call fails.
  virtual void close() {}
  virtual bool valid() const { return true; }
  // Makes a read blocked on another thread return at once (the pipe stays owned).
  virtual void interrupt() {}
  // Without blocking and without taking or deciphering a byte: true when the
  // peer has already closed the pipe (end of file, reset, or a closing alert
  // waiting under TLS), or it was closed here. A request written now could
  // only be lost.
  virtual bool peer_closed() { return !valid(); }
  // The first byte waiting to be read, as it is on the wire and left there;
  // -1 when none is waiting or the pipe cannot tell. Never blocks.
  virtual int peek_byte() { return -1; }
  // True when the next read is known not to wait. False when it may wait, or
  // when the pipe cannot tell.
  virtual bool readable_now() const { return false; }

  // Writes all n bytes; false when the pipe failed.
  bool write_all(const void* bytes, std::size_t n);
  // Reads exactly n bytes; false when the pipe failed or closed first.
  bool read_exact(void* buffer, std::size_t n);
};

// A TCP socket as a pipe; owns the socket. Closing shuts the socket down (the
// peer sees the end of the connection) and fails every later call, but keeps
// the descriptor until the pipe is destroyed: another thread may be
// interrupting the pipe at that moment (the debug monitor's), and a
// descriptor closed under it could already name another file.
std::unique_ptr<BytePipe> make_socket_pipe(Socket socket);

}  // namespace platform
