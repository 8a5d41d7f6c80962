// tests/support/fake_peer.h - a scripted server on 127.0.0.1 for byte-exact
// protocol tests.
//
// The peer listens on a free loopback port and, on a thread of its own, plays
// one script per accepted connection, in order:
//
//   FakePeer peer({expect("?\x00..."s), send("K"), close()});
//   auto conn = connect_without_login(peer.port());   // or a real login
//   ... drive the client ...
//   conn.reset();
//   peer.join();
//   EXPECT_TRUE(peer.ok()) << peer.error();
//
// A script that ends without close() waits for the client to close its end
// (bytes arriving then are reported), so release the client's connection
// before join(). Every wait is bounded (step_timeout): a client that never
// sends makes the peer report and hang up instead of blocking the test; the
// first failure ends the script and closes the connection. Expected bytes are
// written out literally in tests, never produced by the encoder under test.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace testing_support {

// What a custom step may do on the accepted connection.
class PeerIo {
 public:
  virtual ~PeerIo() = default;
  // Exactly n bytes from the client; false (and the error recorded) on close or timeout.
  virtual bool read(std::size_t n, std::string& bytes) = 0;
  virtual bool write(std::string_view bytes) = 0;
  // Records a failure; the script stops after the step.
  virtual void fail(const std::string& message) = 0;
};

struct PeerStep {
  enum class Kind { expect, expect_any, send, close, run };
  Kind kind = Kind::send;
  std::string bytes;      // expect, send
  std::size_t count = 0;  // expect_any
  std::function<bool(PeerIo&)> action;  // run: false stops the script
};

// The next bytes from the client must be exactly these.
PeerStep expect(std::string bytes);
// The next n bytes from the client, whatever they are (see received()).
PeerStep expect_any(std::size_t n);
PeerStep send(std::string bytes);
// Closes the connection now (the rest of the script is not played).
PeerStep close();
// Anything else (replies computed from what arrived, ciphers): the step gets
// the connection; it returns false to stop the script.
PeerStep run(std::function<bool(PeerIo&)> action);

// Builds byte strings for scripts: big-endian integers and length-prefixed bytes.
std::string be32(std::int32_t v);
std::string be16(std::uint16_t v);
std::string text_field(std::string_view text);  // be32(size) + text
// A statement request as it must appear on the wire: "?", the text's length,
// the text, a zero byte and no parameters.
std::string statement_request(std::string_view text);

using PeerScript = std::vector<PeerStep>;

class FakePeer {
 public:
  static constexpr std::chrono::milliseconds step_timeout{10000};

  // One connection, one script.
  explicit FakePeer(PeerScript script);
  // One script per connection, accepted one after the other (reconnects).
  static std::unique_ptr<FakePeer> sessions(std::vector<PeerScript> scripts);
  ~FakePeer();  // joins
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits for every script to end. Safe to call more than once.
  void join();
  // After join(): true when every script ran to its end as written.
  bool ok() const;
  // The failures, one per line (empty when ok).
  std::string error() const;
  // Everything each connection sent, by connection (complete after join()).
  std::vector<std::string> received() const;

 private:
  FakePeer(std::vector<PeerScript> scripts, int);
  void serve();
  void play(platform::Socket& client, const PeerScript& script, std::size_t session);
  void record_error(const std::string& message);

  std::vector<PeerScript> scripts_;
  platform::Socket listener_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::string errors_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace testing_support
