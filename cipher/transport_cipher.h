// cipher/transport_cipher.h - the keystream state of one direction of a connection.
//
// In the own encryption mode every byte after the login envelope is XORed with the
// Turing keystream, each direction with its own state. Both ends key their two
// states with the same 32-byte connection key, so the keystream, the 340-byte
// block and the refill after 3400 bytes are part of the wire protocol: a byte that
// one side counts and the other does not desynchronises the rest of the connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cipher {

inline constexpr std::size_t connection_key_size = 32;
inline constexpr std::size_t keystream_block_size = 340;
// Each generated block serves this many consecutive bytes (its bytes ten times over).
inline constexpr int keystream_refill_at = 3400;
inline constexpr int register_words = 17;

class TransportCipher;

// XORs n bytes in place with the next n keystream bytes of the sender's state.
inline void transport_encrypt(TransportCipher& cipher, void* bytes, std::size_t n);
// XORs n bytes in place with the next n keystream bytes of the receiver's state.
inline void transport_decrypt(TransportCipher& cipher, void* bytes, std::size_t n);

// The state of one direction. Used by one thread at a time: the writer of a
// connection drives its send state, the reader its receive state; nothing here is
// synchronised. Zero-filled until keyed; the destructor clears the key material.
class TransportCipher {
 public:
  TransportCipher() = default;
  ~TransportCipher();
  TransportCipher(const TransportCipher&) = delete;
  TransportCipher& operator=(const TransportCipher&) = delete;

  // R[i] of the shift register, R[0] the oldest word (for tests and diagnostics).
  std::uint32_t register_word(int i) const { return reg[(start + i) % register_words]; }

  std::int32_t key_length = 0;  // number of key words; 8 once keyed
  std::array<std::uint32_t, 8> mixed_key{};
  // The register is never shifted: `start` names the slot that holds R[0], and a
  // step overwrites that slot with the newest word and moves `start` on by one.
  std::array<std::uint32_t, register_words> reg{};
  int start = 0;
  // Keyed S-box tables, computed once per key.
  std::array<std::uint32_t, 256> s0{}, s1{}, s2{}, s3{};
  std::int32_t position = 0;  // 0 .. keystream_refill_at - 1
  std::array<std::uint8_t, keystream_block_size> block{};
  // The block laid out ten times over, so that the bytes from any position to
  // the next refill are contiguous and the XOR runs over them in one wide loop.
  alignas(64) std::array<std::uint8_t, keystream_refill_at> span{};
};

// The XOR rule for n bytes: the byte at position q takes block byte q mod 340,
// and a new block is made when the position reaches 3400.
void apply_keystream(TransportCipher& state, std::uint8_t* bytes, std::size_t n);

// Replies are read a field at a time (a marker, a length, a short value), so the
// common case of a few bytes that do not reach the refill stays inline.
inline void transport_encrypt(TransportCipher& cipher, void* bytes, std::size_t n) {
  const std::size_t at = static_cast<std::size_t>(cipher.position);
  if (n <= 16 && at + n < static_cast<std::size_t>(keystream_refill_at)) {
    std::uint8_t* p = static_cast<std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < n; ++i) p[i] ^= cipher.span[at + i];
    cipher.position += static_cast<std::int32_t>(n);
    return;
  }
  apply_keystream(cipher, static_cast<std::uint8_t*>(bytes), n);
}

inline void transport_decrypt(TransportCipher& cipher, void* bytes, std::size_t n) {
  transport_encrypt(cipher, bytes, n);
}

// Word mixing used by key and register loading: the last word takes the sum of
// the others, then each of the others adds the new last word.
void mix_words(std::uint32_t* words, std::size_t n);

// Loads the 32-byte key (big-endian words through the fixed S-box, then mixed)
// and computes the keyed S-box tables.
void cipher_load_key(TransportCipher& state, const std::uint8_t* key);
// Loads the register from the mixed key with an empty initialisation vector.
void cipher_load_iv(TransportCipher& state);
// Writes exactly keystream_block_size bytes of keystream (17 output cycles).
void cipher_generate_block(TransportCipher& state, std::uint8_t* out);

// Keys one direction: key, empty vector, the first block, position 0. A
// connection keys its receive state and its send state with the same key.
void transport_cipher_init(TransportCipher& state, const std::uint8_t* key);

}  // namespace cipher
