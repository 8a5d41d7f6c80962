// cipher/modexp.h - raw RSA on the 256-bit numbers of the own-cipher login.
#pragma once

#include <array>
#include <cstdint>

namespace cipher {

// An unsigned 256-bit number, least significant byte first (the wire order).
using Number256 = std::array<std::uint8_t, 32>;

bool is_zero(const Number256& n);

// result = base^exponent mod modulus, each product formed in full (512 bits) and
// reduced exactly. An exponent of exactly 1 returns the base unchanged, even when
// it is not below the modulus: peers rely on that.
// The login never passes a zero modulus or exponent; if one comes anyway the
// result is 0 for a zero modulus and base^0 = 1 (mod modulus) for a zero
// exponent, never a division by zero. `result` may alias `base`.
void modexp_256(Number256& result, const Number256& base, const Number256& exponent, const Number256& modulus);

}  // namespace cipher
