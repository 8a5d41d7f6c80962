// ntls/record.h - record protection for the two TLCP suites: SM4-CBC with
// HMAC-SM3 (MAC, then encrypt, explicit IV) and SM4-GCM (TLS 1.2 style AEAD).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "ntls/crypto.h"

namespace ntls {

inline constexpr std::uint16_t protocol_version = 0x0101;
inline constexpr std::uint16_t ecc_sm4_cbc_sm3 = 0xE013;
inline constexpr std::uint16_t ecc_sm4_gcm_sm3 = 0xE053;

inline constexpr std::size_t max_plaintext = 16384;
inline constexpr std::size_t max_fragment = max_plaintext + 2048;

// SM4-GCM built from the GCM mode functions of libcrypto (which has no SM4-GCM
// cipher of its own) and SM4 in counter mode for the bulk of the data.
class Sm4Gcm {
 public:
  explicit Sm4Gcm(const std::uint8_t key[16]);
  ~Sm4Gcm();
  Sm4Gcm(const Sm4Gcm&) = delete;
  Sm4Gcm& operator=(const Sm4Gcm&) = delete;
  // Encrypts n bytes from in to out (may be the same) and writes the 16-byte tag.
  bool seal(const std::uint8_t nonce[12], ByteView aad, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
            std::uint8_t tag[16]);
  // Decrypts and checks the tag; false when it does not match.
  bool open(const std::uint8_t nonce[12], ByteView aad, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
            const std::uint8_t tag[16]);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The keys of one direction of a connection, cut from the key block.
struct DirectionKeys {
  Bytes mac_key;  // 32 bytes for CBC, empty for GCM
  Bytes key;      // 16 bytes
  Bytes iv;       // 16 bytes for CBC (never on the wire), 4-byte fixed IV for GCM
};

// Both directions' keys: key_block = PRF(master, "key expansion", server_random || client_random).
struct KeyBlock {
  DirectionKeys client_write;
  DirectionKeys server_write;
};
std::optional<KeyBlock> derive_key_block(std::uint16_t suite, ByteView master_secret, ByteView client_random,
                                         ByteView server_random);

// Protects or opens the records of one direction; keeps that direction's
// sequence number, which starts at 0 when its ChangeCipherSpec takes effect.
class RecordCipher {
 public:
  virtual ~RecordCipher() = default;
  // Appends the fragment for a plaintext of at most max_plaintext bytes to
  // `out`; false when the cipher failed (out is then unchanged).
  virtual bool seal_append(std::uint8_t type, ByteView plaintext, Bytes& out) = 0;
  // Opens a fragment where it lies: on success the plaintext is the `length`
  // bytes at fragment + offset. False when the record does not authenticate
  // (the fragment's bytes are then garbage).
  virtual bool open_in_place(std::uint8_t type, std::uint8_t* fragment, std::size_t size, std::size_t& offset,
                             std::size_t& length) = 0;

  Bytes seal(std::uint8_t type, ByteView plaintext) {
    Bytes out;
    seal_append(type, plaintext, out);
    return out;
  }
  std::optional<Bytes> open(std::uint8_t type, ByteView fragment) {
    Bytes copy(fragment.begin(), fragment.end());
    std::size_t offset = 0, length = 0;
    if (!open_in_place(type, copy.data(), copy.size(), offset, length)) return std::nullopt;
    return Bytes(copy.begin() + static_cast<std::ptrdiff_t>(offset),
                 copy.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  std::uint64_t sequence() const { return seq_; }

 protected:
  std::uint64_t seq_ = 0;
};

std::unique_ptr<RecordCipher> make_record_cipher(std::uint16_t suite, const DirectionKeys& keys);

// The CBC record with a given IV, so fixed vectors can pin the whole fragment.
Bytes seal_cbc_with_iv(const DirectionKeys& keys, std::uint64_t seq, std::uint8_t type, ByteView plaintext,
                       const std::uint8_t iv[16]);

}  // namespace ntls
