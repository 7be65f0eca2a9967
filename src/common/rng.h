#pragma once
/// The random generator every randomized search draws from: ChaCha12 keyed from
/// the operating system's entropy and rekeyed periodically. Code that draws takes
/// a `Rng&` so tests can seed it; Python calls use `thread_rng()`.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velkor {

/// A ChaCha12 stream generator with optional periodic reseeding from the OS.
class Rng {
 public:
  /// Bytes of output after which a reseeding generator fetches a fresh key.
  static constexpr uint64_t kReseedAfterBytes = 64 * 1024;

  /// Deterministic generator for tests and tools: keyed by `seed`, never reseeded.
  explicit Rng(uint64_t seed);

  /// Generator keyed from the operating system, reseeded every `kReseedAfterBytes`.
  static Rng from_os_entropy();

  uint32_t next_u32() {
    if (index_ == kBufferWords) refill();
    return buffer_[index_++];
  }

  uint64_t next_u64() {
    uint64_t low = next_u32();
    uint64_t high = next_u32();
    return (high << 32) | low;
  }

  /// Uniform draw from 0 .. n-1 without modulo bias; n must be positive.
  uint64_t uniform_index(uint64_t n) {
    // Lemire's multiply-and-reject: exact uniformity, rarely more than one draw.
    // Ranges up to 2^32 take this inline path; the rest, and n = 0, the other.
    if (n - 1 < UINT32_MAX) {
      const uint32_t range = static_cast<uint32_t>(n);
      uint64_t product = static_cast<uint64_t>(next_u32()) * range;
      if (static_cast<uint32_t>(product) < range) {
        const uint32_t threshold = static_cast<uint32_t>(-range) % range;
        while (static_cast<uint32_t>(product) < threshold) product = static_cast<uint64_t>(next_u32()) * range;
      }
      return product >> 32;
    }
    return uniform_index_wide(n);
  }

  /// Uniform float in [0, 1) with 24 random bits.
  float uniform_float() { return static_cast<float>(next_u32() >> 8) * 0x1.0p-24f; }

  /// Fisher–Yates shuffle: every order equally likely.
  template <class T>
  void shuffle(T* data, size_t size) {
    for (size_t i = 1; i < size; ++i) {
      size_t j = uniform_index(i + 1);
      T tmp = data[i];
      data[i] = data[j];
      data[j] = tmp;
    }
  }

 private:
  static constexpr size_t kBufferWords = 256;  // sixteen ChaCha blocks

  Rng(const std::array<uint32_t, 8>& key, bool reseeding);
  /// `uniform_index` for n = 0 (refused) and n > 2^32 - 1.
  uint64_t uniform_index_wide(uint64_t n);
  void refill();
  void rekey_from_os();

  std::array<uint32_t, 8> key_{};
  uint64_t counter_ = 0;
  std::array<uint32_t, kBufferWords> buffer_{};
  size_t index_ = kBufferWords;
  bool reseeding_ = false;
  uint64_t bytes_since_seed_ = 0;
};

/// The calling thread's own generator, created on first use.
Rng& thread_rng();

}  // namespace velkor
