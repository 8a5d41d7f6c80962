#include <openssl/crypto.h>

#include <string_view>

#include "cipher/transport_cipher.h"
#include "client/connection.h"
#include "client/login_modes.h"
#include "platform/ascii_words.h"
#include "platform/interrupt.h"
#include "platform/system_error.h"
#include "wire/codes.h"

namespace client {

Connection::Connection() : recv_buffer(new char[recv_buffer_size]) {}

Connection::~Connection() {
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
}

TransportMode mode_of(const std::string& mode_name) {
  // Letter case is ignored: "Gmssl" typed for "gmssl" must not drop the
  // encryption without a word.
  if (platform::iequals(mode_name, "ssl")) return TransportMode::own_cipher;
  if (platform::iequals(mode_name, "tls")) return TransportMode::tls;
  if (platform::iequals(mode_name, "gmssl")) return TransportMode::ntls;
  return TransportMode::plain;
}

bool is_secure_mode_name(const std::string& mode_name) { return mode_of(mode_name) != TransportMode::plain; }

bool is_unknown_mode_name(const std::string& mode_name) {
  return !is_secure_mode_name(mode_name) && !platform::iequals(mode_name, "NSSL");
}

std::string build_login_text(const LoginRequest& request) {
  std::string text = "login database = " + request.database;
  text += " user='" + request.user;
  text += "' password='" + request.password + "'";
  if (request.encryptor) text += " encryptor = '" + *request.encryptor + "'";
  if (request.char_set) text += " char_set = '" + *request.char_set + "'";
  text += request.auto_commit ? " auto_commit = 'on'" : " auto_commit = 'off'";
  text += " version = '202'";
  return text;
}

namespace {

// Every key of the login text's grammar, as the server matches them (letter case ignored).
constexpr std::string_view login_keys[] = {"database",     "user",      "password",  "encryptor",
                                           "char_set",     "time_zone", "iso_level", "lock_timeout",
                                           "auto_commit", "version"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Does a login key, as a whole word, start at `at` after any blanks? Whether an
// "=" follows is left open: a server may end a value at the key alone.
bool key_follows(std::string_view value, std::size_t at) {
  while (at < value.size() && is_blank(value[at])) ++at;
  std::size_t end = at;
  while (end < value.size() && is_key_char(value[end])) ++end;
  const std::string_view word = value.substr(at, end - at);
  for (std::string_view key : login_keys) {
    if (platform::iequals(word, key)) return true;
  }
  return false;
}

// The reason a value is refused, or null. `quoted`: the value stands between
// quotes in the text, so only a quote can end it early; the database name
// stands bare and ends at a blank.
const char* value_problem(std::string_view value, bool quoted) {
  if (value.find('\0') != std::string_view::npos) return "a zero byte";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const bool ends_value = quoted ? value[i] == '\'' : is_blank(value[i]);
    if (ends_value && key_follows(value, i + 1)) return quoted ? "a quote before a login key" : "a blank before a login key";
  }
  return nullptr;
}

// Wipes a copy of the login text (it holds the password) when it goes.
struct SecretText {
  std::string text;
  ~SecretText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

}  // namespace

std::optional<RefusedLoginValue> refused_login_value(const LoginRequest& request) {
  using Field = RefusedLoginValue::Field;
  struct Value {
    Field field;
    const char* name;
    const std::string* text;
    bool quoted;
  };
  const Value values[] = {
      {Field::database, "database name", &request.database, false},
      {Field::user, "user name", &request.user, true},
      {Field::password, "password", &request.password, true},
      {Field::encryptor, "encryptor", request.encryptor ? &*request.encryptor : nullptr, true},
      {Field::char_set, "character set", request.char_set ? &*request.char_set : nullptr, true},
  };
  for (const Value& v : values) {
    if (v.text == nullptr) continue;
    if (const char* reason = value_problem(*v.text, v.quoted)) return RefusedLoginValue{v.field, v.name, reason};
  }
  return std::nullopt;
}

std::string refused_login_value_line(const RefusedLoginValue& refused) {
  return std::string("ERROR: the ") + refused.name + " holds " + refused.reason +
         ", which would change the login text; nothing was sent.\r\n";
}

std::string refused_login_value_reason(const RefusedLoginValue& refused) {
  return std::string("Login failed: the ") + refused.name + " holds " + refused.reason +
         ", which would change the login text; nothing was sent.";
}

platform::Result<std::unique_ptr<Connection>> connect_and_login(const LoginRequest& request, Notices& notices,
                                                                const LoginPipeWatch& watch) {
  notices.flush();  // what was printed is out before the wait for the server
  if (std::optional<RefusedLoginValue> refused = refused_login_value(request)) {
    notices.note(refused_login_value_line(*refused));
    return platform::Status::failure(refused_login_value_reason(*refused));
  }
  const TransportMode mode = request.secure ? mode_of(request.mode_name) : TransportMode::plain;
  SecretText login{build_login_text(request)};
  const std::size_t limit = mode == TransportMode::own_cipher ? max_own_cipher_login_text : max_login_text;
  if (login.text.size() > limit) {
    // A shortened login would name another user or password: refuse it whole.
    notices.note("Login text too long: " + std::to_string(login.text.size()) + " bytes, at most " +
                 std::to_string(limit) + " in this mode.\r\n");
    return platform::Status::failure("Login failed: the login text is " + std::to_string(login.text.size()) +
                                     " bytes, at most " + std::to_string(limit) + " in this mode; nothing was sent.");
  }

  if (platform::interrupt_cut()) return platform::Status::failure("");  // Ctrl+C gave the attempt up
  std::optional<std::uint32_t> address = platform::resolve_ipv4(request.host);
  if (!address) {
    return platform::Status::failure("Login failed: cannot connect to " + request.host +
                                     ": the host name is not known.");
  }
  int connect_error = 0;
  platform::Socket socket = platform::tcp_connect(*address, request.port, connect_error);
  if (!socket.valid()) {
    return platform::Status::failure("Login failed: cannot connect to " + platform::format_ipv4(*address) + ":" +
                                     std::to_string(request.port) + ": " + platform::error_text(connect_error) + ".");
  }

  auto conn = std::make_unique<Connection>();
  conn->link = platform::make_socket_pipe(std::move(socket));
  // Declared after conn, so the watcher lets go of the pipe before a failed
  // login destroys it.
  struct WatchEnd {
    const LoginPipeWatch& watch;
    ~WatchEnd() {
      if (watch) watch(nullptr);
    }
  } watch_end{watch};
  if (watch) watch(conn->link.get());
  // Ctrl+C at a terminal gives the login up (the pipe outlives this).
  platform::WaitingOn waiting(conn->link.get());

  int status = -1;
  std::string tls_why;
  if (mode == TransportMode::plain) {
    if (conn->link->write_all(login.text.data(), login.text.size())) {
      unsigned char byte = 0;
      if (conn->link->read_exact(&byte, 1)) status = byte;
    }
  } else {
    conn->transport = mode;
    if (mode == TransportMode::own_cipher) {
      status = login_own_cipher(*conn, login.text, notices);
    } else {
      platform::Result<int> answered = login_tls(*conn, mode, login.text, notices);
      if (answered) {
        status = *answered;
      } else {
        tls_why = answered.reason();
      }
    }
  }
  if (status != wire::reply::end) {
    // The socket, ciphers and session go with the connection.
    if (!tls_why.empty()) return platform::Status::failure(std::move(tls_why));
    if (status < 0) {
      return platform::Status::failure(
          "Login failed: the server closed the connection before it answered the login.");
    }
    return platform::Status::failure(
        "Login failed: the server refused it; check the database, user name and password.");
  }

  conn->database = request.database;
  conn->user = request.user;
  conn->password = request.password;
  conn->char_set = request.char_set;
  conn->encryptor = request.encryptor;
  conn->address = *address;
  conn->port = request.port;
  return conn;
}

LoginRequest login_request_for(const LoginSettings& settings) {
  LoginRequest request;
  request.mode_name = settings.mode_name;
  request.host = settings.host.value_or("");
  request.port = static_cast<std::uint16_t>(settings.port & 0xffff);
  request.database = settings.database.value_or("");
  request.user = settings.user.value_or("");
  request.password = settings.password.value_or("");
  request.encryptor = settings.encryptor;
  return request;
}

bool reconnect(std::unique_ptr<Connection>& current, const LoginSettings& settings, Notices& notices,
               bool auto_commit) {
  // With no connection left (an earlier reconnect failed) the mode name decides.
  const bool was_secure =
      current != nullptr ? current->transport != TransportMode::plain : is_secure_mode_name(settings.mode_name);
  current.reset();
  LoginRequest request = login_request_for(settings);
  request.char_set = "GBK";
  request.auto_commit = auto_commit;
  request.secure = was_secure;
  current = connect_and_login(request, notices).value_or(nullptr);
  if (was_secure) {
    notices.note(current ? "SSL Connect ok.\r\n" : "SSL Connect failed.\r\n");
  } else {
    notices.note(current ? "Connect ok.\r\n" : "Connect failed.\r\n");
  }
  return current != nullptr;
}

void release_connection(std::unique_ptr<Connection>& conn) { conn.reset(); }

}  // namespace client
