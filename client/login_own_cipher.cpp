// The own encryption mode's branch of the login: the server's public key, the
// encrypted envelope with the connection key and the login text, and both
// keystreams keyed before the status byte is read.
#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string_view>

#include "cipher/envelope.h"
#include "cipher/transport_cipher.h"
#include "cipher/wipe.h"
#include "client/login_modes.h"
#include "wire/codes.h"

namespace client {

namespace {

// The password as it stands in the login text (between "password='" and the
// quote that starts the next item). It only shapes the connection key, which is
// random anyway and reaches the server inside the envelope, so a password that
// itself contains one of the item texts below costs nothing but a different mask.
std::string_view password_in_login_text(std::string_view text) {
  constexpr std::string_view marker = "' password='";
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + marker.size();
  std::size_t end = std::string_view::npos;
  for (std::string_view next : {"' encryptor = '", "' char_set = '", "' auto_commit = '"}) {
    end = std::min(end, text.find(next, start));
  }
  if (end == std::string_view::npos) return {};
  return text.substr(start, end - start);
}

// Clears the key on every way out of the login.
struct KeyHolder {
  cipher::ConnectionKey key{};
  ~KeyHolder() { cipher::wipe(key.data(), key.size()); }
};

}  // namespace

int login_own_cipher(Connection& conn, const std::string& login_text, Notices&) {
  if (!conn.link->write_all(wire::greeting_own_cipher, wire::greeting_size)) return -1;
  if (!conn.link->read_exact(conn.login_exponent.data(), conn.login_exponent.size())) return -1;
  if (!conn.link->read_exact(conn.login_modulus.data(), conn.login_modulus.size())) return -1;
  // A zero exponent or modulus is no public key: the envelope could not be
  // opened (or, with a zero exponent, would carry nothing). Refuse the server.
  if (cipher::is_zero(conn.login_exponent) || cipher::is_zero(conn.login_modulus)) return -1;

  KeyHolder holder;
  const std::string_view password = conn.password.empty() ? password_in_login_text(login_text) : conn.password;
  if (!cipher::make_connection_key(holder.key, password)) return -1;

  std::array<std::uint8_t, cipher::envelope_capacity> envelope;
  const std::size_t size =
      cipher::build_envelope(envelope, holder.key, login_text, conn.login_exponent, conn.login_modulus);
  if (size == 0) return -1;  // longer than the login buffer holds: never send a cut-off login
  // The whole envelope goes out in one write, without framing.
  const bool sent = conn.link->write_all(envelope.data(), size);
  cipher::wipe(envelope.data(), envelope.size());
  if (!sent) return -1;

  // Both directions are keyed alike; from here on every byte either way passes
  // its keystream exactly once, starting with the status byte.
  conn.recv_cipher.reset(new (std::nothrow) cipher::TransportCipher);
  conn.send_cipher.reset(new (std::nothrow) cipher::TransportCipher);
  if (!conn.recv_cipher || !conn.send_cipher) return -1;
  cipher::transport_cipher_init(*conn.recv_cipher, holder.key.data());
  cipher::transport_cipher_init(*conn.send_cipher, holder.key.data());

  std::uint8_t status = 0;
  if (!conn.link->read_exact(&status, 1)) return -1;
  cipher::transport_decrypt(*conn.recv_cipher, &status, 1);
  return status;
}

}  // namespace client
