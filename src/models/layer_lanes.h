#pragma once
/// Dense layers evaluated for several inputs at once ("lanes"), each lane bit
/// for bit what `LinearLayer::forward_into` or `forward_nonzero_into` gives it
/// alone: every row keeps its order of accumulation. Only the order in which
/// weights are read changes. A block of rows stays in registers (dense) or in
/// cache (non-zero inputs) while every lane uses it, so a step of several
/// searches reads the weights about once instead of once per search: the wide
/// layers of the larger networks are limited by memory traffic, not arithmetic.

#include <cstddef>

#include "common/simd.h"
#include "models/linear_layer.h"

namespace velkor {

/// `count` vectors, lane l's starting at `data + l * stride`.
template <class T>
struct LaneView {
  T* data;
  size_t stride;
  size_t count;
  T* lane(size_t l) const { return data + l * stride; }
};
using Lanes = LaneView<float>;
using ConstLanes = LaneView<const float>;

/// `forward_into` for every lane of `x` (each `in()` floats) into the lanes of
/// `y` (each `stride()` floats, padding rows zero); a single lane goes through
/// `forward_into` itself. Allocates nothing.
void forward_lanes_into(const LinearLayer& layer, const ConstLanes& x, const Lanes& y);
/// The same with the kernels of `level`, which this processor must run (tests
/// and benchmarks; every level gives the same bits).
void forward_lanes_into(const LinearLayer& layer, const ConstLanes& x, const Lanes& y, SimdLevel level);

/// `forward_nonzero_into` for every lane: each reads only its own non-zero
/// inputs, the rows taken a cache-sized block at a time for all lanes.
/// `nonzero` has room for `in()` indices per lane; at most 64 lanes. Allocates nothing.
void forward_nonzero_lanes_into(const LinearLayer& layer, const ConstLanes& x, const Lanes& y, size_t* nonzero);
/// The same with the kernels of `level`, as for `forward_lanes_into`.
void forward_nonzero_lanes_into(const LinearLayer& layer, const ConstLanes& x, const Lanes& y, size_t* nonzero,
                                SimdLevel level);

}  // namespace velkor
