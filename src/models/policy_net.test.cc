/*
 * Checks policy network evaluation by recomputing each result with plain loops and whole-layer
 * calls. Small networks with random weights cover the active and dense inputs, a blob written in
 * memory covers the cell table, and the embedded model files cover loading and the evaluation of
 * several lanes. Expected logits come from a first layer worked out in the test, then
 * `reference_rest` for the layers after it. Comparisons are bit for bit, except where the
 * reference sums in another order and precision and a tolerance is needed.
 */
#include "models/policy_net.h"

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

// Stricter than comparing floats with ==, since +0 and −0 count as different here. The sizes are
// compared first, so memcmp stays within both spans.
bool bitwise_equal(std::span<const float> a, std::span<const float> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Takes the vector by value because `apply_activation` works in place, so a caller's named vector
// keeps its pre-activation values.
std::vector<float> activated(Activation activation, std::vector<float> v) {
  apply_activation(activation, v);
  return v;
}

/// A small net of `input` kind: first layer 16×9, then 8×16 and 3×8.
PolicyNet small_net(uint64_t seed, InputKind input, Activation first, Activation hidden) {
  Rng rng(seed);
  PolicyNet net;
  net.input = input;
  net.first_activation = first;
  net.hidden_activation = hidden;
  // C++ leaves the order of the two random draws in this call open, so weights and bias may differ
  // between compilers. Expected values must therefore be derived from the net itself, not written
  // down as constants.
  net.input_layer = LinearLayer(16, 9, random_values(rng, 16 * 9), random_values(rng, 16));
  net.layers.emplace_back(8, 16, random_values(rng, 8 * 16), random_values(rng, 8));
  net.layers.emplace_back(3, 8, random_values(rng, 3 * 8), random_values(rng, 3));
  return net;
}

/// The layers after the first, evaluated one plain call at a time.
std::vector<float> reference_rest(const PolicyNet& net, std::vector<float> h) {
  for (size_t k = 0; k < net.layers.size(); ++k) {
    h = net.layers[k].forward(h);
    // The last layer's output is the logits, so it gets no activation: with two layers, only k = 0
    // is followed by one.
    if (k + 1 < net.layers.size()) h = activated(net.hidden_activation, h);
  }
  return h;
}

}  // namespace

TEST(active_inputs_sum_the_listed_columns_in_each_bias_order) {
  const std::vector<size_t> active = {4, 0, 8, 4};  // a repeated position counts twice
  for (InputKind kind : {InputKind::Active, InputKind::ActiveBiasFirst}) {
    for (Activation activation : {Activation::Tanh, Activation::Relu}) {
      PolicyNet net = small_net(5, kind, activation, activation);
      std::vector<float> h(16);
      for (size_t r = 0; r < 16; ++r) {
        // Float addition is not associative, so starting from the bias and adding it last can
        // differ in the lowest bits. The reference follows the order of each kind, and the columns
        // are added in the order listed, or the bitwise comparison could fail.
        float sum = kind == InputKind::ActiveBiasFirst ? net.input_layer.bias(r) : 0.0f;
        for (size_t p : active) sum += net.input_layer.weight(r, p);
        h[r] = kind == InputKind::ActiveBiasFirst ? sum : sum + net.input_layer.bias(r);
      }
      EXPECT(bitwise_equal(net.forward_active(active), reference_rest(net, activated(activation, h))));
      // No active position: the rest of the net on the activated bias.
      for (size_t r = 0; r < 16; ++r) h[r] = net.input_layer.bias(r);
      EXPECT(bitwise_equal(net.forward_active({}), reference_rest(net, activated(activation, h))));
    }
  }
}

TEST(dense_input_is_the_plain_layer_chain) {
  PolicyNet net = small_net(6, InputKind::Dense, Activation::Tanh, Activation::Tanh);
  std::vector<float> x = {1, 0, 0, 1, 1, 0, 0, 0, 1};
  NetWorkspace workspace;
  auto logits = net.forward_dense(x, workspace);
  EXPECT(bitwise_equal(logits, reference_rest(net, activated(Activation::Tanh, net.input_layer.forward(x)))));
  // Eight floats are one short of the nine inputs the first layer takes.
  EXPECT_PRECONDITION(net.forward_dense(std::vector<float>(8), workspace));
  EXPECT_PRECONDITION(net.forward_active(std::vector<size_t>{1}, workspace));  // wrong kind of input
}

TEST(first_layer_errors_are_preconditions) {
  PolicyNet net = small_net(7, InputKind::Active, Activation::Tanh, Activation::Tanh);
  NetWorkspace workspace;
  // The first layer has nine columns, so 8 is the last valid position and 9 is just past the end.
  std::vector<size_t> outside = {9};
  EXPECT_PRECONDITION(net.forward_active(outside, workspace));
  PolicyNet headless = net;
  // With no layer left to give logits, evaluation must be refused even though an empty active list
  // is itself valid input.
  headless.layers.clear();
  EXPECT_PRECONDITION(headless.forward_active({}, workspace));
}

