// Tab completion on any typed text: the words before the cursor, the tables
// and aliases a statement names, command arguments, loader parameters, file
// markers. The input is the earlier lines, the text before the cursor and the
// text after it, separated by 0x01 bytes; names and files are a fixed set, so
// nothing outside the process is touched.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/completion.h"

namespace {

class FixedNames final : public console::CompletionNames {
 public:
  std::vector<std::string> tables() override { return {"departments", "employees", "T_1", "x.y"}; }
  std::vector<std::string> columns(std::string_view table) override {
    if (table.empty()) std::abort();  // only named tables are asked for
    return {"ID", "name", "DEPT_ID"};
  }
  std::vector<std::string> files(std::string_view directory, std::string_view prefix) override {
    (void)directory;
    std::vector<std::string> found;
    for (const char* name : {"a.sql", "dir/", ".hidden", "b c.txt"}) {
      if (std::string_view(name).starts_with(prefix)) found.emplace_back(name);
    }
    return found;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (std::string_view& part : parts) {
    std::size_t end = input.find('\x01');
    part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  FixedNames names;
  platform::Completions c = console::complete_input({parts[0], parts[1], parts[2]}, names);
  // The word replaced lies within the text before the cursor.
  if (c.word_start > parts[1].size()) std::abort();
  if (c.literal_tab && !c.matches.empty()) std::abort();
  return 0;
}
