#include "client/debug_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/fake_peer.h"
#include "tests/support/fake_terminal.h"

namespace client {
namespace {

using namespace std::string_literals;
using namespace testing_support;

const std::string login_text = "login database = D user='U' password='P' auto_commit = 'off' version = '202'";
const std::string pipe_request = "?"s + be32(18) + "Set debug_pipe on;" + "\0"s + be32(0);

LoginSettings settings_for(std::uint16_t port, const std::string& mode = "NSSL") {
  LoginSettings s;
  s.mode_name = mode;
  s.host = "127.0.0.1";
  s.port = port;
  s.database = "D";
  s.user = "U";
  s.password = "P";
  return s;
}

// The monitor runs on its own thread: wait (bounded) until it has ended.
void wait_for_monitor_end() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (debug_monitor_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(debug_monitor_running());
}

TEST(DebugMonitor, CopiesTheRawStreamUntilTheServerCloses) {
  // The first text arrives in the same segment as the reply; a zero byte ends
  // what is shown of a chunk. The own-cipher mode name still gives a plain login.
  FakePeer peer({expect(login_text), send("K"), expect(pipe_request), send("K" "first line\n"),
                 run([](PeerIo& io) {
                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                   return io.write("second\0hidden"s);
                 }),
                 close()});
  FakeTerminal term;
  platform::Out out(term);
  start_or_stop_debug_monitor(settings_for(peer.port(), "SSL"), out);
  wait_for_monitor_end();
  peer.join();
  EXPECT_TRUE(peer.ok()) << peer.error();
  EXPECT_EQ(term.output, "Debug monitor beging:\r\nfirst line\nsecondDebug monitor stop.\r\n");
}

TEST(DebugMonitor, ReportsARefusedPipeAndAFailedLogin) {
  {
    FakePeer peer({expect(login_text), send("K"), expect(pipe_request), send("E" + text_field("no") + "K")});
    FakeTerminal term;
    platform::Out out(term);
    start_or_stop_debug_monitor(settings_for(peer.port()), out);
    wait_for_monitor_end();
    peer.join();
    EXPECT_TRUE(peer.ok()) << peer.error();
    EXPECT_EQ(term.output, "Debug pipe open failed!\r\n");
  }
  {
    FakePeer peer({expect(login_text), send("E")});
    FakeTerminal term;
    platform::Out out(term);
    start_or_stop_debug_monitor(settings_for(peer.port()), out);
    wait_for_monitor_end();
    peer.join();
    EXPECT_EQ(term.output, "Create Debug Connect failed.\r\n");
  }
}

TEST(DebugMonitor, SecondCommandStopsAtOnceWithoutServerOutput) {
  // The server keeps the pipe open and silent; the stop must not wait for it.
  FakePeer peer({expect(login_text), send("K"), expect(pipe_request), send("K")});
  FakeTerminal term;
  platform::Out out(term);
  LoginSettings settings = settings_for(peer.port());
  start_or_stop_debug_monitor(settings, out);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (term.snapshot().find("beging") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  start_or_stop_debug_monitor(settings, out);
  wait_for_monitor_end();
  peer.join();
  EXPECT_EQ(term.output, "Debug monitor beging:\r\nDebug monitor stop.\r\n");
}

TEST(DebugMonitor, StopWhileThePipeOpensEndsAsAStop) {
  // The server has the request but never answers it; the second command comes meanwhile.
  std::atomic<bool> request_arrived{false};
  FakePeer peer({expect(login_text), send("K"), expect(pipe_request), run([&](PeerIo&) {
                   request_arrived.store(true);
                   return true;
                 })});
  FakeTerminal term;
  platform::Out out(term);
  LoginSettings settings = settings_for(peer.port());
  start_or_stop_debug_monitor(settings, out);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!request_arrived.load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(request_arrived.load());
  start_or_stop_debug_monitor(settings, out);
  wait_for_monitor_end();
  peer.join();
  EXPECT_EQ(term.output, "Debug monitor beging:\r\nDebug monitor stop.\r\n");
}

}  // namespace
}  // namespace client
