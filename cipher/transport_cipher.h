// cipher/transport_cipher.h - the keystream state of one direction of a connection.
// (Interface fixed; the cipher work fills in the definitions.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace cipher {

class TransportCipher;

// XORs n bytes in place with the next n keystream bytes of the sender's state.
void transport_encrypt(TransportCipher& cipher, void* bytes, std::size_t n);
// XORs n bytes in place with the next n keystream bytes of the receiver's state.
void transport_decrypt(TransportCipher& cipher, void* bytes, std::size_t n);

class TransportCipher {
 public:
  TransportCipher() = default;
};

}  // namespace cipher
