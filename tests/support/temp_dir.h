// tests/support/temp_dir.h - a fresh folder for a test, on every host.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// Makes a new, empty folder under the system's temporary folder (/tmp, or
// %TEMP% on Windows) whose name starts with `prefix`; returns its path. The
// caller removes it. Fails the test (and returns "") when none can be made.
std::string make_temp_dir(std::string_view prefix);

}  // namespace testing_support
