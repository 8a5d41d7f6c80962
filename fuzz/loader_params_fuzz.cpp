// The loader command's parameter parser and what is built from its result:
// the row separator (X'..' or text) and the LOAD statement.
#include <cstdint>
#include <string>
#include <string_view>

#include "loader/load_table.h"
#include "loader/loader_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view command(reinterpret_cast<const char*>(data), size);
  const loader::LoadParams params = loader::parse_loader_params(command);
  (void)loader::leading_number(command);
  if (params.row_separator) {
    if (auto bytes = loader::decode_row_separator(*params.row_separator)) {
      if (bytes->find('\0') != std::string::npos) __builtin_trap();  // cut at the first zero byte
    }
  }
  if (params.table && params.field_separator) (void)loader::build_load_statement(params);
  return 0;
}
