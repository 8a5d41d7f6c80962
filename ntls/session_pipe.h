// ntls/session_pipe.h - a TLCP session as a byte pipe over another byte pipe,
// which it owns. The console's NTLS login and vnlite's both use it.
#pragma once

#include <memory>

#include "ntls/session.h"
#include "platform/byte_pipe.h"

namespace ntls {

class SessionPipe final : public platform::BytePipe {
 public:
  SessionPipe(std::unique_ptr<platform::BytePipe> inner, std::shared_ptr<const Context> context)
      : inner_(std::move(inner)), session_(std::move(context), *inner_) {}

  // The handshake, as the client or the server; a failure says why.
  platform::Status connect() { return session_.connect(); }
  platform::Status accept() { return session_.accept(); }
  // Gives the pipe underneath back (after a failed handshake); the session
  // must not be used afterwards.
  std::unique_ptr<platform::BytePipe> release_inner() { return std::move(inner_); }

  long write_some(const void* bytes, std::size_t n) override { return closed_ ? -1 : session_.write(bytes, n); }
  long read_some(void* buffer, std::size_t n) override { return closed_ ? -1 : session_.read(buffer, n); }
  // Bytes the session has taken in but not handed out count as readable.
  bool wait_readable(int timeout_ms) override {
    return session_.has_buffered_input() || inner_->wait_readable(timeout_ms);
  }
  void close() override {
    closed_ = true;
    inner_->close();
  }
  bool valid() const override { return !closed_ && inner_ && inner_->valid(); }
  void interrupt() override { inner_->interrupt(); }
  bool peer_closed() override;

 private:
  std::unique_ptr<platform::BytePipe> inner_;
  Session session_;
  bool closed_ = false;
};

}  // namespace ntls
