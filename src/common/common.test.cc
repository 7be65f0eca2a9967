/*
 * Tests number parsing, the random generator and the huge-page allocator, which share no state
 * here. Parsing is driven by a table of texts with their value or exact error message. The
 * generator's seeded stream is compared word for word with a plain ChaCha12 written here, while
 * its ranges, shuffles and reseeding are checked by their statistics. Fixed seeds make those runs
 * repeatable, except for the generators seeded by the operating system, whose check therefore
 * tolerates chance matches.
 */
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "common/decimal.h"
#include "common/huge_pages.h"
#include "common/rng.h"
#include "testing/test.h"

using namespace velkor;

TEST(decimal_parsing_follows_the_standard_integer_rules) {
  struct Case {
    const char* text;
    uint64_t value;
    // Null marks a text that must parse; otherwise `value` is ignored.
    const char* error;
  };
  // The last two rows pin down when overflow is noticed: ...1616 fails on adding its final 6, and
  // the twenty nines overflow before the x is read.
  const Case cases[] = {
      {"0", 0, nullptr},
      {"+40", 40, nullptr},
      {"007", 7, nullptr},
      {"18446744073709551615", UINT64_MAX, nullptr},
      {"", 0, "cannot parse integer from empty string"},
      {"+", 0, "invalid digit found in string"},
      {"-", 0, "invalid digit found in string"},
      {"-0", 0, "invalid digit found in string"},
      {"8 ", 0, "invalid digit found in string"},
      {" 8", 0, "invalid digit found in string"},
      {"++8", 0, "invalid digit found in string"},
      {"1e3", 0, "invalid digit found in string"},
      {"18446744073709551616", 0, "number too large to fit in target type"},
      {"99999999999999999999x", 0, "number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    auto result = parse_decimal_u64(c.text);
    if (c.error == nullptr) {
      EXPECT(result.ok());
      if (result.ok()) EXPECT_EQ(*result, c.value);
    } else {
      EXPECT(!result.ok());
      if (!result.ok()) EXPECT_EQ(result.error().message, std::string(c.error));
    }
  }
}

TEST(rng_is_deterministic_per_seed_and_seeds_differ) {
  Rng a(7), b(7), c(8);
  bool all_same = true;
  for (int i = 0; i < 1000; ++i) {
    uint32_t x = a.next_u32();
    EXPECT_EQ(x, b.next_u32());
    // Once a word differs, the short circuit stops drawing from c, which is harmless because the
    // answer is settled.
    all_same = all_same && (x == c.next_u32());
  }
  EXPECT(!all_same);
}

namespace {

/// ChaCha12 one block at a time, written out plainly, for comparison with the
/// generator's blocks computed side by side.
void reference_chacha12_block(const std::array<uint32_t, 8>& key, uint64_t counter, uint32_t* out) {
  // Four fixed words, eight key words, the 64-bit counter with its low half first, then two zero
  // words.
  uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, key[0], key[1], key[2], key[3],
                     key[4], key[5], key[6], key[7], uint32_t(counter), uint32_t(counter >> 32), 0, 0};
  uint32_t x[16];
  std::memcpy(x, in, sizeof x);
  // Valid for n from 1 to 31; a rotation by 0 would shift by 32, which is undefined.
  auto rotl = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  auto qr = [&](int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
  };
  // Each pass does a column round and a diagonal round, so six passes make the twelve rounds.
  for (int round = 0; round < 12; round += 2) {
    qr(0, 4, 8, 12), qr(1, 5, 9, 13), qr(2, 6, 10, 14), qr(3, 7, 11, 15);
    qr(0, 5, 10, 15), qr(1, 6, 11, 12), qr(2, 7, 8, 13), qr(3, 4, 9, 14);
  }
  // The rounds alone can be run backwards; adding the input words prevents that.
  for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

}  // namespace

TEST(rng_stream_is_chacha12_blocks_in_counter_order) {
  // A seeded generator's key: SplitMix64 words from the seed, low half first.
  const uint64_t seed = 1234;
  std::array<uint32_t, 8> key{};
  uint64_t state = seed;
  for (size_t i = 0; i < 8; i += 2) {
    // The state advances before it is mixed, so the first key word comes from seed plus the
    // constant, not from the seed itself.
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    key[i] = uint32_t(z);
    key[i + 1] = uint32_t(z >> 32);
  }
  Rng rng(seed);
  // Forty blocks make 640 consecutive words, so a block that is skipped, repeated or out of order
  // shows up as well as a wrong one.
  for (uint64_t counter = 0; counter < 40; ++counter) {
    uint32_t block[16];
    reference_chacha12_block(key, counter, block);
    for (uint32_t word : block) EXPECT_EQ(rng.next_u32(), word);
  }
}

TEST(rng_uniform_index_is_in_range_and_unbiased) {
  Rng rng(1);
  // A range just above a power of two is where modulo reduction would be most biased.
  for (uint64_t n : {1ull, 3ull, 17ull, (1ull << 31) + 1, (1ull << 40) + 3}) {
    for (int i = 0; i < 2000; ++i) EXPECT(rng.uniform_index(n) < n);
  }
  std::map<uint64_t, int> counts;
  const int draws = 60000;
  for (int i = 0; i < draws; ++i) counts[rng.uniform_index(6)]++;
  double chi2 = 0;
  // Each value is expected 10000 times. Indexing the map creates a zero for a value never drawn,
  // which alone would add 10000 to the sum.
  for (uint64_t k = 0; k < 6; ++k) {
    double expected = draws / 6.0;
    chi2 += (counts[k] - expected) * (counts[k] - expected) / expected;
  }
  EXPECT(chi2 < 30.0);  // 5 degrees of freedom: far beyond any plausible fluctuation
  EXPECT_PRECONDITION(rng.uniform_index(0));
}

TEST(rng_shuffle_reaches_every_order) {
  Rng rng(3);
  std::set<std::vector<int>> seen;
  for (int i = 0; i < 2000; ++i) {
    // Reset every time, so each recorded order comes from a single shuffle; 4! = 24 orders exist,
    // about 83 trials for each.
    std::vector<int> v = {0, 1, 2, 3};
    rng.shuffle(v.data(), v.size());
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 24u);
}

TEST(os_seeded_generators_differ_and_survive_reseeding) {
  Rng a = Rng::from_os_entropy(), b = Rng::from_os_entropy();
  int equal = 0;
  // Drawing well past the reseed threshold exercises the rekeying path.
  for (uint64_t i = 0; i < 3 * Rng::kReseedAfterBytes / 4; ++i) equal += (a.next_u32() == b.next_u32());
  EXPECT(equal < 100);
}

TEST(huge_page_allocator_keeps_contents_across_growth) {
  // Past 2 MiB buffers start on a huge-page boundary; growth keeps every value.
  std::vector<uint64_t, HugePageAllocator<uint64_t>> values;
  // 2^20 values of 8 bytes reach 8 MiB, so the vector moves from ordinary buffers to aligned ones
  // as it grows.
  for (uint64_t i = 0; i < (uint64_t(1) << 20); ++i) values.push_back(i * 2654435761u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(values.data()) % HugePageAllocator<uint64_t>::kHugePage, 0u);
  bool intact = true;
  for (uint64_t i = 0; i < values.size(); ++i) intact = intact && values[i] == i * 2654435761u;
  EXPECT(intact);
  // Forty bytes take the ordinary branch; deallocation works out the size again from the count and
  // must pick the same alignment.
  std::vector<uint32_t, HugePageAllocator<uint32_t>> small(10, 7);
  EXPECT(small[9] == 7);
}
