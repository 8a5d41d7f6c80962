// console/command_functions.h - one function per console command; the command
// table in commands.cpp names them in recognition order.
#pragma once

#include "console/commands.h"

namespace console {

LoopStep run_exit(session::ConsoleState& state, const CommandLine& command);
LoopStep run_reconnect(session::ConsoleState& state, const CommandLine& command);
LoopStep run_help(session::ConsoleState& state, const CommandLine& command);
LoopStep run_show_command(session::ConsoleState& state, const CommandLine& command);
LoopStep run_spool(session::ConsoleState& state, const CommandLine& command);
LoopStep run_set_command(session::ConsoleState& state, const CommandLine& command);
LoopStep run_reset_command(session::ConsoleState& state, const CommandLine& command);
LoopStep run_cls(session::ConsoleState& state, const CommandLine& command);
LoopStep run_clbuff(session::ConsoleState& state, const CommandLine& command);
LoopStep run_login(session::ConsoleState& state, const CommandLine& command);
LoopStep run_loader(session::ConsoleState& state, const CommandLine& command);
LoopStep run_execfile_command(session::ConsoleState& state, const CommandLine& command);
LoopStep run_execfile2_command(session::ConsoleState& state, const CommandLine& command);
LoopStep run_desc(session::ConsoleState& state, const CommandLine& command);
LoopStep run_use(session::ConsoleState& state, const CommandLine& command);
LoopStep run_imp(session::ConsoleState& state, const CommandLine& command);
LoopStep run_edit(session::ConsoleState& state, const CommandLine& command);

// The marked commands.
LoopStep run_change_user(session::ConsoleState& state, std::string_view line);  // "$"
LoopStep run_debug_monitor_switch(session::ConsoleState& state);                // "#"

}  // namespace console
