#include "console/login_dialogue.h"

#include <cctype>

#include "console/password_file.h"
#include "platform/environment.h"
#include "platform/interrupt.h"

namespace console {

namespace {

constexpr std::size_t max_word = 127;       // host, database and user
constexpr std::size_t max_port_word = 31;
constexpr std::size_t max_password = 63;

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The screen's notices for one login attempt, noting whether the last message
// of a login step left its line open (the certificate and TLS steps' messages
// have no line end): the reason of a failure then needs a line of its own.
class LoginNotices final : public client::Notices {
 public:
  explicit LoginNotices(client::Notices& screen) : screen_(screen) {}
  void server_text(std::string_view text) override { screen_.server_text(text); }
  void no_return_value() override { screen_.no_return_value(); }
  void note(std::string_view text) override {
    screen_.note(text);
    if (!text.empty()) line_open_ = text.back() != '\n';
  }
  void debug_output(std::string_view chunk) override { screen_.debug_output(chunk); }
  void debug_output_end() override { screen_.debug_output_end(); }
  void flush() override { screen_.flush(); }
  bool line_open() const { return line_open_; }

 private:
  client::Notices& screen_;
  bool line_open_ = false;
};

enum class WordRead { ok, too_long, input_ended };

// One whitespace-delimited word; leading white space, line ends included, is
// skipped. `mid_line` tells afterwards whether the word's line goes on.
WordRead read_word(platform::Terminal& terminal, std::size_t limit, std::string& word, bool& mid_line) {
  word.clear();
  int c = terminal.read_char();
  while (c >= 0 && is_space(c)) c = terminal.read_char();
  if (c < 0) return WordRead::input_ended;
  bool too_long = false;
  while (c >= 0 && !is_space(c)) {
    if (word.size() < limit) {
      word.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
    c = terminal.read_char();
  }
  mid_line = c >= 0 && c != '\n';
  return too_long ? WordRead::too_long : WordRead::ok;
}

// Asks until a word of at most `limit` characters comes; false at end of input.
bool ask_word(session::ConsoleState& state, const char* prompt, const char* what, std::size_t limit,
              std::string& word, bool& mid_line) {
  for (;;) {
    state.out.printf("%s", prompt);
    switch (read_word(state.terminal, limit, word, mid_line)) {
      case WordRead::ok:
        return true;
      case WordRead::input_ended:
        return false;
      case WordRead::too_long:
        state.out.printf("The %s is too long: at most %zu characters.\r\n", what, limit);
        break;
    }
  }
}

// The transport mode stays: a retry must not send the password in clear
// because the first attempt failed.
void reset_after_failure(session::ConsoleState& state) {
  state.conn.reset();
  client::LoginSettings& login = state.login;
  login.host.reset();
  login.database.reset();
  login.user.reset();
  login.forget_password();
  login.encryptor.reset();
  state.terminal.clear_screen();
}

// A failed attempt, said in a line of the console's own. True when the
// dialogue ends here: with input that is not a terminal the reason goes to
// standard error and the console ends, so no later line of a script is ever
// taken for a login value. At a terminal the screen is cleared for the next
// attempt, and the reason is shown again after the clear.
bool attempt_failed(session::ConsoleState& state, const std::string& reason, bool line_open, bool clear) {
  state.failed = true;
  if (line_open) state.out.printf("\r\n");
  if (!state.input_is_terminal) {
    state.out.flush();
    platform::write_standard_error(reason + "\n");
    return true;
  }
  if (!clear) return false;
  state.out.printf("%s\r\n", reason.c_str());
  reset_after_failure(state);
  state.out.printf("%s\r\n", reason.c_str());
  return false;
}

// Which of the checks before a login refused the values.
std::string check_failure(const client::LoginSettings& login) {
  if (!check_server_address(*login.host)) {
    return "Login failed: the server address \"" + *login.host + "\" is not a dotted IPv4 address.";
  }
  if (login.port == 0) return "Login failed: the server port is 0 or not a number.";
  if (login.database->empty()) return "Login failed: the database name is empty.";
  if (login.user->empty()) return "Login failed: the user name is empty.";
  return "Login failed: the password is empty.";
}

// A mode name that is no mode connects in plain TCP, as it always has; the
// user hears once that nothing is encrypted.
void warn_unencrypted(session::ConsoleState& state) {
  if (state.warned_plain_mode || !client::is_unknown_mode_name(state.login.mode_name)) return;
  state.warned_plain_mode = true;
  platform::write_standard_error("WARNING: the transport mode \"" + state.login.mode_name +
                                 "\" is none of NSSL, SSL, TLS and GMSSL; the connection is plain TCP and "
                                 "not encrypted.\n");
}

// The password the console would otherwise ask for: the environment's, then
// the password file's line for this attempt's values. False when neither has one.
bool password_without_asking(session::ConsoleState& state) {
  if (!state.environment_password.empty()) {
    state.login.set_password(state.environment_password.text());
    return true;
  }
  if (state.password_file.empty()) return false;
  PasswordFileLookup lookup = look_up_password_file(state.password_file, password_key_for(state.login));
  if (!lookup.warning.empty()) platform::write_standard_error(lookup.warning);
  if (!lookup.password) return false;
  state.login.set_password(lookup.password->text());
  return true;
}

void forget_value(client::LoginSettings& login, client::RefusedLoginValue::Field field) {
  using Field = client::RefusedLoginValue::Field;
  switch (field) {
    case Field::database: login.database.reset(); break;
    case Field::user: login.user.reset(); break;
    case Field::password: login.forget_password(); break;
    case Field::encryptor: login.encryptor.reset(); break;
    case Field::char_set: break;  // the console's own constant
  }
}

void print_banner(platform::Out& out) {
  out.write(
      "\nVNDBMS Windows Console Release V1.2.1 Win64\n\n"
      "Type HELP for the console commands, EXIT to leave.\n\n");
}

}  // namespace

std::int32_t to_port_number(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i++] - '0');
    if (value > 0xffffffffLL) value = 0xffffffffLL;  // stays in range; wraps like a 32-bit int below
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

void apply_arguments(client::LoginSettings& login, int argc, const char* const* argv) {
  if (argc != 7 && argc != 8) return;
  login.mode_name = argv[1];
  login.host = argv[2];
  login.port = to_port_number(argv[3]);
  login.database = argv[4];
  login.user = argv[5];
  login.set_password(argv[6]);
  if (argc == 8) login.encryptor = argv[7];
}

bool check_server_address(const std::string& text) {
  if (text.empty() || text.size() > 16) return false;
  int dots = 0;
  int part = -1;  // value of the current part; -1 while it has no digit
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      if (i == 0 || part < 0 || dots == 3) return false;
      ++dots;
      part = -1;
    } else if (c >= '0' && c <= '9') {
      part = (part < 0 ? 0 : part) * 10 + (c - '0');
      if (part > 255) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool read_password(session::ConsoleState& state) { return read_password_after(state, false); }

bool read_password_after(session::ConsoleState& state, bool mid_line) {
  platform::Terminal& terminal = state.terminal;
  // One key mode from the prompt to Enter: a key typed while the previous one
  // is being handled must not reach the screen, nor be edited by the terminal.
  platform::KeyHold hold(terminal);
  state.out.printf("Please input password:");
  // What the word prompts left of their line is not part of the password.
  if (mid_line) terminal.drop_line_rest();
  std::string typed;
  bool prefix_seen = false;
  bool full = false;
  for (;;) {
    int k = terminal.read_key();
    if (k < 0) {
      if (!typed.empty()) std::fill(typed.begin(), typed.end(), '\0');
      return false;
    }
    if (prefix_seen && (k == 72 || k == 75 || k == 77 || k == 80 || k == 83)) {
      prefix_seen = false;
      continue;
    }
    if (typed.size() == max_password) {
      full = true;
      break;
    }
    if (k == platform::key_backspace) {
      if (!typed.empty()) {
        state.out.printf("%c %c", 8, 8);
        typed.pop_back();
      }
    } else if (k == platform::key_enter) {
      break;
    } else if (k == platform::key_extended_prefix) {
      if (!typed.empty()) {
        state.out.printf("%c %c", 8, 8);
        typed.pop_back();
      }
      prefix_seen = true;
    } else {
      typed.push_back(static_cast<char>(k));
      state.out.printf("*");
    }
  }
  state.login.set_password(typed);
  std::fill(typed.begin(), typed.end(), '\0');
  state.out.printf("\n");
  // The key that ended a full entry belongs to a line the user was still typing.
  if (full) terminal.drop_line_rest();
  return true;
}

DialogueEnd login_dialogue(session::ConsoleState& state) {
  // Ctrl+C at the prompts and the password entry ends the console, as it
  // always has; only a login in progress is given up.
  platform::DefaultInterrupts prompts;
  client::LoginSettings& login = state.login;
  // The environment or the password file would give a refused password again.
  bool ask_for_password = false;
  for (;;) {
    print_banner(state.out);
    std::string word;
    bool mid_line = false;
    if (!login.host) {
      if (!ask_word(state, "Please input server URL:", "server URL", max_word, word, mid_line)) break;
      login.host = word;
      if (!ask_word(state, "Please input server port:", "server port", max_port_word, word, mid_line)) break;
      login.port = to_port_number(word);
    }
    if (!login.database) {
      if (!ask_word(state, "Please input database name:", "database name", max_word, word, mid_line)) break;
      login.database = word;
    }
    if (!login.user) {
      if (!ask_word(state, "Please input user name:", "user name", max_word, word, mid_line)) break;
      login.user = word;
    }
    bool password_unasked = false;
    if (!login.password || login.password->empty()) {
      if (!ask_for_password && password_without_asking(state)) {
        password_unasked = true;
        // What the word prompts left of their line is not a statement.
        if (mid_line) state.terminal.drop_line_rest();
      } else if (!login.password) {
        if (!read_password_after(state, mid_line)) break;
      }
    }
    state.settings.b_pause = false;

    if (!check_server_address(*login.host) || login.port == 0 || login.database->empty() ||
        login.user->empty() || login.password->empty()) {
      state.out.printf("URL set error \r\n");
      if (attempt_failed(state, check_failure(login), false, true)) return DialogueEnd::failed;
      continue;
    }

    client::LoginRequest request = client::login_request_for(login);
    request.char_set = "GBK";
    request.auto_commit = state.settings.auto_commit;
    request.secure = client::is_secure_mode_name(login.mode_name);
    if (std::optional<client::RefusedLoginValue> refused = client::refused_login_value(request)) {
      // Only that value is asked for again, and the screen stays as it is, so
      // the message can be read.
      state.out.write(client::refused_login_value_line(*refused));
      if (attempt_failed(state, client::refused_login_value_reason(*refused), false, false)) {
        return DialogueEnd::failed;
      }
      if (refused->field == client::RefusedLoginValue::Field::password && password_unasked) ask_for_password = true;
      forget_value(login, refused->field);
      continue;
    }

    warn_unencrypted(state);
    LoginNotices notices(state.notices);
    std::string failure;
    bool abandoned = false;
    {
      platform::WorkInterrupts work;  // Ctrl+C gives this attempt up
      platform::Result<std::unique_ptr<client::Connection>> login = client::connect_and_login(request, notices);
      if (login) {
        state.conn = login.take();
      } else {
        state.conn.reset();
        failure = login.reason();
      }
      abandoned = !state.conn && platform::interrupt_cut();
    }
    if (!state.conn) {
      if (abandoned) {
        failure = "Login abandoned (Ctrl+C); asking again.";
      } else if (failure.empty()) {
        failure = "Login failed.";
      }
      if (attempt_failed(state, failure, notices.line_open(), true)) return DialogueEnd::failed;
      continue;
    }
    state.out.printf("\r\nConnect to %s:%d %s %s \r\n", login.host->c_str(), login.port, login.database->c_str(),
                     login.user->c_str());
    state.out.printf("Connect ok.\r\n");
    return DialogueEnd::connected;
  }
  state.out.printf("\r\nInput ended before the login was complete.\r\n");
  return DialogueEnd::input_ended;
}

}  // namespace console
