#include "client/debug_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/fake_peer.h"
#include "tests/support/text_notices.h"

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

// The monitor and the peer run on threads of their own: waits, bounded, until
// `done` holds; true when it does.
template <typename Done>
bool wait_until(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Waits until the monitor has left its watch by itself, then joins it so
// that its last line is out.
void wait_for_monitor_end(DebugMonitor& monitor) {
  ASSERT_TRUE(wait_until([&] { return !monitor.running(); }));
  monitor.stop();
}

bool shows_beging(testing_support::TextNotices& out) {
  return wait_until([&] { return out.text().find("beging") != std::string::npos; });
}

TEST(DebugMonitor, CopiesTheRawStreamUntilTheServerCloses) {
  // The first text arrives in the same segment as the reply; a zero byte ends
  // what is shown of a chunk.
  FakePeer peer({expect(login_text), send("K"), expect(pipe_request), send("K" "first line\n"),
                 run([](PeerIo& io) {
                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                   return io.write("second\0hidden"s);
                 }),
                 close()});
  testing_support::TextNotices out;
  DebugMonitor monitor;
  monitor.start_or_stop(settings_for(peer.port()), out);
  wait_for_monitor_end(monitor);
  peer.join();
  EXPECT_TRUE(peer.ok()) << peer.error();
  EXPECT_EQ(out.text(), "Debug monitor beging:\r\nfirst line\nsecondDebug monitor stop.\r\n");
}

TEST(DebugMonitor, ReportsARefusedPipeAndAFailedLogin) {
  {
    FakePeer peer({expect(login_text), send("K"), expect(pipe_request), send("E" + text_field("no") + "K")});
    testing_support::TextNotices out;
    DebugMonitor monitor;
    monitor.start_or_stop(settings_for(peer.port()), out);
    wait_for_monitor_end(monitor);
    peer.join();
    EXPECT_TRUE(peer.ok()) << peer.error();
    EXPECT_EQ(out.text(), "Debug pipe open failed!\r\n");
  }
  {
    FakePeer peer({expect(login_text), send("E")});
    testing_support::TextNotices out;
    DebugMonitor monitor;
    monitor.start_or_stop(settings_for(peer.port()), out);
    wait_for_monitor_end(monitor);
    peer.join();
    EXPECT_EQ(out.text(), "Create Debug Connect failed.\r\n");
  }
}

TEST(DebugMonitor, SecondCommandStopsAtOnceWithoutServerOutput) {
  // The server keeps the pipe open and silent; the stop must not wait for it.
  FakePeer peer({expect(login_text), send("K"), expect(pipe_request), send("K")});
  testing_support::TextNotices out;
  DebugMonitor monitor;
  LoginSettings settings = settings_for(peer.port());
  monitor.start_or_stop(settings, out);
  shows_beging(out);
  monitor.start_or_stop(settings, out);
  EXPECT_FALSE(monitor.running());  // the stop has joined the thread
  peer.join();
  EXPECT_EQ(out.text(), "Debug monitor beging:\r\nDebug monitor stop.\r\n");
}

// The server falls silent at some point of the opening and keeps the
// connection; the second command comes meanwhile. The stop must neither wait
// for an answer nor be reported as a failure. The peer holds the connection
// until the stop has returned (or gives up, which means the stop waited).
TEST(DebugMonitor, StopWhileTheServerIsSilentEndsAsAStop) {
  struct Case {
    const char* silent_after;
    PeerScript opening;
  };
  const Case cases[] = {
      {"the login", {expect(login_text)}},
      {"the pipe request", {expect(login_text), send("K"), expect(pipe_request)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silent_after);
    std::atomic<bool> arrived{false};
    std::atomic<bool> stop_returned{false};
    std::atomic<bool> peer_gave_up{false};
    PeerScript script = c.opening;
    script.push_back(run([&](PeerIo&) {
      arrived.store(true);
      if (!wait_until([&] { return stop_returned.load(); })) peer_gave_up.store(true);
      return true;
    }));
    FakePeer peer(std::move(script));
    testing_support::TextNotices out;
    DebugMonitor monitor;
    LoginSettings settings = settings_for(peer.port());
    monitor.start_or_stop(settings, out);
    ASSERT_TRUE(wait_until([&] { return arrived.load(); }));
    monitor.start_or_stop(settings, out);
    stop_returned.store(true);
    EXPECT_FALSE(monitor.running());  // the stop has joined the thread
    peer.join();
    EXPECT_FALSE(peer_gave_up.load());
    EXPECT_EQ(out.text(), "Debug monitor beging:\r\nDebug monitor stop.\r\n");
  }
}

TEST(DebugMonitor, ItsOwnerGoingAwayStopsAndJoinsIt) {
  // As when the console ends with the monitor still watching a silent pipe.
  FakePeer peer({expect(login_text), send("K"), expect(pipe_request), send("K")});
  testing_support::TextNotices out;
  {
    DebugMonitor monitor;
    monitor.start_or_stop(settings_for(peer.port()), out);
    ASSERT_TRUE(shows_beging(out));
  }
  peer.join();
  EXPECT_EQ(out.text(), "Debug monitor beging:\r\nDebug monitor stop.\r\n");
}

}  // namespace
}  // namespace client
