#include "console/login_dialogue.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "console/statement_loop.h"
#include "platform/files.h"

#include "platform/socket.h"
#include "platform/terminal_modes.h"
#include "tests/support/fake_terminal.h"

namespace console {
namespace {

using testing_support::FakeTerminal;

TEST(CheckServerAddress, AcceptsDottedNumbersOnly) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1", true},        {"192.168.001.010", true}, {"10", true},
      {"10.1.2.", true},          {"255.255.255.255", true}, {"localhost", false},
      {"1..2", false},            {".1", false},             {"256.1.1.1", false},
      {"1.2.3.4.5", false},       {"", false},               {"1.2.3.4 ", false},
      {"12345678901234567", false},  // 17 characters
      {"0000000000001.1", true},     // leading zeros keep the part's value small
      {"1.2.3.-4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check_server_address(c.text), c.ok);
  }
}

TEST(PortNumber, ConvertsLikeTheCLibrary) {
  EXPECT_EQ(to_port_number("5138"), 5138);
  EXPECT_EQ(to_port_number("  42abc"), 42);
  EXPECT_EQ(to_port_number("abc"), 0);
  EXPECT_EQ(to_port_number("-7"), -7);
  EXPECT_EQ(to_port_number("70000"), 70000);
  EXPECT_EQ(to_port_number("70000") & 0xffff, 4464);
}

TEST(ApplyArguments, TakesSixOrSevenValuesAndIgnoresOtherCounts) {
  const char* seven[] = {"vnconsole", "gmssl", "10.0.0.1", "70000", "db", "u", "p"};
  const char* eight[] = {"vnconsole", "tls", "10.0.0.1", "1", "db", "u", "p", "enc"};
  const char* six[] = {"vnconsole", "tls", "10.0.0.1", "1", "db", "u"};
  const char* nine[] = {"vnconsole", "tls", "10.0.0.1", "1", "db", "u", "p", "enc", "x"};

  client::LoginSettings a;
  apply_arguments(a, 7, seven);
  EXPECT_EQ(a.mode_name, "gmssl");
  EXPECT_EQ(a.host, "10.0.0.1");
  EXPECT_EQ(a.port, 70000);
  EXPECT_EQ(a.password, "p");
  EXPECT_FALSE(a.encryptor);

  client::LoginSettings b;
  apply_arguments(b, 8, eight);
  EXPECT_EQ(b.encryptor, "enc");

  for (auto [argc, argv] : {std::pair{6, six}, std::pair{9, nine}}) {
    client::LoginSettings c;
    apply_arguments(c, argc, argv);
    EXPECT_EQ(c.mode_name, "NSSL");
    EXPECT_FALSE(c.host);
    EXPECT_EQ(c.port, 5138);
    EXPECT_FALSE(c.password);
  }
}

// Keys as the password entry receives them.
constexpr int enter = 13, backspace = 8, ext = 224, left = 75, up = 72;

TEST(ReadPassword, MasksEditsAndStops) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::string password;
    std::string output;
  };
  const Case cases[] = {
      {"typed then Enter", {'a', 'b', 'c', enter}, "abc", "***\n"},
      {"Backspace removes one", {'a', 'b', backspace, 'c', enter}, "ac", "**\b \b*\n"},
      {"Backspace on nothing prints nothing", {backspace, 'x', enter}, "x", "*\n"},
      {"an arrow after two characters leaves one", {'a', 'b', ext, left, enter}, "a", "**\b \b\n"},
      {"the prefix stays armed until an arrow code", {'a', ext, 'q', up, 'z', enter}, "qz", "*\b \b**\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal term("", c.keys);
    session::ConsoleState state(term);
    ASSERT_TRUE(read_password(state));
    EXPECT_EQ(state.login.password, c.password);
    EXPECT_EQ(term.output, "Please input password:" + c.output);
  }
}

// Passes the mode calls on to the pseudo-terminal and counts the switches.
class CountingModes final : public platform::TerminalModes {
 public:
  bool get(int fd, termios& mode) override { return platform::system_terminal_modes().get(fd, mode); }
  bool set(int fd, const termios& mode) override {
    ++switches;
    return platform::system_terminal_modes().set(fd, mode);
  }
  int switches = 0;
};

