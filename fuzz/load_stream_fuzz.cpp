// A whole load against a scripted server: the record cutter on any data file
// and separators, and the reply thread on any reply stream.
//
// Input: field separator, 0, row separator, 0, two bytes of reply length,
// the server's replies (first byte "E" refuses the statement; otherwise 8
// bytes of stream start and then W/E/K items), then the data file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/connection.h"
#include "client/memory_link.h"
#include "fuzz/fuzz_support.h"
#include "loader/load_table.h"
#include "loader/loader_params.h"

namespace {

const std::string& work_dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/vnfuzz-load-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    return std::string(made);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Input in(data, size);
  const std::string field_separator(in.until('\0'));
  const std::string row_separator(in.until('\0'));
  const std::size_t reply_length = in.byte() * 256u + in.byte();
  std::string replies(in.take(reply_length));
  const std::string_view file = in.rest();

  const std::string data_path = work_dir() + "/data";
  std::FILE* f = std::fopen(data_path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);

  loader::LoadParams params;
  params.table = "t";
  params.data_file = data_path;
  params.field_separator = field_separator;
  params.row_separator = row_separator;
  params.log_path = work_dir() + "/load.log";
  params.error_log_path = work_dir() + "/load_err.log";

  auto conn = client::connection_over(std::make_unique<client::MemoryLink>(std::move(replies), 7));
  fuzzing::NullTerminal terminal;
  platform::Out out(terminal);
  (void)loader::load_table(*conn, params, out);
  return 0;
}
