#include "client/debug_monitor.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "client/byte_layer.h"
#include "client/execute.h"

namespace client {

namespace {

// Shared with the console's thread: the monitor's connection (set once the pipe
// is being opened, cleared when the monitor ends), the stop request, and how
// many monitor threads are alive. The connection is shared so the console can
// shut its socket down without racing the monitor's release of it. The
// connection is kept under a mutex: libstdc++'s (version 12) atomic
// shared_ptr unlocks after a load with a relaxed write, so a later store is not
// ordered after the load's read, and ThreadSanitizer reports the pair as a race.
std::mutex debug_connection_mutex;
std::shared_ptr<Connection> debug_connection;  // guarded by debug_connection_mutex
std::atomic<bool> debug_stop{false};
std::atomic<int> monitors_alive{0};

constexpr std::size_t chunk_size = 1024;

std::shared_ptr<Connection> current_debug_connection() {
  std::lock_guard lock(debug_connection_mutex);
  return debug_connection;
}

void set_debug_connection(std::shared_ptr<Connection> conn) {
  {
    std::lock_guard lock(debug_connection_mutex);
    debug_connection.swap(conn);
  }
  // The one replaced, if this was its last holder, is closed outside the lock.
}

void print_chunk(platform::Out& out, const char* bytes, std::size_t n) {
  // A zero byte ends what is shown of a chunk.
  const void* zero = std::memchr(bytes, 0, n);
  if (zero != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);
  if (n > 0) {
    out.write(std::string_view(bytes, n));
    out.flush();
  }
}

void debug_monitor(LoginSettings settings, platform::Out* out) {
  LoginRequest request = login_request_for(settings);
  request.auto_commit = false;
  request.secure = false;  // the debug connection is always plain
  std::unique_ptr<Connection> owned = connect_and_login(request, *out);
  if (!owned) {
    out->printf("Create Debug Connect failed.\r\n");
    out->flush();
    monitors_alive.fetch_sub(1);
    return;
  }
  std::shared_ptr<Connection> conn(std::move(owned));
  set_debug_connection(conn);

  std::unique_ptr<ResultSet> reply = execute(*conn, "Set debug_pipe on;", *out);
  // A stop asked for while the reply was awaited shut the socket down under
  // the request: that is the stop taking effect, not the pipe failing.
  const bool stopped_while_opening = !reply && debug_stop.load();
  if (!stopped_while_opening && (!reply || reply->ok == 0)) {
    out->printf("Debug pipe open failed!\r\n");
    out->flush();
    set_debug_connection(nullptr);
    monitors_alive.fetch_sub(1);
    return;
  }
  reply.reset();
  out->printf("Debug monitor beging:\r\n");
  out->flush();

  char chunk[chunk_size];
  // Bytes that arrived behind the reply are already in the receive buffer.
  std::size_t n = stopped_while_opening ? 0 : conn_take_buffered(*conn, chunk, sizeof chunk);
  while (n > 0) {
    print_chunk(*out, chunk, n);
    n = conn_take_buffered(*conn, chunk, sizeof chunk);
  }
  while (!debug_stop.load()) {
    long got = conn->link->read_some(chunk, sizeof chunk);
    if (got <= 0) break;
    print_chunk(*out, chunk, static_cast<std::size_t>(got));
  }
  set_debug_connection(nullptr);
  conn.reset();
  debug_stop.store(false);
  out->printf("Debug monitor stop.\r\n");
  out->flush();
  monitors_alive.fetch_sub(1);
}

}  // namespace

void start_or_stop_debug_monitor(const LoginSettings& settings, platform::Out& out) {
  if (std::shared_ptr<Connection> running = current_debug_connection()) {
    debug_stop.store(true);
    if (running->link) running->link->interrupt();
    return;
  }
  debug_stop.store(false);
  monitors_alive.fetch_add(1);
  std::thread(debug_monitor, settings, &out).detach();
}

void shutdown_debug_monitor() {
  using namespace std::chrono;
  const auto give_up = steady_clock::now() + seconds(5);
  while (monitors_alive.load() > 0 && steady_clock::now() < give_up) {
    if (std::shared_ptr<Connection> running = current_debug_connection()) {
      debug_stop.store(true);
      if (running->link) running->link->interrupt();
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
}

bool debug_monitor_running() { return monitors_alive.load() > 0; }

}  // namespace client
