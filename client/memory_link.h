// client/memory_link.h - a byte pipe over bytes in memory, and a Connection on
// any byte pipe without a login. For driving the byte layer and the reply decoder from
// a buffer: unit tests and fuzz targets.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "client/connection.h"
#include "platform/byte_pipe.h"

namespace client {

class MemoryLink final : public platform::BytePipe {
 public:
  // `incoming` is what reads return, at most `max_read` bytes per read (small
  // values split fields the way TCP segments may); after it, reads see a close.
  explicit MemoryLink(std::string incoming, std::size_t max_read = 65536)
      : incoming_(std::move(incoming)), max_read_(max_read == 0 ? 1 : max_read) {}

  long write_some(const void* bytes, std::size_t n) override;
  long read_some(void* buffer, std::size_t n) override;
  void close() override { closed_ = true; }
  bool valid() const override { return !closed_; }
  void interrupt() override { closed_ = true; }
  bool readable_now() const override { return true; }

  // Everything written so far, and how many write calls it took.
  const std::string& written() const { return written_; }
  std::size_t write_calls() const { return write_calls_; }
  std::size_t read_calls() const { return read_calls_; }
  // Makes every later write fail (a peer that went away).
  void fail_writes() { fail_writes_ = true; }

 private:
  std::string incoming_;
  std::size_t pos_ = 0;
  std::size_t max_read_;
  std::string written_;
  std::size_t write_calls_ = 0;
  std::size_t read_calls_ = 0;
  bool closed_ = false;
  bool fail_writes_ = false;
};

// A Connection carrying its traffic over `link`, as after a plain login (no
// cipher, no TLS). The caller sets `transport` and the cipher states for
// the other modes.
std::unique_ptr<Connection> connection_over(std::unique_ptr<platform::BytePipe> link);

}  // namespace client
