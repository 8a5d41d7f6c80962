// platform/environment.h - what the console takes from its process besides the
// terminal: environment variables, the home directory, whether standard input
// is a terminal, standard error, and files that must be private to their owner.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace platform {

// The variable's value; nothing when it is unset or empty.
std::optional<std::string> environment_value(const char* name);

// The variable's value, empty when it is set empty; nothing when it is unset.
std::optional<std::string> environment_entry(const char* name);

// A secret passed in the environment: returns its value (nothing when unset or
// empty), overwrites the environment's copy and removes the variable, so that
// neither child processes (the editor, shell commands) nor a look at the
// process's environment find it afterwards.
std::optional<SecretText> take_environment_secret(const char* name);

// Removes the variable from the process's environment and from what the
// programs it starts inherit.
void remove_environment_entry(const char* name);

// $HOME, or the home directory of the user running the process when HOME is
// unset or empty; nothing when neither is known.
std::optional<std::string> home_directory();

// Where one of the console's own files (the password file) is kept when no
// variable names it: ~/.NAME; on Windows %APPDATA%\vnconsole\NAME. Nothing
// when there is no such folder.
std::optional<std::string> own_file_path(std::string_view name);

// The text editor EDIT starts when neither VISUAL nor EDITOR names one: vi;
// on Windows notepad.
const char* default_editor();

bool standard_input_is_terminal();

// Writes the bytes to standard error as they are.
void write_standard_error(std::string_view bytes);

enum class PrivateFileStatus {
  ok,
  missing,      // the path or a directory on it does not exist
  not_regular,  // a directory, device, pipe...
  shared,       // group or others have any permission on it
  foreign,      // another user owns it (whoever owns it can change it)
  too_large,
  unreadable,   // any other failure to open or read it; see `error`
};

struct PrivateFile {
  PrivateFileStatus status = PrivateFileStatus::missing;
  SecretText contents;  // the whole file when status is ok
  std::string error;    // the system's reason when status is unreadable
};

// Reads a file that only its owner, the user running this process, may use
// (a password file). The checks are
// made on the opened file itself, so the file cannot be swapped in between;
// opening never blocks (a pipe is refused, not waited on). The contents are
// read into one buffer of the file's size, so no partial copy is left behind.
PrivateFile read_private_file(const std::string& path, std::size_t max_size);

}  // namespace platform