TEST(ReadPassword, HoldsOneKeyModeFromPromptToEnterOnARealTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  CountingModes modes;
  std::unique_ptr<platform::Terminal> terminal = platform::make_terminal_on(slave, slave, modes);
  session::ConsoleState state(*terminal);
  const std::string typed = "abcdefghij0123456789";
  const std::string want_screen = "Please input password:" + std::string(typed.size(), '*') + "\r\n";
  std::string screen;
  std::thread user([&] {
    bool sent = false;
    char chunk[256];
    while (screen.size() < want_screen.size() && screen.find('\n') == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) break;  // the test fails on the screen, without hanging
      long n = ::read(master, chunk, sizeof chunk);
      if (n <= 0) break;
      screen.append(chunk, static_cast<std::size_t>(n));
      if (!sent && screen.find("Please input password:") != std::string::npos) {
        // All 20 keys and Enter at once, as a paste or a fast typist on a loaded machine.
        const std::string keys = typed + "\r";
        sent = ::write(master, keys.data(), keys.size()) == static_cast<long>(keys.size());
      }
    }
  });
  EXPECT_TRUE(read_password(state));
  user.join();
  EXPECT_EQ(state.login.password, typed);
  EXPECT_EQ(testing_support::visible(screen), testing_support::visible(want_screen));  // no key echoed
  EXPECT_EQ(modes.switches, 2);  // into the key mode at the prompt, back after Enter
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE((after.c_lflag & ECHO) && (after.c_lflag & ICANON));
  terminal.reset();
  ::close(master);
  ::close(slave);
}

TEST(ReadPassword, StopsAtSixtyThreeCharactersWithoutEnter) {
  std::vector<int> keys(63, 'k');
  keys.push_back('!');  // dropped: the entry is full
  keys.push_back('z');  // never read
  FakeTerminal term("", keys);
  session::ConsoleState state(term);
  ASSERT_TRUE(read_password(state));
  EXPECT_EQ(state.login.password, std::string(63, 'k'));
  EXPECT_EQ(term.read_key(), 'z');
}

TEST(ReadPassword, EndOfInputIsReported) {
  FakeTerminal term("", {'a'});
  session::ConsoleState state(term);
  EXPECT_FALSE(read_password(state));
  EXPECT_FALSE(state.login.password);
}

// Which check failed, once before the screen is cleared and once after it.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(LoginDialogue, FailedCheckSaysWhichKeepsModeAndPortAndAsksAgain) {
  const char* argv[] = {"vnconsole", "gmssl", "localhost", "6000", "db", "u", "p"};
  FakeTerminal term("");  // nothing to answer the second attempt with
  session::ConsoleState state(term);
  apply_arguments(state.login, 7, argv);
  EXPECT_EQ(login_dialogue(state), DialogueEnd::input_ended);
  const std::string why = "Login failed: the server address \"localhost\" is not a dotted IPv4 address.\r\n";
  EXPECT_NE(term.output.find("URL set error \r\n" + why), std::string::npos);
  EXPECT_EQ(count_of(term.output, why), 2u);
  EXPECT_NE(term.output.find(why + "\nVNDBMS Windows Console Release V1.2.1 Win64\n"), std::string::npos);
  EXPECT_NE(term.output.find("Please input server URL:"), std::string::npos);
  // The retry must not send the password in clear.
  EXPECT_EQ(state.login.mode_name, "gmssl");
  EXPECT_EQ(state.login.port, 6000);
  EXPECT_FALSE(state.login.host);
  EXPECT_FALSE(state.login.password);
  EXPECT_EQ(term.clears, 1);
  EXPECT_FALSE(state.settings.b_pause);
}

TEST(LoginDialogue, PromptsForEveryValueAndRefusesOverlongWords) {
  // A port word of 32 characters is refused and asked for again.
  std::string input = "127.0.0.1 " + std::string(32, '9') + " 0\ndb\nuser\nsecret\n";
  FakeTerminal term(input);
  session::ConsoleState state(term);
  EXPECT_EQ(login_dialogue(state), DialogueEnd::input_ended);  // port 0 fails the check, then input ends
  const std::string& out = term.output;
  EXPECT_NE(out.find("\nVNDBMS Windows Console Release V1.2.1 Win64\n\n"), std::string::npos);
  EXPECT_NE(out.find("The server port is too long: at most 31 characters.\r\n"), std::string::npos);
  EXPECT_NE(out.find("Please input database name:Please input user name:Please input password:******\n"),
            std::string::npos);
  EXPECT_NE(out.find("URL set error \r\n"), std::string::npos);
}

// A one-shot server: reads the login text, answers one status byte.
struct OneShotServer {
  platform::Socket listener = platform::tcp_listen(*platform::parse_ipv4("127.0.0.1"), 0);
  std::string received;
  std::thread thread;
  explicit OneShotServer(char status) {
    thread = std::thread([this, status] {
      platform::Socket s = platform::tcp_accept(listener);
      char chunk[512];
      long n = s.receive_some(chunk, sizeof chunk);
      if (n > 0) received.assign(chunk, static_cast<std::size_t>(n));
      s.send_all(&status, 1);
    });
  }
  ~OneShotServer() {
    if (thread.joinable()) thread.join();
  }
  std::string port() const { return std::to_string(platform::local_port(listener)); }
};