TEST(cell_table_convolves_each_cell_code) {
  // Weights W[c·4 + k] = c + k/8 and bias b[c] = −c make every entry distinct.
  std::vector<float> w(64), b(16);
  for (size_t c = 0; c < 16; ++c) {
    b[c] = -float(c);
    // For example, channel 2 has the weights 2, 2.125, 2.25 and 2.375. Multiples of 1/8 this small
    // are exact in a float, so the sums below carry no rounding.
    for (size_t k = 0; k < 4; ++k) w[c * 4 + k] = float(c) + float(k) / 8.0f;
  }
  std::vector<F32Tensor> tensors = {{"0.weight", {16, 4, 1, 1}, w}, {"0.bias", {16}, b}};
  Rng rng(8);
  const size_t cells = 4;  // two qubits
  // The first dense layer reads 16 channels × 4 cells = 64 values, and the sizes then chain 64 → 6
  // → 5 → 3. The names must be those listed in `kCliffordNet`.
  const std::pair<const char*, std::pair<size_t, size_t>> dense[] = {{"3", {6, 64}}, {"5", {5, 6}}, {"7", {3, 5}}};
  for (const auto& [name, shape] : dense) {
    tensors.push_back({std::string(name) + ".weight", {shape.first, shape.second},
                       random_values(rng, shape.first * shape.second)});
    tensors.push_back({std::string(name) + ".bias", {shape.first}, random_values(rng, shape.first)});
  }
  std::vector<uint8_t> blob = write_safetensors(tensors);
  auto net = load_policy_net(kCliffordNet, Blob(blob), cells);
  EXPECT(net.ok());
  if (!net) return;
  EXPECT_EQ(net->input_width(), cells);
  EXPECT_EQ(net->output_width(), 3u);

  const std::vector<uint8_t> codes = {9, 0, 15, 1};
  std::vector<float> x(16 * cells);
  for (size_t c = 0; c < 16; ++c) {
    const float four = ((w[c * 4] + w[c * 4 + 1]) + w[c * 4 + 2]) + w[c * 4 + 3];
    // With every bit clear, each weight counts −½. Setting a bit moves its input from −½ to +½,
    // which adds that weight once in full. For channel 2, `four` is 8.75 and the base is −2 −
    // 4.375 = −6.375; code 9 adds 2 + 2.375 and gives −2.
    const float base = b[c] + -0.5f * four;
    // Values are laid out channel by channel, with cell i of channel c at c · cells + i, the order
    // in which the first dense layer reads them.
    x[c * cells + 0] = base + (w[c * 4] + w[c * 4 + 3]);  // code 9: bits 0 and 3
    x[c * cells + 1] = base;                              // code 0 adds nothing
    x[c * cells + 2] = base + four;
    x[c * cells + 3] = base + w[c * 4];
  }
  NetWorkspace workspace;
  auto logits = net->forward_cells(codes, workspace);
  EXPECT(bitwise_equal(logits, reference_rest(*net, activated(Activation::Relu, x))));
  // A cell code has four bits, so 16 is the first invalid one; the next check passes three codes
  // for four cells.
  EXPECT_PRECONDITION(net->forward_cells(std::vector<uint8_t>{16, 0, 0, 0}, workspace));
  EXPECT_PRECONDITION(net->forward_cells(std::vector<uint8_t>{0, 0, 0}, workspace));
}

TEST(perm_model_bias_fold_matches_the_dense_half_offset_input) {
  const std::string path = "/models/permutation-ai-models/permutation_sb3_8qL_v1.safetensors";
  auto net = load_perm_model(path);
  EXPECT(net.ok());
  if (!net) return;
  TensorMap tensors = *read_safetensors(*find_by_path(ModelFamily::Permutation, path));
  std::vector<float> w0 = tensors["0.weight"].to_floats(), b0 = tensors["0.bias"].to_floats();
  const size_t hidden = 512, inputs = 64;
  std::vector<size_t> active = {3, 8, 21, 26, 36, 47, 49, 58};  // one position per row of the 8×8 view
  // This is the input before folding: +½ at active positions, −½ elsewhere. Its product equals the
  // sum of the active columns minus half of each row's total. With weights 0.2 and 0.6 and only
  // the first active, 0.1 − 0.3 and 0.2 − 0.4 both give −0.2.
  std::vector<float> x(inputs, -0.5f);
  for (size_t p : active) x[p] = 0.5f;
  std::vector<float> h(hidden);
  for (size_t r = 0; r < hidden; ++r) {
    // Summing in double over all 64 inputs rounds differently from adding eight columns to a
    // folded bias, hence the 1e-4 tolerance below instead of bitwise equality.
    double sum = b0[r];
    for (size_t c = 0; c < inputs; ++c) sum += double(w0[r * inputs + c]) * x[c];
    h[r] = std::tanh(float(sum));
  }
  std::vector<float> dense = reference_rest(*net, h);
  std::vector<float> sparse = net->forward_active(active);
  EXPECT_EQ(sparse.size(), 8u);
  for (size_t k = 0; k < dense.size(); ++k) EXPECT(std::fabs(dense[k] - sparse[k]) < 1e-4f);
}

