// console/command_functions.h - one function per console command; the command
// table in commands.cpp names them in recognition order.
#pragma once

#include "console/commands.h"

namespace console {

LoopStep run_exit(present::ConsoleState& state, const CommandLine& command);
LoopStep run_reconnect(present::ConsoleState& state, const CommandLine& command);
LoopStep run_help(present::ConsoleState& state, const CommandLine& command);
LoopStep run_show_command(present::ConsoleState& state, const CommandLine& command);
LoopStep run_spool(present::ConsoleState& state, const CommandLine& command);
LoopStep run_set_command(present::ConsoleState& state, const CommandLine& command);
LoopStep run_reset_command(present::ConsoleState& state, const CommandLine& command);
LoopStep run_cls(present::ConsoleState& state, const CommandLine& command);
LoopStep run_clbuff(present::ConsoleState& state, const CommandLine& command);
LoopStep run_login(present::ConsoleState& state, const CommandLine& command);
LoopStep run_loader(present::ConsoleState& state, const CommandLine& command);
LoopStep run_execfile_command(present::ConsoleState& state, const CommandLine& command);
LoopStep run_execfile2_command(present::ConsoleState& state, const CommandLine& command);
LoopStep run_desc(present::ConsoleState& state, const CommandLine& command);
LoopStep run_use(present::ConsoleState& state, const CommandLine& command);
LoopStep run_imp(present::ConsoleState& state, const CommandLine& command);
LoopStep run_edit(present::ConsoleState& state, const CommandLine& command);

// The marked commands.
LoopStep run_change_user(present::ConsoleState& state, std::string_view line);  // "$"
LoopStep run_debug_monitor_switch(present::ConsoleState& state);                // "#"

}  // namespace console
