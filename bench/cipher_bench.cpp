// The own encryption mode's costs: the XOR path next to a plain memcpy of the
// same buffer, keystream generation in cycles per byte, and the public-key step
// of the login on both sides.
//
//   build-x/cipher_bench --benchmark_counters_tabular=true
//
// Figures to compare within one run: transport_encrypt's bytes_per_second
// against memcpy's for the same size, and BM_KeystreamBlock's cycles_per_byte
// against the figure published for the reference implementation of the cipher.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "cipher/envelope.h"
#include "cipher/modexp.h"
#include "cipher/transport_cipher.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
static std::uint64_t cycle_counter() { return __rdtsc(); }
#else
static std::uint64_t cycle_counter() { return 0; }
#endif

namespace {

std::array<std::uint8_t, 32> bench_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  key[31] &= 0x7F;
  return key;
}

void BM_TransportEncrypt(benchmark::State& state) {
  const auto key = bench_key();
  cipher::TransportCipher cipher;
  cipher::transport_cipher_init(cipher, key.data());
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    cipher::transport_encrypt(cipher, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> from(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::vector<std::uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Small pieces, as the byte layer feeds a row reply field by field.
void BM_TransportEncryptSmallPieces(benchmark::State& state) {
  const auto key = bench_key();
  cipher::TransportCipher cipher;
  cipher::transport_cipher_init(cipher, key.data());
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> buffer(1 << 16, 0x5A);
  for (auto _ : state) {
    for (std::size_t at = 0; at + piece <= buffer.size(); at += piece) {
      cipher::transport_encrypt(cipher, buffer.data() + at, piece);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (buffer.size() / piece * piece));
}

void BM_KeystreamBlock(benchmark::State& state) {
  const auto key = bench_key();
  cipher::TransportCipher cipher;
  cipher::transport_cipher_init(cipher, key.data());
  std::array<std::uint8_t, cipher::keystream_block_size> out;
  std::uint64_t cycles = 0;
  for (auto _ : state) {
    const std::uint64_t begin = cycle_counter();
    cipher::cipher_generate_block(cipher, out.data());
    cycles += cycle_counter() - begin;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * cipher::keystream_block_size);
  state.counters["cycles_per_byte"] = benchmark::Counter(
      static_cast<double>(cycles) / (static_cast<double>(state.iterations()) * cipher::keystream_block_size));
}

void BM_KeySetup(benchmark::State& state) {
  const auto key = bench_key();
  cipher::TransportCipher cipher;
  for (auto _ : state) {
    cipher::transport_cipher_init(cipher, key.data());
    benchmark::DoNotOptimize(cipher.block.data());
  }
}

// The login's public-key step: the client's envelope under e = 65537, and the
// server opening it with a full-size private exponent.
const cipher::Number256 kN = [] {
  const char* hex = "0DEB362359B986F455CD375D604CC3B31B925F27516B503FC1C335AA63A8C3C7";
  cipher::Number256 n{};
  for (std::size_t i = 0; i < 32; ++i) n[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  return n;
}();
const cipher::Number256 kD = [] {
  const char* hex = "0111C6DE7525E3E2DF47D420DC5639EF6B5D9D5852B2B2179ED2502C28296EB3";
  cipher::Number256 n{};
  for (std::size_t i = 0; i < 32; ++i) n[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  return n;
}();

void BM_EnvelopeBuild(benchmark::State& state) {
  cipher::Number256 e{};
  e[0] = 1;
  e[2] = 1;
  cipher::ConnectionKey key{};
  key.fill(0x33);
  const std::string text(92, 'x');
  std::array<std::uint8_t, cipher::envelope_capacity> buffer;
  for (auto _ : state) benchmark::DoNotOptimize(cipher::build_envelope(buffer, key, text, e, kN));
}

void BM_EnvelopeOpenBlock(benchmark::State& state) {
  cipher::Number256 block{};
  block.fill(0x61);
  block[31] = 0x07;
  cipher::Number256 out;
  for (auto _ : state) {
    cipher::modexp_256(out, block, kD, kN);
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(BM_TransportEncrypt)->Arg(8192)->Arg(1 << 16)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_Memcpy)->Arg(8192)->Arg(1 << 16)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_TransportEncryptSmallPieces)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_KeystreamBlock);
BENCHMARK(BM_KeySetup);
BENCHMARK(BM_EnvelopeBuild);
BENCHMARK(BM_EnvelopeOpenBlock);

BENCHMARK_MAIN();
