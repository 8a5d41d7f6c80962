// cipher/transport_cipher.h - the keystream state of one direction of a connection.
#pragma once

namespace cipher {

class TransportCipher {
 public:
  TransportCipher() = default;
};

}  // namespace cipher
