// The client's side of the own-cipher login against a hostile server: any
// exponent, any modulus (zero, even, smaller than the envelope, all ones), any
// status byte and whatever follows it; after a status "K", the replies of the
// enciphered session.
//
// The connection key comes from the operating system's random source, and
// everything after the public key reaches the client under that key. Here the
// random source is fixed (fuzz/fixed_random.h) and restarted for every input,
// so the harness knows the key the client will make and can encipher the
// server's bytes with it: the fuzzer then writes the status byte and the
// replies in the clear, and a valid login reply leads into the session.
//
// Input: one byte of options, then the bytes the server sends after the
// greeting (exponent, modulus, status, then replies read as the session's).
//   bits 0-5  largest single read, minus one
//   bit 6     the bytes after exponent and modulus are written in the clear
//             and enciphered here with the client's connection key
#include <cstdint>
#include <memory>
#include <string>

#include "cipher/envelope.h"
#include "cipher/transport_cipher.h"
#include "client/byte_layer.h"
#include "client/connection.h"
#include "client/execute.h"
#include "client/login_modes.h"
#include "client/memory_link.h"
#include "fuzz/fixed_random.h"
#include "fuzz/fuzz_support.h"
#include "platform/random.h"

// This program's random source: the fixed stream instead of the kernel's.
bool platform::secure_random_bytes(void* buffer, std::size_t n) {
  fuzzing::fixed_random_fill(buffer, n);
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string password = "p'w=x";
  fuzzing::Input in(data, size);
  const std::uint8_t options = in.byte();
  std::string incoming(in.rest());
  if ((options & 0x40) && incoming.size() > 64) {
    // The key the login will make: the same stream, the same password mix.
    cipher::ConnectionKey key;
    fuzzing::restart_fixed_random();
    if (!cipher::make_connection_key(key, password)) return 0;
    cipher::TransportCipher server;
    cipher::transport_cipher_init(server, key.data());
    cipher::transport_encrypt(server, incoming.data() + 64, incoming.size() - 64);
  }
  fuzzing::restart_fixed_random();
  auto conn = client::connection_over(std::make_unique<client::MemoryLink>(std::move(incoming), 1 + (options & 63)));
  conn->transport = client::TransportMode::own_cipher;
  conn->password = password;

  client::LoginRequest request;
  request.mode_name = "SSL";
  request.host = "127.0.0.1";
  request.port = 5138;
  request.database = "SYSTEM";
  request.user = "demo";
  request.password = conn->password;
  request.secure = true;
  const std::string text = client::build_login_text(request);

  client::SilentNotices out;
  const int status = client::login_own_cipher(*conn, text, out);
  if (status != 'K' || !conn->recv_cipher) return 0;
  // A few replies in a row, as a session reads them, until the link gives up.
  for (int reply = 0; reply < 3 && conn->link->valid(); ++reply) {
    try {
      auto result = client::read_reply(*conn, out);
      if (!result) break;
      if (!result->complete) client::read_rows(*result, out);
      result.reset();
    } catch (const client::TransportError&) {
      break;
    }
  }
  return 0;
}
