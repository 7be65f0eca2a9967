#pragma once
/// Random fixtures for tests and benchmarks.

#include <cstddef>
#include <vector>

#include "common/rng.h"

namespace velkor::testing {

/// `count` floats drawn uniformly from [−1, 1).
inline std::vector<float> random_values(Rng& rng, size_t count) {
  std::vector<float> v(count);
  for (float& x : v) x = 2.0f * rng.uniform_float() - 1.0f;
  return v;
}

}  // namespace velkor::testing
