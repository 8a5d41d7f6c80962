// cipher/envelope.h - the own-cipher login envelope: the connection key and the
// login text, raw-RSA encrypted in 32-byte blocks under the server's public key,
// and (for a server) opening it again block by block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cipher/modexp.h"
#include "cipher/transport_cipher.h"

namespace cipher {

inline constexpr std::size_t envelope_block = 32;
// The envelope is built in the 256-byte login buffer.
inline constexpr std::size_t envelope_capacity = 256;
// Text bytes per full group before regrouping; each group gains two filler bytes.
inline constexpr std::size_t text_group = 30;
inline constexpr std::uint8_t filler_byte = 0x07;
// The longest login text whose envelope fits in the login buffer: the key block,
// six full groups and a last block of 29 text bytes and the terminator.
inline constexpr std::size_t max_envelope_text = 209;

using ConnectionKey = std::array<std::uint8_t, connection_key_size>;

// Spreads the zero-terminated text at `text` from 30-byte to 32-byte groups in
// place: full group k moves to offset 32k followed by 07 07; the last, partial
// group moves to 32 * (length / 30) with its terminator and the bytes after it.
// The buffer must hold 32 * (length / 30) + 30 bytes. Returns the new length.
std::size_t regroup_login_text(std::uint8_t* text, std::size_t length);

// Encrypts `length` bytes in place, block by block, with exponent e and modulus
// n; always writes one block more than there are full blocks (the 0 to 31 bytes
// left over, zero-filled), so the buffer needs room up to the next multiple of 32
// beyond `length`. Returns the bytes written: 32 * (length / 32 + 1).
std::size_t encrypt_blocks(std::uint8_t* buffer, std::size_t length, const Number256& e, const Number256& n);

// XORs key byte j with password byte j mod the password's length, then clears bit 7
// of byte 31 so the key stays below every modulus above 2^255. An empty password
// leaves the bytes as they are (apart from bit 7).
void mix_password_into_key(ConnectionKey& key, std::string_view password);

// A fresh connection key: 32 bytes from the operating system's secure random
// source, then the password mix. False (and the key zeroed) when no random bytes
// could be had: the login must not go on with a guessable key.
bool make_connection_key(ConnectionKey& key, std::string_view password);

// Builds and encrypts the envelope in `buffer` (zero-filled first): the key block,
// the regrouped text and its terminator, up to whole blocks. Returns the number of
// bytes to send, 32 * (groups + 2), or 0 when the text is longer than
// max_envelope_text or holds a zero byte (the server would read a shorter text).
std::size_t build_envelope(std::array<std::uint8_t, envelope_capacity>& buffer, const ConnectionKey& key,
                           std::string_view login_text, const Number256& e, const Number256& n);

// The receiving side: decrypts the envelope one block at a time with the private
// exponent, as the blocks arrive, and knows when the block holding the terminator
// has come. Clears what it decrypted when it goes.
class EnvelopeOpener {
 public:
  enum class Step { need_more, complete, malformed };

  EnvelopeOpener(const Number256& private_exponent, const Number256& modulus)
      : d_(private_exponent), n_(modulus) {}
  ~EnvelopeOpener();
  EnvelopeOpener(const EnvelopeOpener&) = delete;
  EnvelopeOpener& operator=(const EnvelopeOpener&) = delete;

  // Takes the next 32 encrypted bytes. `malformed` when a full text block lacks
  // its filler or no terminator came within the login buffer's blocks; the
  // opener takes nothing more after `complete` or `malformed`.
  Step add_block(const std::uint8_t* block);

  // Valid after `complete`.
  const ConnectionKey& key() const { return key_; }
  const std::string& login_text() const { return text_; }

 private:
  Number256 d_;
  Number256 n_;
  std::size_t blocks_ = 0;
  bool done_ = false;
  ConnectionKey key_{};
  std::string text_;
};

}  // namespace cipher
