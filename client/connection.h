// client/connection.h - one logged-in server connection, and how to get one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/notices.h"
#include "platform/byte_pipe.h"
#include "platform/result.h"
#include "platform/secret.h"

namespace cipher {
class TransportCipher;
}

namespace client {

inline constexpr std::size_t send_buffer_size = 8192;
inline constexpr std::size_t recv_buffer_size = 65536;
// The login text lives in a 256-byte zero-filled buffer on the wire.
inline constexpr std::size_t login_buffer_size = 256;
inline constexpr std::size_t max_login_text = 255;
inline constexpr std::size_t max_own_cipher_login_text = 209;

// Output that its owner holds back (a table printer gathering rows for one
// large write) and that must be out before the reply reader prints a message
// of its own or waits for more bytes from the server: what was received is on
// the screen while the rest travels.
class HeldOutput {
 public:
  virtual void release_held() = 0;

 protected:
  ~HeldOutput() = default;
};

// How a connection's bytes travel: as they are, through the own cipher, or
// inside a TLS or NTLS session.
enum class TransportMode { plain, own_cipher, tls, ntls };

// One logged-in connection. Owned by whoever holds it (the console or the debug
// monitor); released by destroying it (release_connection).
struct Connection {
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::uint32_t address = 0;  // network byte order
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  std::string password;  // kept in memory only; wiped when the connection goes
  std::optional<std::string> char_set;
  std::optional<std::string> encryptor;

  // The socket or TLS/NTLS session. Closed (valid() false) once the row reader
  // has given up on a failed stream; every later request then fails at once.
  std::unique_ptr<platform::BytePipe> link;
  TransportMode transport = TransportMode::plain;

  // Own-cipher mode only: one keystream per direction.
  std::unique_ptr<cipher::TransportCipher> recv_cipher;
  std::unique_ptr<cipher::TransportCipher> send_cipher;

  // Outgoing bytes not yet written; never holds send_buffer_size bytes.
  std::array<char, send_buffer_size> send_buffer{};
  int send_fill = 0;
  // A write of the current request failed, or the request was not written at
  // all: its last bytes never reached the kernel, so the server cannot have
  // received it whole. Cleared as each request begins (conn_begin_request).
  bool request_incomplete = false;
  // The current request was not written because the server had already
  // closed the connection (see conn_found_closed).
  bool found_closed = false;

  // Incoming bytes read from the link but not yet consumed. They are still in
  // their wire form: decryption happens as the byte layer hands them out.
  std::unique_ptr<char[]> recv_buffer;
  std::size_t recv_pos = 0;
  std::size_t recv_end = 0;

  // Borrowed; set only while a streamed table is printed from this connection's
  // reply (by the thread reading it).
  HeldOutput* held_output = nullptr;

  std::array<std::uint8_t, 32> login_exponent{};
  std::array<std::uint8_t, 32> login_modulus{};
};

// The inputs of one login.
struct LoginRequest {
  std::string mode_name = "NSSL";
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  std::string password;
  std::optional<std::string> encryptor;
  std::optional<std::string> char_set;
  bool auto_commit = true;
  bool secure = false;
  // The password copied for one login goes with it.
  ~LoginRequest() { platform::wipe(password); }
};

// The login values the console keeps for the whole process.
struct LoginSettings {
  std::string mode_name = "NSSL";
  std::optional<std::string> host;
  std::int32_t port = 5138;
  std::optional<std::string> database;
  std::optional<std::string> user;
  std::optional<std::string> password;  // set and dropped with set_password, forget_password
  std::optional<std::string> encryptor;
  ~LoginSettings() { forget_password(); }
  // Each wipes the password held so far before it goes.
  void set_password(std::string_view typed) {
    forget_password();
    password.emplace(typed);
  }
  void forget_password() {
    if (password) platform::wipe(*password);
    password.reset();
  }
};

// Mode names compare without regard to letter case: "ssl", "tls", "gmssl";
// anything else is plain TCP.
TransportMode mode_of(const std::string& mode_name);
// True for the secure mode names, in any letter case.
bool is_secure_mode_name(const std::string& mode_name);
// True for a name that is neither a secure mode nor "NSSL" (any case): it
// connects in plain TCP, which the user may not have meant.
bool is_unknown_mode_name(const std::string& mode_name);

// The login text: database, user, password, optional encryptor and character
// set, auto_commit and version, values inserted verbatim.
std::string build_login_text(const LoginRequest& request);

// A login value that would change the login text around it: a quoted value
// (user, password, encryptor, character set) holding a quote followed by one of
// the login text's keys, the unquoted database name holding a blank followed by
// one, or any value holding a zero byte. The server would read other fields
// than the console shows (another user, say), or a shorter text.
struct RefusedLoginValue {
  enum class Field { database, user, password, encryptor, char_set };
  Field field;
  const char* name;    // for messages: "database name", "user name", "password"...
  const char* reason;  // what it holds; never the value itself
};
std::optional<RefusedLoginValue> refused_login_value(const LoginRequest& request);
// "ERROR: the password holds ..., which would change the login text; nothing was sent.\r\n"
std::string refused_login_value_line(const RefusedLoginValue& refused);
// The same as a login failure's reason: "Login failed: the password holds ..."
std::string refused_login_value_reason(const RefusedLoginValue& refused);

// Opens the connection and logs in. Tells `notices` only the certificate and TLS
// messages (and a clear line when the login text is over its limit or a value
// would change it: then nothing is sent); every other failure is silent and the
// caller reports it. A failure's reason is one line of the console's own,
// without its line end: the server refused the login, the connection could
// not be made (and the system's reason), a certificate check failed (which
// file or check)...; empty when Ctrl+C gave the attempt up.
//
// `watch`, when given, is told of the connection's pipe while the login runs:
// with the pipe once the socket is connected, and with null before the login
// returns (before a failed login's pipe is destroyed). Another thread can then
// interrupt a login that waits on a server that does not answer.
using LoginPipeWatch = std::function<void(platform::BytePipe*)>;
platform::Result<std::unique_ptr<Connection>> connect_and_login(const LoginRequest& request, Notices& notices,
                                                                const LoginPipeWatch& watch = {});

// A login request for the console's settings: every value, the port's low 16
// bits; no character set, auto_commit on and a plain connection until the
// caller says otherwise.
LoginRequest login_request_for(const LoginSettings& settings);

// Logs in again with the settings and replaces `current` (null on failure);
// tells `notices` "Connect ok." / "Connect failed." (or the SSL forms when the old
// connection was secure). `auto_commit` is the console's setting: a session
// that had it off must not silently commit the changes replayed after a reconnect.
bool reconnect(std::unique_ptr<Connection>& current, const LoginSettings& settings, Notices& notices,
               bool auto_commit = true);

// Closes the socket and frees everything the connection owns.
void release_connection(std::unique_ptr<Connection>& conn);

}  // namespace client
