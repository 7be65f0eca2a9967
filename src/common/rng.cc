/*
 * Produces random words in batches: a refill computes sixteen ChaCha blocks into the buffer that
 * the header's inline draws consume, then moves the counter on by sixteen. The block function is a
 * template over the vector width, so the portable variant runs it four times on four blocks and
 * the AVX-512 variant once on sixteen, with the same words in the same order. A generator keyed
 * from the operating system changes its key between batches; a seeded one keeps its key, so its
 * sequence can be repeated.
 */
#include "common/rng.h"

#include <cstring>

#include <stdexcept>

#include "common/precondition.h"
#include "common/simd.h"

#if defined(__linux__) || defined(__APPLE__)
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif
#endif

namespace velkor {
namespace {

// One 32-bit word per ChaCha block computed side by side: four blocks in an
// SSE register, sixteen in an AVX-512 one (whose 32 registers also hold the
// whole state without spilling, and which rotates in one instruction).
using Lanes4 = simd::Bits4;
using Lanes16 = simd::Bits16;

template <class Lanes>
__attribute__((always_inline)) inline Lanes rotl(Lanes x, int n) {
  return (x << n) | (x >> (32 - n));
}

template <class Lanes>
__attribute__((always_inline)) inline void quarter_round(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  a += b; d ^= a; d = rotl(d, 16);
  c += d; b ^= c; b = rotl(b, 12);
  a += b; d ^= a; d = rotl(d, 8);
  c += d; b ^= c; b = rotl(b, 7);
}

/// As many consecutive ChaCha blocks with 12 rounds as `Lanes` has lanes
/// (counters `counter`, `counter` + 1, ... in words 12 and 13), written one
/// after another to `out`. The blocks are independent, so they run side by side.
template <class Lanes>
__attribute__((always_inline)) inline void chacha12_blocks(const std::array<uint32_t, 8>& key, uint64_t counter,
                                                           uint32_t* out) {
  constexpr int kLanes = sizeof(Lanes) / sizeof(uint32_t);
  Lanes input[16];
  const uint32_t constants[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 4; ++i) input[i] = Lanes{} + constants[i];
  for (int i = 0; i < 8; ++i) input[4 + i] = Lanes{} + key[i];
  uint32_t low[kLanes], high[kLanes];
  for (int lane = 0; lane < kLanes; ++lane) {
    // The sum is taken in 64 bits before the split so that a carry reaches word 13: counter
    // 0xffffffff gives lane 1 the low word 0 and the high word 1.
    const uint64_t block_counter = counter + uint64_t(lane);
    low[lane] = static_cast<uint32_t>(block_counter);
    high[lane] = static_cast<uint32_t>(block_counter >> 32);
  }
  input[12] = simd::load<Lanes>(low);
  input[13] = simd::load<Lanes>(high);
  input[14] = Lanes{};
  input[15] = Lanes{};
  Lanes x[16];
  for (int i = 0; i < 16; ++i) x[i] = input[i];
  for (int round = 0; round < 12; round += 2) {
    // One pass is two rounds, four quarter rounds on the columns of the 4 x 4 state and then four
    // on its diagonals, so six passes make twelve.
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  // Each vector holds word i of every block, so the store transposes: word 5 of lane 2 lands at
  // out[37].
  for (int i = 0; i < 16; ++i) {
    const Lanes word = x[i] + input[i];
    for (int lane = 0; lane < kLanes; ++lane) out[16 * lane + i] = word[lane];
  }
}

constexpr size_t kRefillBlocks = 16;
using RefillFn = void (*)(const std::array<uint32_t, 8>&, uint64_t, uint32_t*);

void refill_blocks_portable(const std::array<uint32_t, 8>& key, uint64_t counter, uint32_t* out) {
  for (size_t b = 0; b < kRefillBlocks; b += 4) chacha12_blocks<Lanes4>(key, counter + b, out + 16 * b);
}

#if VELKOR_SIMD_X86
VELKOR_AVX512 void refill_blocks_avx512(const std::array<uint32_t, 8>& key, uint64_t counter,
                                        uint32_t* out) {
  chacha12_blocks<Lanes16>(key, counter, out);
}
#endif

/// The refill this processor runs best, picked once.
RefillFn refill_blocks() {
  // The null AVX2 entry sends processors without AVX-512 to the portable variant.
  static const RefillFn fn =
      simd::Variants<RefillFn>{refill_blocks_portable, nullptr, VELKOR_X86_ONLY(refill_blocks_avx512)}.best();
  return fn;
}

std::array<uint32_t, 8> os_key() {
  std::array<uint32_t, 8> key{};
  if (getentropy(key.data(), sizeof key) != 0) {
    throw std::runtime_error("the operating system gave no entropy for the random generator");
  }
  return key;
}

/// SplitMix64, only to spread a 64-bit test seed over the 256-bit key.
uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

Rng::Rng(uint64_t seed) {
  uint64_t state = seed;
  // Each SplitMix64 output fills two key words, low half first, so four outputs make the key.
  for (size_t i = 0; i < key_.size(); i += 2) {
    uint64_t word = splitmix64(state);
    key_[i] = static_cast<uint32_t>(word);
    key_[i + 1] = static_cast<uint32_t>(word >> 32);
  }
}

Rng::Rng(const std::array<uint32_t, 8>& key, bool reseeding) : key_(key), reseeding_(reseeding) {}

Rng Rng::from_os_entropy() { return Rng(os_key(), true); }

void Rng::rekey_from_os() {
  key_ = os_key();
  counter_ = 0;
  bytes_since_seed_ = 0;
}

void Rng::refill() {
  // The age is tested only here, between batches. A refill adds 1024 bytes, so the 65th refill
  // after a keying is the first to see 65536 and fetch a new key.
  if (reseeding_ && bytes_since_seed_ >= kReseedAfterBytes) rekey_from_os();
  static_assert(kBufferWords == 16 * kRefillBlocks, "a refill is sixteen ChaCha blocks");
  refill_blocks()(key_, counter_, buffer_.data());
  counter_ += kRefillBlocks;
  bytes_since_seed_ += sizeof buffer_;
  index_ = 0;
}

uint64_t Rng::uniform_index_wide(uint64_t n) {
  // The header's inline path sends n = 0 here because n - 1 wraps to the largest value.
  require(n > 0, "uniform index draw from an empty range");
  __uint128_t product = static_cast<__uint128_t>(next_u64()) * n;
  uint64_t low = static_cast<uint64_t>(product);
  if (low < n) {
    // 0 - n wraps to 2^64 - n, so the threshold is 2^64 mod n. Rejecting that many low halves
    // leaves every result equally many draws. The threshold is below n, so the division is needed
    // only when low < n.
    uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      product = static_cast<__uint128_t>(next_u64()) * n;
      low = static_cast<uint64_t>(product);
    }
  }
  return static_cast<uint64_t>(product >> 64);
}

Rng& thread_rng() {
  // If the entropy call throws, the generator stays uninitialized and the thread's next call tries
  // again.
  thread_local Rng rng = Rng::from_os_entropy();
  return rng;
}

}  // namespace velkor
