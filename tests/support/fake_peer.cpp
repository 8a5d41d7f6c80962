#include "tests/support/fake_peer.h"

#include <algorithm>
#include <cstdio>

#include "platform/byte_order.h"
#include "tests/support/fake_terminal.h"

namespace testing_support {

PeerStep expect(std::string bytes) {
  PeerStep s;
  s.kind = PeerStep::Kind::expect;
  s.bytes = std::move(bytes);
  return s;
}

PeerStep expect_any(std::size_t n) {
  PeerStep s;
  s.kind = PeerStep::Kind::expect_any;
  s.count = n;
  return s;
}

PeerStep send(std::string bytes) {
  PeerStep s;
  s.kind = PeerStep::Kind::send;
  s.bytes = std::move(bytes);
  return s;
}

PeerStep close() {
  PeerStep s;
  s.kind = PeerStep::Kind::close;
  return s;
}

PeerStep run(std::function<bool(PeerIo&)> action) {
  PeerStep s;
  s.kind = PeerStep::Kind::run;
  s.action = std::move(action);
  return s;
}

std::string be32(std::int32_t v) {
  std::string b(4, '\0');
  platform::store_be32(b.data(), static_cast<std::uint32_t>(v));
  return b;
}

std::string be16(std::uint16_t v) {
  std::string b(2, '\0');
  platform::store_be16(b.data(), v);
  return b;
}

std::string text_field(std::string_view text) {
  return be32(static_cast<std::int32_t>(text.size())) + std::string(text);
}

std::string statement_request(std::string_view text) {
  std::string request(1, '?');
  request += text_field(text);
  request.push_back('\0');
  return request + be32(0);
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket is readable or the deadline passes.
bool wait_readable(const platform::Socket& socket, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 && socket.wait_readable(static_cast<int>(left));
}

std::string hex_around(std::string_view bytes, std::size_t at) {
  std::string out;
  const std::size_t from = at > 8 ? at - 8 : 0;
  for (std::size_t i = from; i < bytes.size() && i < at + 8; ++i) {
    char h[8];
    std::snprintf(h, sizeof h, i == at ? "[%02x]" : "%02x ", static_cast<unsigned char>(bytes[i]));
    out += h;
  }
  return out;
}

class SocketIo final : public PeerIo {
 public:
  SocketIo(platform::Socket& socket, std::string& received, std::string& error)
      : socket_(socket), received_(received), error_(error) {}

  bool read(std::size_t n, std::string& bytes) override {
    bytes.clear();
    const auto deadline = Clock::now() + FakePeer::step_timeout;
    char chunk[65536];
    while (bytes.size() < n) {
      if (!wait_readable(socket_, deadline)) {
        fail("timed out waiting for " + std::to_string(n - bytes.size()) + " more bytes (had " +
             visible(bytes) + ")");
        return false;
      }
      const std::size_t want = std::min(n - bytes.size(), sizeof chunk);
      const long got = socket_.receive_some(chunk, want);
      if (got <= 0) {
        fail("client closed after " + std::to_string(bytes.size()) + " of " + std::to_string(n) +
             " expected bytes (had " + visible(bytes) + ")");
        return false;
      }
      bytes.append(chunk, static_cast<std::size_t>(got));
      received_.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const long w = socket_.send_some(bytes.data(), bytes.size());
      if (w <= 0) {
        fail("send failed: the client went away");
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  }

  void fail(const std::string& message) override {
    if (!error_.empty()) error_ += "; ";
    error_ += message;
  }

  // After the script: the client must close without sending more.
  void await_close() {
    const auto deadline = Clock::now() + FakePeer::step_timeout;
    char chunk[4096];
    std::string extra;
    for (;;) {
      if (!wait_readable(socket_, deadline)) {
        fail("the client kept the connection open after the script ended");
        return;
      }
      const long got = socket_.receive_some(chunk, sizeof chunk);
      if (got <= 0) break;
      extra.append(chunk, static_cast<std::size_t>(got));
      received_.append(chunk, static_cast<std::size_t>(got));
    }
    if (!extra.empty()) fail("unexpected bytes after the script: " + visible(extra));
  }

 private:
  platform::Socket& socket_;
  std::string& received_;
  std::string& error_;
};

}  // namespace

FakePeer::FakePeer(PeerScript script) : FakePeer(std::vector<PeerScript>{std::move(script)}, 0) {}

std::unique_ptr<FakePeer> FakePeer::sessions(std::vector<PeerScript> scripts) {
  return std::unique_ptr<FakePeer>(new FakePeer(std::move(scripts), 0));
}

FakePeer::FakePeer(std::vector<PeerScript> scripts, int) : scripts_(std::move(scripts)) {
  received_.resize(scripts_.size());
  listener_ = platform::tcp_listen(*platform::parse_ipv4("127.0.0.1"), 0, 8);
  if (!listener_.valid() || (port_ = platform::local_port(listener_)) == 0) {
    record_error("could not listen on 127.0.0.1");
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

FakePeer::~FakePeer() { join(); }

void FakePeer::join() {
  if (thread_.joinable()) thread_.join();
  listener_.close();
}

bool FakePeer::ok() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_.empty();
}

std::string FakePeer::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

std::vector<std::string> FakePeer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void FakePeer::record_error(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!errors_.empty()) errors_ += "\n";
  errors_ += message;
}

void FakePeer::serve() {
  for (std::size_t session = 0; session < scripts_.size(); ++session) {
    if (!wait_readable(listener_, Clock::now() + step_timeout)) {
      record_error("connection " + std::to_string(session) + ": the client never connected");
      return;
    }
    platform::Socket client = platform::tcp_accept(listener_);
    if (!client.valid()) {
      record_error("connection " + std::to_string(session) + ": accept failed");
      return;
    }
    play(client, scripts_[session], session);
  }
}

void FakePeer::play(platform::Socket& client, const PeerScript& script, std::size_t session) {
  std::string received;
  std::string error;
  SocketIo io(client, received, error);
  bool closed = false;
  for (std::size_t i = 0; i < script.size() && error.empty() && !closed; ++i) {
    const PeerStep& step = script[i];
    const std::string where = "step " + std::to_string(i) + ": ";
    std::string got;
    switch (step.kind) {
      case PeerStep::Kind::expect:
        if (!io.read(step.bytes.size(), got)) break;
        if (got != step.bytes) {
          std::size_t at = 0;
          while (at < got.size() && got[at] == step.bytes[at]) ++at;
          io.fail(where + "bytes differ at offset " + std::to_string(at) + ": expected " +
                  hex_around(step.bytes, at) + " got " + hex_around(got, at) + " (got " + visible(got) + ")");
        }
        break;
      case PeerStep::Kind::expect_any:
        io.read(step.count, got);
        break;
      case PeerStep::Kind::send:
        io.write(step.bytes);
        break;
      case PeerStep::Kind::close:
        closed = true;
        break;
      case PeerStep::Kind::run:
        if (!step.action(io) && error.empty()) io.fail(where + "the custom step stopped the script");
        break;
    }
    if (!error.empty() && error.rfind("step ", 0) != 0) error = where + error;
  }
  if (error.empty() && !closed) io.await_close();
  std::lock_guard<std::mutex> lock(mutex_);
  received_[session] = std::move(received);
  if (!error.empty()) {
    if (!errors_.empty()) errors_ += "\n";
    errors_ += "connection " + std::to_string(session) + ": " + error;
  }
}

}  // namespace testing_support