TEST(cell_networks_in_lanes_give_each_tableau_its_lone_logits) {
  Rng rng(12);
  // The second number is the cell count, n² for n qubits: 9 for three qubits and 81 for nine.
  const std::pair<const char*, size_t> files[] = {{"/models/clifford-ai-models/mc_ft_3qL_v2.safetensors", 9},
                                                  {"/models/clifford-ai-models/vec_9qL_v4.safetensors", 81}};
  for (auto [path, cells] : files) {
    auto net = load_policy_net(kCliffordNet, path, cells);
    EXPECT(net.ok());
    if (!net) continue;
    for (size_t lanes : {1, 2, 3, 5, 8}) {
      std::vector<uint8_t> codes(lanes * cells);
      for (uint8_t& v : codes) v = static_cast<uint8_t>(rng.uniform_index(16));
      // The lane logits are views into `together`, so the single evaluations need a workspace of
      // their own; sharing one would overwrite the results still being compared.
      NetWorkspace together, alone;
      const LaneLogits logits = net->forward_cells_lanes(codes, lanes, together);
      for (size_t l = 0; l < lanes; ++l) {
        auto expected = net->forward_cells(std::span<const uint8_t>(codes).subspan(l * cells, cells), alone);
        EXPECT(bitwise_equal(logits.lane(l), expected));
      }
    }
    NetWorkspace workspace;
    // One code short of two full lanes, for example 17 codes where 18 are needed.
    EXPECT_PRECONDITION(net->forward_cells_lanes(std::vector<uint8_t>(2 * cells - 1), 2, workspace));
  }
}

TEST(dense_networks_in_lanes_give_each_matrix_its_lone_logits) {
  Rng rng(13);
  for (size_t id : {0, 13, 28}) {
    auto net = load_policy_net(kLinearFunctionNet, blob_by_index(id));
    EXPECT(net.ok());
    if (!net) continue;
    const size_t in = net->input_width();
    for (size_t lanes : {1, 2, 5, 8}) {
      std::vector<float> x(lanes * in);
      for (float& v : x) v = rng.uniform_index(2) ? 1.0f : 0.0f;
      NetWorkspace together, alone;
      // A stride equal to the input width means the lanes lie back to back in `x`.
      const LaneLogits logits = net->forward_dense_lanes(x.data(), in, lanes, together);
      for (size_t l = 0; l < lanes; ++l) {
        auto expected = net->forward_dense(std::span<const float>(x).subspan(l * in, in), alone);
        EXPECT(bitwise_equal(logits.lane(l), expected));
      }
    }
  }
}

TEST(every_family_loads_its_embedded_files_and_no_other) {
  // The path is a real one, loaded through the Pauli family just below, so the failure shows that
  // lookup is limited to the requested family.
  EXPECT_EQ(load_perm_model("/models/pauli-ai-models/pauli_network_4q_L_4.safetensors").error().message,
            std::string("Model not found: /models/pauli-ai-models/pauli_network_4q_L_4.safetensors"));
  auto pauli = load_policy_net(kPauliNet, "/models/pauli-ai-models/pauli_network_4q_L_4.safetensors");
  EXPECT(pauli.ok() && pauli->input_width() == 112 && pauli->output_width() == 19);
  if (pauli) {  // no fold: the stored bias is the first layer's bias
    TensorMap tensors = *read_safetensors(
        *find_by_path(ModelFamily::Pauli, "/models/pauli-ai-models/pauli_network_4q_L_4.safetensors"));
    // The span is cut to `out()` floats so that it covers just the values the file stores.
    EXPECT(bitwise_equal(tensors["0.bias"].to_floats(),
                         std::span<const float>(pauli->input_layer.padded_bias(), pauli->input_layer.out())));
  }
  auto clifford = load_policy_net(kCliffordNet, "/models/clifford-ai-models/mc_ft_3qL_v2.safetensors", 9);
  EXPECT(clifford.ok() && clifford->input_width() == 9 && clifford->output_width() == 11);
  auto linear = load_policy_net(kLinearFunctionNet, blob_by_index(28));
  EXPECT(linear.ok() && linear->input_width() == 81 && linear->output_width() == 17);
  TensorMap tensors = *read_safetensors(
      *find_by_path(ModelFamily::Permutation, "/models/permutation-ai-models/permutation_sb3_8qL_v1.safetensors"));
  // The permutation networks name their layers "0", "2" and "4", so asking for "1" exercises the
  // missing-tensor error, which names the full key.
  EXPECT_EQ(get_tensors(tensors, "1").error().message, std::string("Weights 1.weight not found"));
}
