// vnlite: a small server speaking the VNDBMS wire protocol over SQLite files.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/secret.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "server/demo.h"
#include "server/options.h"
#include "server/server.h"
#include "server/users.h"

namespace {

int add_user(const server::ServerOptions& options) {
  server::DataDirectory data(options.data_dir);
  if (platform::Status prepared = data.prepare(); !prepared) {
    std::fprintf(stderr, "vnlite: %s\n", prepared.reason().c_str());
    return 1;
  }
  server::UserStore users(options.data_dir);
  const server::UserChange change =
      options.reset_password ? server::UserChange::reset_password : server::UserChange::add_new;
  // Said before the password is asked for; add_user checks again under its lock.
  const bool exists = users.find(options.user_to_add).has_value();
  if (exists && change == server::UserChange::add_new) {
    std::fprintf(stderr, "vnlite: user %s exists already; --reset-password gives it a new password\n",
                 options.user_to_add.c_str());
    return 1;
  }
  if (!exists && change == server::UserChange::reset_password) {
    std::fprintf(stderr, "vnlite: there is no user %s to give a new password; leave out --reset-password to add it\n",
                 options.user_to_add.c_str());
    return 1;
  }
  platform::SecretText password;
  if (std::optional<std::string> env = platform::environment_entry("VNLITE_PASSWORD")) {
    password = platform::SecretText(std::move(*env));
  } else {
    std::optional<platform::SecretText> first = platform::read_hidden_line("Password: ");
    std::optional<platform::SecretText> again;
    if (first) again = platform::read_hidden_line("Password again: ");
    if (!first || !again) {
      std::fprintf(stderr, "vnlite: no password given\n");
      return 1;
    }
    if (first->text() != again->text()) {
      std::fprintf(stderr, "vnlite: the two passwords differ\n");
      return 1;
    }
    password = std::move(*first);
  }
  platform::Status added = users.add_user(options.user_to_add, password.text(), options.add_as_admin, change);
  if (!added) {
    std::fprintf(stderr, "vnlite: %s\n", added.reason().c_str());
    return 1;
  }
  std::optional<server::UserRecord> user = users.find(options.user_to_add);
  const char* done = change == server::UserChange::reset_password ? "has a new password" : "added";
  std::printf("user %s %s%s\n", options.user_to_add.c_str(), done,
              user && user->admin ? " (administrator)" : "");
  return 0;
}

int serve(const server::ServerOptions& options) {
  // SIGINT and SIGTERM are taken by one waiting thread, which stops the server.
  platform::StopSignals stop_signals;

  server::Server srv(options);
  if (platform::Status started = srv.start(); !started) {
    std::fprintf(stderr, "vnlite: %s\n", started.reason().c_str());
    return 1;
  }
  if (srv.context().users.empty())
    std::fprintf(stderr, "vnlite: no users yet; add one with --add-user NAME\n");
  std::printf("vnlite listening on 127.0.0.1:%u\n", static_cast<unsigned>(srv.port()));
  std::fflush(stdout);

  stop_signals.watch([&srv] { srv.stop(); });
  srv.serve();
  srv.stop();
  stop_signals.finish();
  return 0;
}

constexpr const char* version_text =
    "vnlite " VN_VERSION "\n"
    "A small server speaking the wire protocol of the console release the login banner\n"
    "names (\"Release V1.2.1\"), over SQLite; " VN_VERSION " is the version of this build,\n"
    "the same as vnconsole's.\n";

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument asking for help or the version.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    std::fputs(std::strcmp(argv[1], "--help") == 0 ? server::usage_text : version_text, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::Result<server::ServerOptions> options = server::parse_command_line(args);
  if (!options) {
    std::fprintf(stderr, "vnlite: %s\n%s", options.reason().c_str(), server::usage_text);
    return 2;
  }
  switch (options->action) {
    case server::Action::add_user:
      return add_user(*options);
    case server::Action::init_demo: {
      server::DataDirectory data(options->data_dir);
      if (platform::Status made = server::init_demo_database(data); !made) {
        std::fprintf(stderr, "vnlite: %s\n", made.reason().c_str());
        return 1;
      }
      std::printf("demo database DEMO ready in %s\n", options->data_dir.c_str());
      return 0;
    }
    case server::Action::serve:
      break;
  }
  return serve(*options);
}
