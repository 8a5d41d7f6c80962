// cipher/turing_tables.h - the constant tables of the Turing stream cipher,
// read-only and shared by every keystream state of the process.
#pragma once

#include <array>
#include <cstdint>

namespace cipher {

extern const std::array<std::uint8_t, 256> turing_sbox;
extern const std::array<std::uint32_t, 256> turing_qbox;
extern const std::array<std::uint32_t, 256> turing_multab;

}  // namespace cipher
