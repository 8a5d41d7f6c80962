#include "client/debug_monitor.h"

#include <cstring>
#include <functional>

#include "client/byte_layer.h"
#include "client/execute.h"
#include "platform/interrupt.h"

namespace client {

namespace {

constexpr std::size_t chunk_size = 1024;

void print_chunk(platform::Out& out, const char* bytes, std::size_t n) {
  // A zero byte ends what is shown of a chunk.
  const void* zero = std::memchr(bytes, 0, n);
  if (zero != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);
  if (n > 0) {
    out.write(std::string_view(bytes, n));
    out.flush();
  }
}

}  // namespace

void DebugMonitor::set_connection(std::shared_ptr<Connection> conn) {
  {
    std::lock_guard lock(connection_mutex_);
    connection_.swap(conn);
  }
  // The one replaced, if this was its last holder, is closed outside the lock.
}

void DebugMonitor::start_or_stop(const LoginSettings& settings, platform::Out& out) {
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
    thread_ = std::thread(&DebugMonitor::run, this, settings, std::ref(out));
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

void DebugMonitor::run(LoginSettings settings, platform::Out& out) {
  LoginRequest request = login_request_for(settings);
  request.auto_commit = false;
  request.secure = false;  // the debug connection is always plain
  std::unique_ptr<Connection> owned = connect_and_login(request, out, [this](platform::BytePipe* pipe) {
    std::lock_guard lock(connection_mutex_);
    login_pipe_ = pipe;
    // A stop that came before the socket was connected is seen here.
    if (pipe != nullptr && stop_requested_.load()) pipe->interrupt();
  });
  if (!owned && stop_requested_.load()) {
    // The stop cut the login off: the monitor ends as a stop, not a failure.
    watching_.store(false);
    out.printf("Debug monitor beging:\r\nDebug monitor stop.\r\n");
    out.flush();
    return;
  }
  if (!owned) {
    watching_.store(false);
    out.printf("Create Debug Connect failed.\r\n");
    out.flush();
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
    reply = execute(*conn, "Set debug_pipe on;", out);
    // A stop asked for while the reply was awaited shut the socket down under
    // the request: that is the stop taking effect, not the pipe failing.
    stopped_while_opening = !reply && stop_requested_.load();
  }
  if (!stopped_while_opening && (!reply || reply->ok == 0)) {
    set_connection(nullptr);
    watching_.store(false);
    out.printf("Debug pipe open failed!\r\n");
    out.flush();
    return;
  }
  reply.reset();
  out.printf("Debug monitor beging:\r\n");
  out.flush();

  char chunk[chunk_size];
  // Bytes that arrived behind the reply are already in the receive buffer.
  std::size_t n = stopped_while_opening ? 0 : conn_take_buffered(*conn, chunk, sizeof chunk);
  while (n > 0) {
    print_chunk(out, chunk, n);
    n = conn_take_buffered(*conn, chunk, sizeof chunk);
  }
  while (!stop_requested_.load()) {
    long got = conn->link->read_some(chunk, sizeof chunk);
    if (got <= 0) break;
    print_chunk(out, chunk, static_cast<std::size_t>(got));
  }
  set_connection(nullptr);
  conn.reset();
  watching_.store(false);
  out.printf("Debug monitor stop.\r\n");
  out.flush();
}

}  // namespace client
