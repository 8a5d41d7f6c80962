// tests/support/peer_console.h - a console's whole state on a connection to a
// FakePeer, for tests that run statements, scripts and exports as the console
// does. Header-only, as session/console_state.h is: only test programs that
// link present/ include it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "session/console_state.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/peer_connection.h"

namespace testing_support {

// Connected to the peer without a login (its script starts with the first
// request); a reconnect logs in to SYSTEM as SYSDBA with password "secret".
// The clocks are the test's: each reading of the millisecond clock moves it
// on by `clock_step`, and the calendar stays at `now` seconds.
struct PeerConsole {
  explicit PeerConsole(std::uint16_t port, std::vector<int> keys = {})
      : terminal("", std::move(keys)), state(terminal) {
    state.conn = connect_without_login(port);
    state.login.host = "127.0.0.1";
    state.login.port = port;
    state.login.database = "SYSTEM";
    state.login.user = "SYSDBA";
    state.login.password = "secret";
    state.millis = [this] { return clock_ms += clock_step; };
    state.seconds = [this] { return now; };
  }
  PeerConsole(const PeerConsole&) = delete;
  PeerConsole& operator=(const PeerConsole&) = delete;

  // Closes the connection and waits for the peer, whose script must have run
  // to its end as written.
  void hang_up(FakePeer& peer) {
    state.conn.reset();
    peer.join();
    EXPECT_TRUE(peer.ok()) << peer.error();
  }

  FakeTerminal terminal;
  session::ConsoleState state;
  std::int64_t clock_ms = 0;
  std::int64_t clock_step = 4;
  std::int64_t now = 1000;
};

}  // namespace testing_support
