#include "models/linear_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/rng.h"
#include "testing/random_values.h"
#include "models/model_store.h"
#include "models/safetensors.h"
#include "testing/test.h"

using namespace velkor;
using velkor::testing::random_values;

namespace {

/// The reference order: y = col0·x0, then += colc·xc for increasing c, bias last.
std::vector<float> reference_forward(const std::vector<float>& w, const std::vector<float>& b,
                                     const std::vector<float>& x, size_t out, size_t in) {
  std::vector<float> y(out);
  for (size_t r = 0; r < out; ++r) {
    volatile float acc = w[r * in] * x[0];
    for (size_t c = 1; c < in; ++c) {
      volatile float product = w[r * in + c] * x[c];
      acc = acc + product;
    }
    y[r] = acc + b[r];
  }
  return y;
}

bool bitwise_equal(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(linear_layer_small_example) {
  LinearLayer layer(2, 2, std::vector<float>{1, 2, 3, 4}, {0.5f, -1});
  EXPECT_EQ(layer.forward(std::vector<float>{1, 1}), (std::vector<float>{3.5f, 6}));
}

TEST(linear_layer_is_bit_identical_to_the_ordered_sum) {
  Rng rng(11);
  // Row counts below, at and above the vector widths; the 256×512 shape of the middle layers.
  const std::pair<size_t, size_t> shapes[] = {{1, 1}, {8, 256}, {13, 37}, {29, 256}, {64, 5}, {71, 300}, {256, 512}};
  for (auto [out, in] : shapes) {
    std::vector<float> w = random_values(rng, out * in), b = random_values(rng, out), x = random_values(rng, in);
    LinearLayer layer(out, in, w, b);
    EXPECT(bitwise_equal(layer.forward(x), reference_forward(w, b, x, out, in)));
  }
}

TEST(nonzero_product_is_bit_identical_to_the_ordered_sum) {
  Rng rng(23);
  // A ReLU's output: about three inputs in four are +0.
  auto relu_like = [&](size_t in) {
    std::vector<float> x = random_values(rng, in);
    for (float& v : x) v = v > 0.5f ? v : 0.0f;
    return x;
  };
  struct Case {
    const char* what;
    size_t out, in;
    std::vector<float> w, b, x;
  };
  std::vector<Case> cases;
  const std::pair<size_t, size_t> shapes[] = {{1, 1}, {13, 37}, {71, 300}, {256, 512}, {512, 1296}};
  for (auto [out, in] : shapes) {
    cases.push_back({"mostly zero", out, in, random_values(rng, out * in), random_values(rng, out), relu_like(in)});
  }
  cases.push_back({"dense input", 29, 40, random_values(rng, 29 * 40), random_values(rng, 29), random_values(rng, 40)});
  // Zero sums, where the skipped ±0 products decide the sign: no non-zero
  // input, an exact cancellation, −0 inputs, and −0 or +0 biases.
  cases.push_back({"all zero, -0 bias", 2, 3, {-1, -2, -3, 4, -5, 6}, {-0.0f, 0.0f}, {0, 0, 0}});
  cases.push_back({"cancellation", 2, 3, {-1, 2, -2, 1, 0.5f, -0.5f}, {-0.0f, -0.0f}, {0, 1, 1}});
  cases.push_back({"-0 inputs", 2, 3, {1, -1, 2, -2, 3, -3}, {-0.0f, 0.0f}, {-0.0f, -0.0f, 0}});
  // A dead row (every weight zero, as in a widened network) and a −0 start that a cancellation leaves.
  cases.push_back({"dead and cancelled rows", 3, 3, {0, 0, 0, -0.0f, -0.0f, -0.0f, -1, 2, -2}, {-0.0f, -0.0f, -0.0f},
                   {0, 0.5f, 0.5f}});
  cases.push_back({"NaN input", 3, 4, random_values(rng, 12), random_values(rng, 3), {0, NAN, 0, 0.25f}});
  // The same past the first sixteen inputs, where whole vectors of them are scanned at once.
  std::vector<float> late = relu_like(40);
  late[3] = -0.0f, late[17] = NAN, late[31] = -0.0f;
  cases.push_back({"NaN and -0 among 40 inputs", 21, 40, random_values(rng, 21 * 40), random_values(rng, 21), late});
  // An infinite weight on a zero input makes NaN in the ordered sum.
  std::vector<float> infinite = random_values(rng, 3 * 4);
  infinite[1] = INFINITY;
  cases.push_back({"infinite weight", 3, 4, infinite, random_values(rng, 3), {0.5f, 0, 0, 1}});
  for (const Case& c : cases) {
    LinearLayer layer(c.out, c.in, c.w, c.b);
    std::vector<float> y(layer.stride(), NAN);
    std::vector<size_t> nonzero(c.in);
    layer.forward_nonzero_into(c.x, y.data(), nonzero.data());
    // Padding rows stay +0 (a NaN input reaches them, as in the full product).
    const bool finite_input = std::all_of(c.x.begin(), c.x.end(), [](float v) { return std::isfinite(v); });
    for (size_t r = c.out; r < y.size() && finite_input; ++r) EXPECT(y[r] == 0.0f && !std::signbit(y[r]));
    y.resize(c.out);
    const std::vector<float> expected = reference_forward(c.w, c.b, c.x, c.out, c.in);
    if (!bitwise_equal(y, expected)) std::printf("  case: %s\n", c.what);
    EXPECT(bitwise_equal(y, expected));
  }
  // The fixtures reach both zero signs and NaN, so they tell a careless skip apart.
  const std::vector<float> zeros = reference_forward(cases[6].w, cases[6].b, cases[6].x, 2, 3);
  EXPECT(std::signbit(zeros[0]) && !std::signbit(zeros[1]));
  EXPECT(std::isnan(reference_forward(infinite, cases.back().b, cases.back().x, 3, 4)[0]));
}

TEST(linear_layer_size_mismatches_are_preconditions) {
  LinearLayer layer(2, 3, std::vector<float>(6, 1.0f), {0, 0});
  EXPECT_PRECONDITION(layer.forward(std::vector<float>{1, 2}));
  LinearLayer short_bias(2, 3, std::vector<float>(6, 1.0f), {0});
  EXPECT_PRECONDITION(short_bias.forward(std::vector<float>{1, 2, 3}));
}

TEST(from_tensor_checks_dtype_and_rank) {
  TensorMap t = *read_safetensors(write_safetensors({{"w", {2, 2}, {1, 2, 3, 4}}, {"b", {2}, {0, 0}}, {"v", {4}, {1, 2, 3, 4}}}));
  EXPECT(from_tensor(t["w"], t["b"]).ok());
  EXPECT(!from_tensor(t["v"], t["b"]).ok());  // rank-1 weight
  EXPECT(!from_tensor(t["w"], t["w"]).ok());  // rank-2 bias
  Tensor half = t["w"];
  half.dtype = "F16";
  EXPECT(!from_tensor(half, t["b"]).ok());
}

TEST(perm_net_first_layer_sums_columns_in_the_listed_order) {
  Rng rng(17);
  const size_t hidden = 72, inputs = 30;  // a hidden width that is not a multiple of 64
  LinearLayer layer(hidden, inputs, random_values(rng, hidden * inputs), random_values(rng, hidden));
  std::vector<size_t> positions = {4, 29, 0, 4, 17};  // repeated position counts twice
  // The two orders of the bias, summed one float at a time.
  std::vector<float> bias_last(hidden, 0.0f), bias_first(hidden);
  for (size_t r = 0; r < hidden; ++r) bias_first[r] = layer.bias(r);
  for (size_t p : positions) {
    for (size_t r = 0; r < hidden; ++r) {
      bias_last[r] += layer.weight(r, p);
      bias_first[r] += layer.weight(r, p);
    }
  }
  for (size_t r = 0; r < hidden; ++r) bias_last[r] += layer.bias(r);
  EXPECT(!bitwise_equal(bias_last, bias_first));  // the fixture tells the orders apart
  const std::pair<BiasOrder, const std::vector<float>*> cases[] = {{BiasOrder::Last, &bias_last},
                                                                    {BiasOrder::First, &bias_first}};
  for (auto [order, expected] : cases) {
    std::vector<float> got(layer.stride(), NAN);
    sum_columns_into(layer, positions, got.data(), order);
    for (size_t r = hidden; r < got.size(); ++r) EXPECT(got[r] == 0.0f && !std::signbit(got[r]));
    got.resize(hidden);
    EXPECT(bitwise_equal(got, *expected));
    // No position: the bias alone (+0 + b and b are the same unless b is −0).
    std::vector<float> bias_only(layer.stride());
    sum_columns_into(layer, {}, bias_only.data(), order);
    for (size_t r = 0; r < hidden; ++r) EXPECT(bias_only[r] == layer.bias(r));
  }
  std::vector<float> got(layer.stride());
  sum_columns_into(layer, positions, got.data());  // the default order is bias last
  got.resize(hidden);
  EXPECT(bitwise_equal(got, bias_last));
  std::vector<size_t> outside = {30};
  EXPECT_PRECONDITION(sum_columns_into(layer, outside, got.data()));
  EXPECT_PRECONDITION(sum_columns_into(layer, outside, got.data(), BiasOrder::First));
}
