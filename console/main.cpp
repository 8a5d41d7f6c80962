#include "console/console.h"
#include "platform/bulk_memory.h"
#include "platform/environment.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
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
