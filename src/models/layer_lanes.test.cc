#include "models/layer_lanes.h"

#include <cmath>
#include <cstring>

#include "common/rng.h"
#include "testing/random_values.h"
#include "testing/test.h"

using namespace velkor;
using velkor::testing::random_values;

namespace {

bool bitwise_equal(const float* a, const float* b, size_t count) {
  return std::memcmp(a, b, count * sizeof(float)) == 0;
}

/// Evaluates `layer` on `inputs` lane by lane alone and all lanes together at
/// every vector level this processor runs (a lane stride a little wider than
/// the layer, as a caller's buffers may be), and reports whether every lane
/// agrees bit for bit, padding rows included.
bool lanes_agree(const LinearLayer& layer, const std::vector<std::vector<float>>& inputs, bool nonzero) {
  const size_t lanes = inputs.size(), x_stride = layer.in() + 3, y_stride = layer.stride() + 8;
  std::vector<float> x(lanes * x_stride, NAN), alone(layer.stride());
  for (size_t l = 0; l < lanes; ++l) std::copy(inputs[l].begin(), inputs[l].end(), x.begin() + l * x_stride);
  std::vector<size_t> listed(lanes * layer.in()), one(layer.in());
  bool agree = true;
  for (SimdLevel level : {SimdLevel::Portable, SimdLevel::Avx2, SimdLevel::Avx512}) {
    if (level > best_simd_level()) continue;
    std::vector<float> y(lanes * y_stride, NAN);
    const ConstLanes in{x.data(), x_stride, lanes};
    const Lanes out{y.data(), y_stride, lanes};
    if (nonzero) {
      forward_nonzero_lanes_into(layer, in, out, listed.data(), level);
    } else {
      forward_lanes_into(layer, in, out, level);
    }
    for (size_t l = 0; l < lanes; ++l) {
      if (nonzero) {
        layer.forward_nonzero_into(inputs[l], alone.data(), one.data());
      } else {
        layer.forward_into(inputs[l], alone.data());
      }
      agree = agree && bitwise_equal(alone.data(), out.lane(l), layer.stride());
    }
  }
  return agree;
}

}  // namespace

TEST(lanes_give_each_input_its_lone_result_bit_for_bit) {
  Rng rng(31);
  // Row counts below and past the register blocks (8, 16, 64), the hidden and
  // output layers of the Clifford networks, and the 9-qubit first layer.
  const std::pair<size_t, size_t> shapes[] = {{1, 1},    {13, 37},   {29, 40},   {71, 300},
                                              {35, 256}, {256, 512}, {512, 1296}};
  // Lane counts around the groups of four, and one past the run's eight.
  const size_t lane_counts[] = {1, 2, 3, 4, 5, 7, 9};
  for (auto [out, in] : shapes) {
    LinearLayer layer(out, in, random_values(rng, out * in), random_values(rng, out));
    for (size_t lanes : lane_counts) {
      std::vector<std::vector<float>> dense, relu;
      for (size_t l = 0; l < lanes; ++l) {
        dense.push_back(random_values(rng, in));
        std::vector<float> x = random_values(rng, in);
        for (float& v : x) v = v > 0.5f ? v : 0.0f;  // about three in four zero, as after a ReLU
        relu.push_back(x);
      }
      // Lanes unlike their neighbours: every input zero (−0 and +0), a NaN.
      if (lanes > 2) {
        relu[1].assign(in, 0.0f);
        for (size_t c = 0; c < in; c += 2) relu[1][c] = -0.0f;
        relu[2][in / 2] = NAN;
      }
      EXPECT(lanes_agree(layer, dense, false));
      EXPECT(lanes_agree(layer, relu, true));
      EXPECT(lanes_agree(layer, relu, false));
    }
  }
  // Zero sums whose sign the skipped products decide, and an infinite weight.
  LinearLayer signs(2, 3, std::vector<float>{-1, -2, -3, 4, -5, 6}, {-0.0f, 0.0f});
  EXPECT(lanes_agree(signs, {{0, 0, 0}, {-0.0f, -0.0f, 0}, {0, 1, 0}}, true));
  std::vector<float> infinite = random_values(rng, 12);
  infinite[1] = INFINITY;
  LinearLayer inf(3, 4, infinite, random_values(rng, 3));
  EXPECT(lanes_agree(inf, {{0.5f, 0, 0, 1}, {0, 0, 0, 0}}, true));
}

TEST(lane_shapes_are_preconditions) {
  LinearLayer layer(2, 3, std::vector<float>(6, 1.0f), {0, 0});
  std::vector<float> x(12), y(32);
  std::vector<size_t> listed(12);
  EXPECT_PRECONDITION(forward_lanes_into(layer, {x.data(), 3, 2}, {y.data(), 8, 3}));   // lane counts differ
  EXPECT_PRECONDITION(forward_lanes_into(layer, {x.data(), 2, 2}, {y.data(), 8, 2}));   // input stride too short
  EXPECT_PRECONDITION(forward_lanes_into(layer, {x.data(), 3, 2}, {y.data(), 4, 2}));   // output stride too short
  EXPECT_PRECONDITION(forward_nonzero_lanes_into(layer, {x.data(), 3, 65}, {y.data(), 8, 65}, listed.data()));
}
