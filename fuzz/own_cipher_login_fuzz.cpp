// The client's side of the own-cipher login against a hostile server: any
// exponent, any modulus (zero, even, smaller than the envelope, all ones), any
// status byte and whatever follows it.
//
// Input: the bytes the server sends after the greeting (exponent, modulus,
// status, then a reply read as the first one of the session).
#include <cstdint>
#include <memory>
#include <string>

#include "client/byte_layer.h"
#include "client/connection.h"
#include "client/execute.h"
#include "client/login_modes.h"
#include "client/memory_link.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Input in(data, size);
  const std::uint8_t options = in.byte();
  auto conn = client::connection_over(std::make_unique<client::MemoryLink>(std::string(in.rest()), 1 + options % 64));
  conn->secure = 1;
  conn->password = "p'w=x";

  client::LoginRequest request;
  request.mode_name = "SSL";
  request.host = "127.0.0.1";
  request.port = 5138;
  request.database = "SYSTEM";
  request.user = "demo";
  request.password = conn->password;
  request.secure = true;
  const std::string text = client::build_login_text(request);

  fuzzing::NullTerminal terminal;
  platform::Out out(terminal);
  const int status = client::login_own_cipher(*conn, text, out);
  if (status == 'K' && conn->recv_cipher && conn->link->valid()) {
    try {
      auto result = client::read_reply(*conn, out);
      if (result && !result->complete) client::read_rows(*result, out);
    } catch (const client::TransportError&) {
    }
  }
  return 0;
}
