// server/server.h - vnlite's listener: one thread per session.
#pragma once

#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/socket.h"
#include "platform/thread.h"
#include "server/session.h"

namespace server {

class Server {
 public:
  // `log` receives the server's log lines (refused logins, a secure mode left
  // off at the start and the like).
  explicit Server(ServerOptions options, LogSink log = standard_error_log());
  ~Server();  // stops and joins everything
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Prepares the data directory and the secure modes and starts listening;
  // fails when the server cannot start.
  platform::Status start();
  std::uint16_t port() const { return port_; }
  // Accepts connections until stop() is called (from any thread).
  void serve();
  // Ends serve(): stops the listener and every session, then joins them. The
  // listener is closed by serve() on its way out, or here when none runs.
  void stop();
  ServerContext& context() { return context_; }

 private:
  struct Running {
    std::unique_ptr<Session> session;
    platform::Thread thread;
    bool finished = false;
    bool pending = false;  // holds one of the max_pending_logins places
    bool counted = false;  // holds one of the max_sessions places
    bool admin = false;    // the place's user is an administrator
    std::string user;      // upper case: the place's user, once counted
  };
  void reap_finished();
  // Starts a session's thread for an accepted connection; throws when there
  // is no memory or no thread for it (nothing is left counted then).
  void start_session(platform::Socket socket);
  // A login of `r` passed its check: moves it from its login place to a
  // session place, when one is free. Empty, or why not.
  std::string admit(Running& r, const std::string& user, bool admin);
  // Called with mutex_ held when a counted place is given up.
  void release_place(Running& r);

  ServerContext context_;
  platform::Socket listener_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::list<Running> running_;
  int active_ = 0;   // counted sessions
  int active_admins_ = 0;
  std::map<std::string, int> places_of_user_;  // counted sessions per user, upper case
  int pending_ = 0;  // connections whose login is not decided
  bool logins_full_ = false;  // the last connection found every login place taken
  bool stopping_ = false;
  bool serving_ = false;  // serve() is waiting on the listener, and closes it
};

}  // namespace server
