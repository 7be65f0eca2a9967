/*
 * Inverts a permutation by sorting indices by the values they point at, and finds the first entry
 * that keeps a list from being a permutation.
 */
#include "common/permutations.h"

#include <algorithm>
#include <numeric>

namespace velkor {

std::vector<uint64_t> stable_inverse(std::span<const uint64_t> p) {
  std::vector<uint64_t> order(p.size());
  std::iota(order.begin(), order.end(), 0);
  // For p = {2, 0, 1} this gives {1, 2, 0}: q[p[0]] = q[2] = 0.
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return p[a] < p[b]; });
  return order;
}

std::optional<std::string> permutation_fault(std::span<const uint64_t> values) {
  std::vector<bool> seen(values.size(), false);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint64_t v = values[i];
    // The range test must come first, because v indexes seen below.
    if (v >= values.size()) {
      return "value " + std::to_string(v) + " at position " + std::to_string(i) + " is not below the length " +
             std::to_string(values.size());
    }
    if (seen[v]) return "value " + std::to_string(v) + " at position " + std::to_string(i) + " repeats";
    seen[v] = true;
  }
  return std::nullopt;
}

}  // namespace velkor
