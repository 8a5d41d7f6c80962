// tests/support/live_vnlite.h - a real vnlite server in the test process, on
// 127.0.0.1 and a free port, over a fresh data directory, for tests that talk
// to it through the client library or a raw socket.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "client/execute.h"
#include "server/server.h"
#include "tests/support/text_notices.h"

namespace testing_support {

class LiveVnlite {
 public:
  // `tune` may change the options (limits, idle time) before the start.
  template <typename Tune>
  explicit LiveVnlite(Tune tune) {
    char pattern[] = "/tmp/vnlite_test_XXXXXX";
    char* made = ::mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    dir_ = made ? made : "/tmp";
    server::ServerOptions options;
    options.data_dir = dir_;
    options.listen_port = 0;
    tune(options);
    server::UserStore users(dir_);
    // The first user is the administrator.
    for (const char* name : {"alice", "bob"}) {
      platform::Status added = users.add_user(name, std::string(name) + "-pw", false);
      EXPECT_TRUE(added) << added.reason();
    }
    server_ = std::make_unique<server::Server>(options, [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    });
    platform::Status started = server_->start();
    EXPECT_TRUE(started) << started.reason();
    thread_ = std::thread([this] { server_->serve(); });
  }
  LiveVnlite() : LiveVnlite([](server::ServerOptions&) {}) {}
  ~LiveVnlite() {
    server_->stop();
    thread_.join();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::uint16_t port() const { return server_->port(); }
  // Stops the server before the end of the test (its last log lines are then
  // in log()).
  void stop_server() { server_->stop(); }
  // The server's log so far (refused logins and the like), one line each.
  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }
  const std::string& dir() const { return dir_; }

  std::unique_ptr<client::Connection> login(const std::string& user = "alice", const std::string& password = "alice-pw",
                                            const std::string& database = "SYSTEM", bool auto_commit = true) {
    client::LoginRequest r;
    r.host = "127.0.0.1";
    r.port = port();
    r.database = database;
    r.user = user;
    r.password = password;
    r.char_set = "GBK";
    r.auto_commit = auto_commit;
    return client::connect_and_login(r, out).value_or(nullptr);
  }

  // Runs a statement that must succeed; the result for further checks.
  std::unique_ptr<client::ResultSet> must(client::Connection& conn, const std::string& text) {
    auto r = client::execute(conn, text, out);
    EXPECT_TRUE(r != nullptr) << text;
    if (r) {
      EXPECT_TRUE(r->ok) << text << ": " << (r->message ? r->message : "");
    }
    return r;
  }

  TextNotices out;  // what the client tells while the tests run

 private:
  std::string dir_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::unique_ptr<server::Server> server_;
  std::thread thread_;
};

}  // namespace testing_support
