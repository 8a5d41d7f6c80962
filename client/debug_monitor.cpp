#include "client/debug_monitor.h"

#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "client/byte_layer.h"
#include "client/execute.h"
#include "platform/interrupt.h"

namespace client {

namespace {

constexpr std::size_t chunk_size = 1024;

// A zero byte ends what is shown of a chunk.
std::string_view shown_part(const char* bytes, std::size_t n) {
  const void* zero = std::memchr(bytes, 0, n);
  if (zero != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);
  return std::string_view(bytes, n);
}

}  // namespace

void DebugMonitor::set_connection(std::shared_ptr<Connection> conn) {
  {
    std::lock_guard lock(connection_mutex_);
    connection_.swap(conn);
  }
  // The one replaced, if this was its last holder, is closed outside the lock.
}

void DebugMonitor::start_or_stop(const LoginSettings& settings, Notices& notices) {
  if (watching_.load()) {
    stop();
    return;
  }
  // A monitor that ended by itself may still be printing its last line.
  if (thread_.joinable()) thread_.join();
  stop_requested_.store(false);
  watching_.store(true);
  {
    platform::InterruptsBlocked blocked;  // Ctrl+C is the main thread's
    thread_ = platform::Thread([this, settings, &notices] { run(settings, notices); });
  }
}

void DebugMonitor::stop() {
  if (!thread_.joinable()) return;
  stop_requested_.store(true);
  std::shared_ptr<Connection> running;
  {
    std::lock_guard lock(connection_mutex_);
    running = connection_;
  }
  if (running && running->link) running->link->interrupt();
  {
    std::lock_guard lock(connection_mutex_);
    if (login_pipe_ != nullptr) login_pipe_->interrupt();
  }
  thread_.join();
}

void DebugMonitor::run(LoginSettings settings, Notices& notices) {
  LoginRequest request = login_request_for(settings);
  request.auto_commit = false;
  // The monitor's connection crosses the same network as the main one: it
  // uses the same transport mode (and certificates), never the plain one
  // when the main connection is secure.
  request.secure = is_secure_mode_name(settings.mode_name);
  const LoginPipeWatch watch = [this](platform::BytePipe* pipe) {
    std::lock_guard lock(connection_mutex_);
    login_pipe_ = pipe;
    // A stop that came before the socket was connected is seen here.
    if (pipe != nullptr && stop_requested_.load()) pipe->interrupt();
  };
  std::unique_ptr<Connection> owned = connect_and_login(request, notices, watch).value_or(nullptr);
  if (!owned && stop_requested_.load()) {
    // The stop cut the login off: the monitor ends as a stop, not a failure.
    watching_.store(false);
    notices.note("Debug monitor beging:\r\nDebug monitor stop.\r\n");
    notices.flush();
    return;
  }
  if (!owned) {
    watching_.store(false);
    notices.note("Create Debug Connect failed.\r\n");
    notices.flush();
    return;
  }
  std::shared_ptr<Connection> conn(std::move(owned));
  set_connection(conn);

  // A stop that came after the login's answer but before the connection was
  // published found nothing to shut down: it is seen here (the connection is
  // published first, so a later stop finds it).
  bool stopped_while_opening = stop_requested_.load();
  std::unique_ptr<ResultSet> reply;
  if (!stopped_while_opening) {
    reply = execute(*conn, "Set debug_pipe on;", notices);
    // A stop asked for while the reply was awaited shut the socket down under
    // the request: that is the stop taking effect, not the pipe failing.
    stopped_while_opening = !reply && stop_requested_.load();
  }
  if (!stopped_while_opening && (!reply || !reply->ok)) {
    set_connection(nullptr);
    watching_.store(false);
    notices.note("Debug pipe open failed!\r\n");
    notices.flush();
    return;
  }
  reply.reset();
  notices.note("Debug monitor beging:\r\n");
  notices.flush();

  char chunk[chunk_size];
  // Bytes that arrived behind the reply are already in the receive buffer
  // and are handed out first; every byte passes the connection's cipher.
  while (!stop_requested_.load()) {
    const std::size_t got = conn_read_some(*conn, chunk, sizeof chunk);
    if (got == 0) break;
    const std::string_view shown = shown_part(chunk, got);
    if (!shown.empty()) notices.debug_output(shown);
  }
  notices.debug_output_end();
  set_connection(nullptr);
  conn.reset();
  watching_.store(false);
  notices.note("Debug monitor stop.\r\n");
  notices.flush();
}

}  // namespace client
