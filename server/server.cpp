#include "server/server.h"

#include "server/words.h"

namespace server {

Server::Server(ServerOptions options, LogSink log) : context_(options, std::move(log)) {}

Server::~Server() { stop(); }

platform::Status Server::start() {
  if (platform::Status prepared = context_.data.prepare(); !prepared) return prepared;
  context_.memory.apply(context_.options);
  if (auto own_cipher = prepare_own_cipher(context_.options)) context_.secure.own_cipher = own_cipher.take();
  if (!context_.options.tls_dir.empty()) {
    auto tls = prepare_tls(context_.options);
    if (tls) {
      context_.secure.tls = tls.take();
    } else {
      context_.logins.log("TLS is off: " + tls.reason());
    }
  }
  if (!context_.options.ntls_dir.empty()) {
    auto ntls = prepare_ntls(context_.options);
    if (ntls) {
      context_.secure.ntls = ntls.take();
    } else {
      context_.logins.log("NTLS is off: " + ntls.reason());
    }
  }
  listener_ = platform::tcp_listen(context_.options.listen_address, context_.options.listen_port);
  if (!listener_.valid()) {
    return platform::Status::failure("cannot listen on " + platform::format_ipv4(context_.options.listen_address) +
                                     ":" + std::to_string(context_.options.listen_port));
  }
  port_ = platform::local_port(listener_);
  return {};
}

void Server::reap_finished() {
  // Called with mutex_ held.
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->finished) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::serve() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    serving_ = true;
  }
  for (;;) {
    platform::Socket socket = platform::tcp_accept(listener_);
    std::lock_guard lock(mutex_);
    if (stopping_ || !socket.valid()) {
      // The listener is closed by the thread that waits on it: closed from
      // stop() on another thread, its descriptor could be reused under an accept.
      serving_ = false;
      listener_.close();
      return;
    }
    reap_finished();
    if (pending_ >= context_.options.max_pending_logins) {
      // Closed unread as it goes out of scope; said once per spell of them.
      if (!logins_full_)
        context_.logins.log("all " + std::to_string(pending_) +
                            " login places are taken: new connections are closed until one is free");
      logins_full_ = true;
      continue;
    }
    logins_full_ = false;
    try {
      start_session(std::move(socket));
    } catch (const std::exception& e) {
      // No memory or no thread for it: this connection is closed, the server
      // and its sessions carry on.
      running_.remove_if([](const Running& r) { return !r.thread.joinable() && !r.finished; });
      try {
        context_.logins.log(std::string("a connection was closed at once: no session could start (") + e.what() +
                            ")");
      } catch (...) {
      }
    }
  }
}

void Server::start_session(platform::Socket socket) {
  // Called with mutex_ held.
  running_.emplace_back();
  Running& r = running_.back();
  r.session = std::make_unique<Session>(context_, std::move(socket), [this, &r](const std::string& user, bool admin) {
    return admit(r, user, admin);
  });
  r.thread = platform::Thread([this, &r] {
    r.session->run();
    std::lock_guard done(mutex_);
    // The session's socket closes now, before the entry is reaped.
    r.session.reset();
    if (r.pending) --pending_;
    if (r.counted) release_place(r);
    r.finished = true;
  });
  // Counted once the thread runs: it gives the place back as it ends.
  r.pending = true;
  ++pending_;
}

std::string Server::admit(Running& r, const std::string& user, bool admin) {
  std::lock_guard lock(mutex_);
  const ServerOptions& o = context_.options;
  if (active_ >= o.max_sessions) return "the server is full (" + std::to_string(o.max_sessions) + " sessions)";
  // One place stays for an administrator, so one can always come in to see
  // what fills the server.
  if (!admin && o.max_sessions > 1 && active_ - active_admins_ >= o.max_sessions - 1)
    return "the server is full (" + std::to_string(o.max_sessions - 1) +
           " sessions; the last place is kept for an administrator)";
  const std::string key = upper_ascii(user);
  if (o.max_sessions_per_user > 0 && places_of_user_[key] >= o.max_sessions_per_user) {
    if (places_of_user_[key] == 0) places_of_user_.erase(key);
    return "the user holds " + std::to_string(o.max_sessions_per_user) + " sessions, as many as one user may";
  }
  ++active_;
  if (admin) ++active_admins_;
  ++places_of_user_[key];
  r.counted = true;
  r.admin = admin;
  r.user = key;
  r.pending = false;
  --pending_;
  return "";
}

void Server::release_place(Running& r) {
  --active_;
  if (r.admin) --active_admins_;
  auto it = places_of_user_.find(r.user);
  if (it != places_of_user_.end() && --it->second <= 0) places_of_user_.erase(it);
}

void Server::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    context_.logins.stop();
    listener_.shutdown_both();
    for (Running& r : running_)
      if (r.session) r.session->interrupt();
  }
  // Threads take the mutex on their way out, so join without holding it.
  for (Running& r : running_)
    if (r.thread.joinable()) r.thread.join();
  std::lock_guard lock(mutex_);
  running_.clear();
  if (!serving_) listener_.close();
}

}  // namespace server
