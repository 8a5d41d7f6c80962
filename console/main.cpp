#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "platform/bulk_memory.h"
#include "platform/environment.h"
#include "platform/interrupt.h"
#include "platform/secret.h"

namespace {

constexpr const char* usage_text =
    "usage: vnconsole MODE HOST PORT DATABASE USER PASSWORD [ENCRYPTOR]\n"
    "       vnconsole                  asks for host, port, database, user and password\n"
    "       vnconsole --help | --version\n"
    "\n"
    "MODE: NSSL (plain TCP), ssl (own encryption), tls (TLS), gmssl (NTLS).\n"
    "HOST is a dotted IPv4 address. Any other number of arguments is ignored and\n"
    "every value is asked for. Leave the password out (an empty PASSWORD, or\n"
    "VNCONSOLE_PASSWORD) to keep it off the command line.\n"
    "\n"
    "Environment: VNCONSOLE_PASSWORD, VNCONSOLE_PASSFILE, VNCONSOLE_ON_ERROR,\n"
    "VNCONSOLE_OUTPUT, VNCONSOLE_LAYOUT, VNCONSOLE_HISTFILE, VNCONSOLE_LINE_EDITING,\n"
    "VNCONSOLE_CERT_DIR.\n"
    "At the SQL> prompt, HELP lists the console commands. Manual: man vnconsole\n";

constexpr const char* version_text =
    "vnconsole " VN_VERSION "\n"
    "The login banner's \"Release V1.2.1\" names the console release whose commands,\n"
    "messages and wire protocol this program keeps; " VN_VERSION " is the version of this\n"
    "build of it (its packages and source).\n";

}  // namespace

int main(int argc, char** argv) {
  // A password is held from here to the end (an automatic reconnect needs
  // it): no core dump and no other process of the user may read it.
  platform::keep_secrets_out_of_dumps();
  // Exactly one argument asking for help or the version: no login at all.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    std::fputs(std::strcmp(argv[1], "--help") == 0 ? usage_text : version_text, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Before anything else runs: the password leaves the environment at once.
  console::ScriptSettings script = console::script_settings_from_environment();
  platform::keep_freed_memory();
  // At a terminal Ctrl+C gives up what is typed or waited for, not the
  // session; with input from elsewhere it ends the process as it always has.
  if (platform::standard_input_is_terminal()) platform::take_interrupts();
  // Rows for another program go to standard output alone: the console's own
  // text goes to standard error.
  std::unique_ptr<platform::Terminal> terminal = platform::make_process_terminal(
      script.row_format == present::RowFormat::table ? platform::TextStream::standard_output
                                                     : platform::TextStream::standard_error);
  return console::run_console(*terminal, argc, argv, std::move(script));
}
