#pragma once
/// Lists of indices read as permutations: the stable inverse that model tables
/// and layouts use, and the check that a caller's list is a permutation.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velkor {

/// The indices 0 .. p.size()-1 sorted stably by p's values. For a permutation
/// this is its inverse q (q[p[i]] = i); repeated values keep index order.
std::vector<uint64_t> stable_inverse(std::span<const uint64_t> p);

/// Why `values` is not a permutation of 0 .. size-1 (the first value out of
/// range or repeated, by position), or nothing when it is one.
std::optional<std::string> permutation_fault(std::span<const uint64_t> values);

}  // namespace velkor
