#include "cipher/modexp.h"

#include <bit>
#include <cstring>

#include "cipher/wipe.h"

namespace cipher {

namespace {

constexpr int words = 8;  // 32-bit words in a number; a product has twice as many

using Words = std::array<std::uint32_t, words>;

Words to_words(const Number256& n) {
  Words w{};
  for (int i = 0; i < words; ++i) {
    w[i] = std::uint32_t{n[4 * i]} | (std::uint32_t{n[4 * i + 1]} << 8) | (std::uint32_t{n[4 * i + 2]} << 16) |
           (std::uint32_t{n[4 * i + 3]} << 24);
  }
  return w;
}

Number256 to_bytes(const Words& w) {
  Number256 n{};
  for (int i = 0; i < words; ++i) {
    n[4 * i] = static_cast<std::uint8_t>(w[i]);
    n[4 * i + 1] = static_cast<std::uint8_t>(w[i] >> 8);
    n[4 * i + 2] = static_cast<std::uint8_t>(w[i] >> 16);
    n[4 * i + 3] = static_cast<std::uint8_t>(w[i] >> 24);
  }
  return n;
}

// The modulus prepared once per exponentiation: its significant words, shifted
// left so that the top word has its top bit set.
struct Divisor {
  Words v{};
  int n = 0;      // significant words
  int shift = 0;  // normalising left shift in bits
};

Divisor prepare(const Words& m) {
  Divisor d;
  d.n = words;
  while (d.n > 0 && m[d.n - 1] == 0) --d.n;
  if (d.n == 0) return d;
  d.shift = std::countl_zero(m[d.n - 1]);
  for (int i = d.n - 1; i >= 0; --i) {
    std::uint32_t w = m[i] << d.shift;
    if (d.shift != 0 && i > 0) w |= m[i - 1] >> (32 - d.shift);
    d.v[i] = w;
  }
  return d;
}

// The remainder of a 512-bit number by the divisor (long division with quotient
// words estimated from the top two dividend words, then corrected).
Words reduce(const std::array<std::uint32_t, 2 * words>& product, const Divisor& d) {
  Words r{};
  const int n = d.n;
  if (n == 1) {
    const std::uint64_t v = d.v[0] >> d.shift;
    std::uint64_t rem = 0;
    for (int i = 2 * words - 1; i >= 0; --i) rem = ((rem << 32) | product[i]) % v;
    r[0] = static_cast<std::uint32_t>(rem);
    return r;
  }
  // The dividend shifted like the divisor, with one extra top word.
  std::array<std::uint32_t, 2 * words + 1> u{};
  u[2 * words] = d.shift == 0 ? 0 : product[2 * words - 1] >> (32 - d.shift);
  for (int i = 2 * words - 1; i >= 0; --i) {
    std::uint32_t w = product[i] << d.shift;
    if (d.shift != 0 && i > 0) w |= product[i - 1] >> (32 - d.shift);
    u[i] = w;
  }
  const std::uint64_t base = std::uint64_t{1} << 32;
  const std::uint64_t top = d.v[n - 1];
  const std::uint64_t next = d.v[n - 2];
  for (int j = 2 * words - n; j >= 0; --j) {
    const std::uint64_t numerator = (std::uint64_t{u[j + n]} << 32) | u[j + n - 1];
    std::uint64_t qhat = numerator / top;
    std::uint64_t rhat = numerator % top;
    while (qhat >= base || qhat * next > ((rhat << 32) | u[j + n - 2])) {
      --qhat;
      rhat += top;
      if (rhat >= base) break;
    }
    // u[j .. j+n] -= qhat * v
    std::int64_t borrow = 0;
    std::uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t p = qhat * d.v[i] + carry;
      carry = p >> 32;
      const std::int64_t t = static_cast<std::int64_t>(u[i + j]) - borrow - static_cast<std::int64_t>(p & 0xFFFFFFFF);
      u[i + j] = static_cast<std::uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
    const std::int64_t t = static_cast<std::int64_t>(u[j + n]) - borrow - static_cast<std::int64_t>(carry);
    u[j + n] = static_cast<std::uint32_t>(t);
    if (t < 0) {
      // The estimate was one too large: add the divisor back once.
      std::uint64_t c = 0;
      for (int i = 0; i < n; ++i) {
        const std::uint64_t s = std::uint64_t{u[i + j]} + d.v[i] + c;
        u[i + j] = static_cast<std::uint32_t>(s);
        c = s >> 32;
      }
      u[j + n] += static_cast<std::uint32_t>(c);
    }
  }
  for (int i = 0; i < n; ++i) {
    std::uint32_t w = u[i] >> d.shift;
    if (d.shift != 0) w |= u[i + 1] << (32 - d.shift);
    r[i] = w;
  }
  return r;
}

Words mulmod(const Words& a, const Words& b, const Divisor& d) {
  std::array<std::uint32_t, 2 * words> p{};
  for (int i = 0; i < words; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < words; ++j) {
      const std::uint64_t t = std::uint64_t{a[i]} * b[j] + p[i + j] + carry;
      p[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    p[i + words] = static_cast<std::uint32_t>(carry);
  }
  Words r = reduce(p, d);
  wipe(p.data(), sizeof p);
  return r;
}

}  // namespace

bool is_zero(const Number256& n) {
  for (std::uint8_t b : n) {
    if (b != 0) return false;
  }
  return true;
}

void modexp_256(Number256& result, const Number256& base, const Number256& exponent, const Number256& modulus) {
  const Words e = to_words(exponent);
  int top_word = words - 1;
  while (top_word >= 0 && e[top_word] == 0) --top_word;
  if (top_word == 0 && e[0] == 1) {
    result = base;
    return;
  }
  const Divisor d = prepare(to_words(modulus));
  if (d.n == 0) {
    result = Number256{};
    return;
  }
  Words one{};
  one[0] = 1;
  if (top_word < 0) {
    result = to_bytes(mulmod(one, one, d));
    return;
  }
  const Words b = to_words(base);
  Words r = b;
  int bit = 31 - std::countl_zero(e[top_word]);
  for (int w = top_word; w >= 0; --w) {
    for (int i = (w == top_word ? bit - 1 : 31); i >= 0; --i) {
      r = mulmod(r, r, d);
      if ((e[w] >> i) & 1) r = mulmod(r, b, d);
    }
  }
  result = to_bytes(r);
  wipe(r.data(), sizeof r);
}

}  // namespace cipher
