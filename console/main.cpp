#include "console/console.h"
#include "platform/bulk_memory.h"
#include "platform/secret.h"

int main(int argc, char** argv) {
  // A password is held from here to the end (an automatic reconnect needs
  // it): no core dump and no other process of the user may read it.
  platform::keep_secrets_out_of_dumps();
  // Before anything else runs: the password leaves the environment at once.
  console::ScriptSettings script = console::script_settings_from_environment();
  platform::keep_freed_memory();
  // Rows for another program go to standard output alone: the console's own
  // text goes to standard error.
  std::unique_ptr<platform::Terminal> terminal = platform::make_process_terminal(
      script.row_format == present::RowFormat::table ? platform::TextStream::standard_output
                                                     : platform::TextStream::standard_error);
  return console::run_console(*terminal, argc, argv, std::move(script));
}