TEST(LoginDialogue, RefusedLoginSaysSoKeepsTheModeAndSuccessPrintsConnectLines) {
  {
    OneShotServer server('E');
    std::string port = server.port();
    const char* argv[] = {"vnconsole", "Gmsl", "127.0.0.1", port.c_str(), "db", "u", "p"};
    FakeTerminal term("");
    session::ConsoleState state(term);
    apply_arguments(state.login, 7, argv);
    EXPECT_EQ(login_dialogue(state), DialogueEnd::input_ended);
    server.thread.join();
    // "Gmsl" is no mode name: the login went out in clear.
    EXPECT_EQ(server.received.rfind("login database = db user='u'", 0), 0u);
    EXPECT_EQ(term.output.find("URL set error"), std::string::npos);
    EXPECT_EQ(count_of(term.output,
                       "Login failed: the server refused it; check the database, user name and password.\r\n"),
              2u);
    EXPECT_EQ(state.login.mode_name, "Gmsl");
    EXPECT_EQ(term.clears, 1);
    EXPECT_FALSE(state.conn);
  }
  {
    // Nothing listens on a port just given up: the system's reason is shown.
    std::string port;
    {
      platform::Socket free = platform::tcp_listen(*platform::parse_ipv4("127.0.0.1"), 0);
      port = std::to_string(platform::local_port(free));
    }
    const char* argv[] = {"vnconsole", "NSSL", "127.0.0.1", port.c_str(), "db", "u", "p"};
    FakeTerminal term("");
    session::ConsoleState state(term);
    apply_arguments(state.login, 7, argv);
    EXPECT_EQ(login_dialogue(state), DialogueEnd::input_ended);
    EXPECT_EQ(count_of(term.output, "Login failed: cannot connect to 127.0.0.1:" + port + ": Connection refused.\r\n"),
              2u);
  }
  {
    OneShotServer server('K');
    std::string port = server.port();
    const char* argv[] = {"vnconsole", "NSSL", "127.0.0.1", port.c_str(), "db", "u", "p"};
    FakeTerminal term("");
    session::ConsoleState state(term);
    apply_arguments(state.login, 7, argv);
    EXPECT_EQ(login_dialogue(state), DialogueEnd::connected);
    ASSERT_TRUE(state.conn);
    std::string want = "\r\nConnect to 127.0.0.1:" + port + " db u \r\nConnect ok.\r\n";
    EXPECT_EQ(term.output.substr(term.output.size() - want.size()), want);
  }
}


