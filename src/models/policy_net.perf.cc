// Where the time of one policy step goes. Goal for a permutation step: the
// sparse first layer costs a few hundred nanoseconds, the dense 256×512 product
// stays near one multiply-add per vector lane and cycle, and the 768 tanh values
// of a step (tanhf's results to the bit) cost a fraction of the C library's
// scalar calls. For a Clifford step, the product after the cell layer's ReLU
// reads only its non-zero inputs.

#include <cmath>

#include "common/rng.h"
#include "testing/random_values.h"
#include "models/policy_net.h"
#include "testing/perf.h"

using namespace velkor;
using velkor::testing::random_values;

namespace {

void step_breakdown(const char* label, size_t qubits, size_t actions) {
  Rng rng(1);
  const size_t inputs = qubits * qubits;
  PermNet net;
  net.input_layer = LinearLayer(512, inputs, random_values(rng, 512 * inputs), random_values(rng, 512));
  net.layers.emplace_back(256, 512, random_values(rng, 256 * 512), random_values(rng, 256));
  net.layers.emplace_back(actions, 256, random_values(rng, actions * 256), random_values(rng, actions));
  std::vector<size_t> active(qubits);
  for (size_t l = 0; l < qubits; ++l) active[l] = l * qubits + (l * 5 + 3) % qubits;
  NetWorkspace workspace;
  std::vector<float> h = random_values(rng, 512), y(256);

  std::printf(" %s\n", label);
  perf::measure("whole policy evaluation", "the step's cost", [&] { perf::keep(net.forward_active(active, workspace)); });
  perf::measure("dense 256x512 product", "~16k cycles at 8 lanes", [&] { net.layers[0].forward_into(h, y.data()); perf::keep(y); });
  // Pre-activations as the step meets them: the hidden layer's own values.
  std::vector<float> pre(768), out(768);
  net.forward_active(active, workspace);
  for (size_t i = 0; i < 768; ++i) pre[i] = 4.0f * (2.0f * rng.uniform_float() - 1.0f);
  // The C library's calls, then each vector level on the same values.
  perf::measure("768 tanh, C library tanhf", "the reference", [&] {
    for (size_t i = 0; i < 768; ++i) out[i] = std::tanh(pre[i]);
    perf::keep(out);
  });
  const std::pair<SimdLevel, const char*> levels[] = {{SimdLevel::Avx2, "768 tanh, AVX2 lanes"},
                                                      {SimdLevel::Avx512, "768 tanh, AVX-512 lanes"}};
  for (auto [level, name] : levels) {
    if (level > best_simd_level()) continue;
    perf::measure(name, "a fifth of tanhf's time or less", [&] {
      out = pre;
      apply_activation(Activation::Tanh, out, level);
      perf::keep(out);
    });
  }
  perf::measure("sparse first layer (one column per qubit)", "a few hundred ns", [&] {
    sum_columns_into(net.input_layer, active, workspace.a.data());
    perf::keep(workspace.a);
  });
}

/// The first dense layer of the 9-qubit Clifford networks (512 × 1296) on a
/// ReLU's output with about three inputs in four zero, as the cell layer gives.
void relu_input_product() {
  Rng rng(2);
  const size_t in = 16 * 81, out = 512;
  LinearLayer layer(out, in, random_values(rng, out * in), random_values(rng, out));
  std::vector<float> x = random_values(rng, in), y(layer.stride());
  for (float& v : x) v = v > 0.46f ? v : 0.0f;
  std::vector<size_t> nonzero(in);
  std::printf(" 9-qubit Clifford shapes\n");
  perf::measure("dense 512x1296 product", "the reference", [&] { layer.forward_into(x, y.data()); perf::keep(y); });
  perf::measure("the same, non-zero inputs only", "about a quarter of the dense time", [&] {
    layer.forward_nonzero_into(x, y.data(), nonzero.data());
    perf::keep(y);
  });
}

/// Eight observations of the trained 9- and 8-qubit Clifford networks, one at a
/// time against all eight in lanes, on tableaux of random cell codes.
void clifford_lanes(const char* path, size_t cells) {
  auto net = load_policy_net(kCliffordNet, path, cells);
  if (!net) return;
  Rng rng(3);
  constexpr size_t kLanes = 8;
  std::vector<uint8_t> codes(kLanes * cells);
  for (uint8_t& v : codes) v = static_cast<uint8_t>(rng.uniform_index(16));
  NetWorkspace workspace;
  std::printf(" %s\n", path);
  perf::measure("8 observations, one at a time", "the reference", [&] {
    for (size_t l = 0; l < kLanes; ++l) {
      perf::keep(net->forward_cells(std::span<const uint8_t>(codes).subspan(l * cells, cells), workspace));
    }
  });
  perf::measure("8 observations in lanes", "well below the reference", [&] {
    perf::keep(net->forward_cells_lanes(codes, kLanes, workspace));
  });
}

}  // namespace

BENCHMARK(clifford_net_lanes) {
  clifford_lanes("/models/clifford-ai-models/vec_9qL_v4.safetensors", 81);
  clifford_lanes("/models/clifford-ai-models/vec_ft_8qH_v1.safetensors", 64);
  clifford_lanes("/models/clifford-ai-models/mc_ft_7qH_v3.safetensors", 49);
  clifford_lanes("/models/clifford-ai-models/vec_ft_6qL_v1.safetensors", 36);
}

BENCHMARK(perm_net_step) {
  step_breakdown("8-qubit line shapes", 8, 8);
  step_breakdown("33-qubit heavy-hex shapes", 33, 35);
}

BENCHMARK(relu_input_layer) { relu_input_product(); }
