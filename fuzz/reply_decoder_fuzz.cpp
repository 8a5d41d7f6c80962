// The reply decoder on hostile server bytes: every marker, nested results, row
// streams, in plain and own-cipher mode; then the decoded result is printed as
// a table, in a row format and a layout, as a description and in export form,
// so every stored cell is read.
//
// Input: one byte of options, then the server's bytes.
//   bit 0     own-cipher mode: the bytes are enciphered with the server's
//             keystream first, so the decoder sees them as written here
//   bits 1-3  largest single read (1 << n bytes; 0 means 64 KiB)
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "cipher/transport_cipher.h"
#include "client/byte_layer.h"
#include "client/connection.h"
#include "client/execute.h"
#include "client/memory_link.h"
#include "client/result_set.h"
#include "fuzz/fuzz_support.h"
#include "session/console_state.h"
#include "present/format.h"
#include "present/table.h"

namespace {

constexpr std::array<std::uint8_t, 32> key = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

std::unique_ptr<cipher::TransportCipher> keyed() {
  auto c = std::make_unique<cipher::TransportCipher>();
  cipher::transport_cipher_init(*c, key.data());
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Input in(data, size);
  const std::uint8_t options = in.byte();
  const bool own_cipher = options & 1;
  const unsigned shift = (options >> 1) & 7;
  const std::size_t max_read = shift == 0 ? 65536 : std::size_t{1} << shift;

  std::string incoming(in.rest());
  if (own_cipher) {
    auto server = keyed();
    cipher::transport_encrypt(*server, incoming.data(), incoming.size());
  }
  auto conn = client::connection_over(std::make_unique<client::MemoryLink>(std::move(incoming), max_read));
  if (own_cipher) {
    conn->transport = client::TransportMode::own_cipher;
    conn->recv_cipher = keyed();
    conn->send_cipher = keyed();
  }

  fuzzing::NullTerminal terminal;
  session::ConsoleState state(terminal);
  // A few replies in a row, as a session reads them, until the link gives up.
  for (int reply = 0; reply < 4 && conn->link->valid(); ++reply) {
    std::unique_ptr<client::ResultSet> result;
    try {
      result = client::read_reply(*conn, state.notices);
    } catch (const client::TransportError&) {
      break;
    }
    if (!result) break;
    if (!result->complete) client::read_rows(*result, state.notices);
    std::string cell;
    client::rewind_rows(*result);
    while (client::Row row = client::next_row(*result)) {
      for (int c = 0; c < result->column_count; ++c) {
        present::format_export_cell(cell, row, c, client::column_type(*result, c));
        (void)client::cell_length(row, c);
      }
      cell.clear();
    }
    client::rewind_rows(*result);
    present::print_table(state, *result);
    // The same rows in the formats for other programs, one per reply.
    state.row_format = static_cast<present::RowFormat>(1 + reply % 3);
    present::print_table(state, *result);
    state.row_format = present::RowFormat::table;
    // And in a layout, whose widths count the texts' columns.
    state.settings.layout = static_cast<present::Layout>(1 + reply % 3);
    present::print_table(state, *result);
    state.settings.layout = present::Layout::table;
    present::print_description(state, *result);
    result.reset();
  }
  return 0;
}