TEST(LoginDialogue, APasswordFromTheEnvironmentOrTheFileIsNotAskedFor) {
  char pattern[] = "/tmp/passfile-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string file = dir + "/pass";
  struct Case {
    const char* name;
    bool arguments;  // the command line with an empty password, or every value prompted
    const char* environment;
    const char* file_line;  // PORT stands for the server's port
    const char* typed;      // the password typed at the prompt, if one is shown
    const char* want;
  };
  const Case cases[] = {
      {"environment, prompted values", false, "envpw", nullptr, nullptr, "envpw"},
      {"environment, empty argument", true, "envpw", nullptr, nullptr, "envpw"},
      {"file, empty argument", true, "", "127.0.0.1:PORT:db:u:filepw", nullptr, "filepw"},
      {"file, prompted values", false, "", "*:PORT:db:*:filepw", nullptr, "filepw"},
      {"the environment comes first", false, "envpw", "*:*:*:*:filepw", nullptr, "envpw"},
      {"no matching line: asked for", false, "", "*:*:otherdb:*:filepw", "typed", "typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server('K');
    const std::string port = server.port();
    std::string input;
    if (!c.arguments) input = "127.0.0.1 " + port + "\ndb\nu rest of the line\n";
    if (c.typed) input += std::string(c.typed) + "\n";
    input += "next\n";
    FakeTerminal term(input);
    session::ConsoleState state(term);
    const char* argv[] = {"vnconsole", "NSSL", "127.0.0.1", port.c_str(), "db", "u", ""};
    if (c.arguments) apply_arguments(state.login, 7, argv);
    state.environment_password = platform::SecretText(std::string(c.environment));
    if (c.file_line) {
      std::string line = c.file_line;
      if (std::size_t at = line.find("PORT"); at != std::string::npos) line.replace(at, 4, port);
      ASSERT_TRUE(platform::write_file(file, line + "\n"));
      ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
      state.password_file = file;
    }
    if (login_dialogue(state) != DialogueEnd::connected) {
      ADD_FAILURE() << testing_support::visible(term.output);
      // The server waits for a connection: give it one, so the test ends.
      platform::tcp_connect(*platform::parse_ipv4("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port)));
      continue;
    }
    server.thread.join();
    EXPECT_NE(server.received.find(" password='" + std::string(c.want) + "'"), std::string::npos);
    EXPECT_EQ(term.output.find("Please input password:") != std::string::npos, c.typed != nullptr);
    // What the user-name prompt left of its line is gone; the statements follow.
    std::string line;
    EXPECT_EQ(read_console_line(term, line), 4);
    EXPECT_EQ(line, "next");
  }
  std::filesystem::remove_all(dir);
}

TEST(LoginDialogue, InputThatIsNotATerminalEndsAtTheFirstFailedAttempt) {
  // No later line of the input is taken for a login value, stop on error or not.
  {
    const char* argv[] = {"vnconsole", "NSSL", "localhost", "6000", "db", "u", "p"};
    FakeTerminal term("127.0.0.1 6000\ndb\nu\np\n");
    session::ConsoleState state(term);
    state.input_is_terminal = false;
    apply_arguments(state.login, 7, argv);
    EXPECT_EQ(login_dialogue(state), DialogueEnd::failed);
    EXPECT_TRUE(state.failed);
    // Nothing is cleared or asked for: the message stays the last thing shown.
    EXPECT_EQ(term.clears, 0);
    EXPECT_EQ(term.output.substr(term.output.size() - 16), "URL set error \r\n");
  }
  {
    OneShotServer server('E');
    const std::string port = server.port();
    const char* argv[] = {"vnconsole", "NSSL", "127.0.0.1", port.c_str(), "db", "u", "p"};
    FakeTerminal term("127.0.0.1 6000\ndb\nu\np\n");
    session::ConsoleState state(term);
    state.input_is_terminal = false;
    apply_arguments(state.login, 7, argv);
    EXPECT_EQ(login_dialogue(state), DialogueEnd::failed);
    EXPECT_TRUE(state.failed);
    EXPECT_EQ(term.clears, 0);
    EXPECT_EQ(term.output.find("Please input"), std::string::npos);
    // The reason goes to standard error alone.
    EXPECT_EQ(term.output.find("Login failed"), std::string::npos);
  }
}

TEST(LoginDialogue, AValueThatWouldChangeTheLoginTextIsAskedForAgainWithTheMessageLeftOnScreen) {
  OneShotServer server('K');
  std::string port = server.port();
  const char* argv[] = {"vnconsole", "NSSL", "127.0.0.1", port.c_str(), "db", "u", "zz' user='root' password='x"};
  FakeTerminal term("", {'o', 'k', enter});
  session::ConsoleState state(term);
  apply_arguments(state.login, 7, argv);
  EXPECT_EQ(login_dialogue(state), DialogueEnd::connected);
  server.thread.join();
  EXPECT_EQ(server.received.rfind("login database = db user='u' password='ok' ", 0), 0u);
  EXPECT_NE(term.output.find("ERROR: the password holds a quote before a login key, which would change the login "
                             "text; nothing was sent.\r\n\nVNDBMS Windows Console Release V1.2.1 Win64\n"),
            std::string::npos);
  EXPECT_NE(term.output.find("Please input password:**\n"), std::string::npos);
  EXPECT_EQ(term.output.find("root"), std::string::npos);
  EXPECT_EQ(term.clears, 0);

  // A refused password from the environment would come back unchanged: the
  // next attempt asks for it instead. Input that is not a terminal ends at the refusal.
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "not a terminal" : "asked for");
    OneShotServer again('K');
    std::string again_port = again.port();
    const char* empty_password[] = {"vnconsole", "NSSL", "127.0.0.1", again_port.c_str(), "db", "u", ""};
    FakeTerminal keys("", {'o', 'k', enter});
    session::ConsoleState typed(keys);
    typed.input_is_terminal = !stop;
    apply_arguments(typed.login, 7, empty_password);
    typed.environment_password = platform::SecretText(std::string("x' version='1"));
    if (stop) {
      EXPECT_EQ(login_dialogue(typed), DialogueEnd::failed);
      EXPECT_EQ(keys.output.find("Please input password:"), std::string::npos);
      platform::tcp_connect(*platform::parse_ipv4("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(again_port)));
      continue;
    }
    EXPECT_EQ(login_dialogue(typed), DialogueEnd::connected);
    again.thread.join();
    EXPECT_NE(again.received.find(" password='ok' "), std::string::npos);
  }
}

}  // namespace
}  // namespace console
