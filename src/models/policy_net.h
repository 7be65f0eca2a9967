#pragma once
/// The policy networks of every synthesis family: a first layer that reads the
/// family's observation, then dense layers. A family supplies only what differs
/// (`NetFamily`): where its files live, the layer names, the activations and
/// how the observation enters the first layer.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "models/aligned.h"
#include "models/catalogue.h"
#include "models/linear_layer.h"
#include "models/model_store.h"

namespace velkor {

/// How an observation enters the first layer.
enum class InputKind : uint8_t {
  /// A 0/1 input given by its active positions: the first layer's columns at
  /// those positions are summed in the order listed, then the bias is added.
  Active,
  /// As `Active`, but the sum starts from the bias.
  ActiveBiasFirst,
  /// A dense float vector through the first layer's full product.
  Dense,
  /// Tableau cells, each a 4-bit code: a 1×1 convolution to 16 channels per
  /// cell, evaluated through a 16-code table (`CellTable`).
  Cells,
};

/// What distinguishes one family's networks from another's.
struct NetFamily {
  ModelFamily family;
  InputKind input;
  /// Tensor name prefixes: the first layer, then the dense layers in order.
  std::string_view first_layer;
  std::array<std::string_view, 3> dense_layers;
  size_t dense_count;
  Activation first_activation;   // after the first layer
  Activation hidden_activation;  // after every dense layer but the last
  /// Fold a constant −½ input offset into the first bias, so active positions
  /// act as +½ and all others as −½.
  bool fold_half;
};

/// Permutations: active one-hot positions entering as ±½, tanh.
inline constexpr NetFamily kPermutationNet{ModelFamily::Permutation, InputKind::Active, "0", {"2", "4"}, 2,
                                           Activation::Tanh, Activation::Tanh, true};
/// Pauli networks: active positions entering as 0/1, the sum from the bias, ReLU.
inline constexpr NetFamily kPauliNet{ModelFamily::Pauli, InputKind::ActiveBiasFirst, "0", {"2", "4"}, 2,
                                     Activation::Relu, Activation::Relu, false};
/// Linear functions: the dense 0/1 matrix, tanh.
inline constexpr NetFamily kLinearFunctionNet{ModelFamily::LinearFunction, InputKind::Dense, "0", {"2", "4"}, 2,
                                              Activation::Tanh, Activation::Tanh, false};
/// Cliffords: the cell convolution with ReLU, then tanh between dense layers.
inline constexpr NetFamily kCliffordNet{ModelFamily::Clifford, InputKind::Cells, "0", {"3", "5", "7"}, 3,
                                        Activation::Relu, Activation::Tanh, false};

/// The first layer of a Clifford network: a 1×1 convolution from the four bits
/// of a cell code (a set bit entering as +½, a clear one as −½) to 16 channels.
struct CellTable {
  static constexpr size_t kChannels = 16;
  static constexpr size_t kCodes = 16;
  /// Entry v·16 + c: what a cell of code v adds to channel c.
  std::array<float, kCodes * kChannels> table{};
  /// Entry c·cells + i: channel c of cell i before any contribution.
  std::vector<float> base;
  size_t cells = 0;  // n², the stride between channel planes
};

/// Scratch vectors of one evaluation, reused across steps so the hot loop
/// allocates nothing.
struct NetWorkspace {
  AlignedFloats a, b;
  std::vector<size_t> nonzero;  // the non-zero inputs of a layer after a ReLU
};

/// The logits of several observations evaluated together: lane l's `width`
/// values start at `data + l * stride`.
struct LaneLogits {
  const float* data;
  size_t stride;
  size_t width;
  std::span<const float> lane(size_t l) const { return {data + l * stride, width}; }
};

/// A policy network: the first layer (a `LinearLayer`, or the `CellTable` for
/// `InputKind::Cells`) followed by `layers`, the last of which gives the logits.
struct PolicyNet {
  InputKind input = InputKind::Active;
  Activation first_activation = Activation::Tanh;
  Activation hidden_activation = Activation::Tanh;
  LinearLayer input_layer;
  CellTable cells;
  std::vector<LinearLayer> layers;

  /// Number of input positions (active kinds), input floats (dense) or cells.
  size_t input_width() const;
  size_t output_width() const { return layers.empty() ? 0 : layers.back().out(); }

  /// Logits for the 0/1 input holding 1 at the `active` positions (a position
  /// listed twice counts twice). Returns a view into `workspace`.
  std::span<const float> forward_active(std::span<const size_t> active, NetWorkspace& workspace) const;
  /// Logits for a dense input of `input_width()` floats.
  std::span<const float> forward_dense(std::span<const float> x, NetWorkspace& workspace) const;
  /// Logits for `input_width()` cell codes, each below 16.
  std::span<const float> forward_cells(std::span<const uint8_t> codes, NetWorkspace& workspace) const;

  /// `forward_cells` for `lanes` observations at once, lane l's codes at
  /// codes[l · input_width() …]; each lane's logits are bit for bit those of
  /// `forward_cells` alone, while each weight is read about once per call
  /// instead of once per lane (at most 64 lanes). Returns views into `workspace`.
  LaneLogits forward_cells_lanes(std::span<const uint8_t> codes, size_t lanes, NetWorkspace& workspace) const;

  /// `forward_dense` for `lanes` inputs at once, lane l's `input_width()`
  /// floats at x + l · x_stride; each lane's logits bit for bit those of
  /// `forward_dense` alone (at most 64 lanes). Returns views into `workspace`.
  LaneLogits forward_dense_lanes(const float* x, size_t x_stride, size_t lanes, NetWorkspace& workspace) const;

  /// Allocating convenience form of `forward_active`.
  std::vector<float> forward_active(std::span<const size_t> active) const;

 private:
  /// Runs `layers` on `lanes` activated first-layer outputs of `width` floats,
  /// lane l's at h + l·stride in `workspace`. A ReLU leaves most of its outputs at
  /// zero, so the product after it reads only the others.
  LaneLogits forward_rest_lanes(float* h, size_t width, size_t lanes, size_t stride, NetWorkspace& workspace) const;
  /// The cell layer with its activation for one observation, into `h`.
  void cell_layer_into(std::span<const uint8_t> codes, float* h) const;
  /// Widest vector any layer reads or writes, padded.
  size_t widest() const;
  /// Makes both workspace vectors wide enough for every layer, `lanes` times.
  void reserve(NetWorkspace& workspace, size_t lanes = 1) const;
};

/// The permutation and Pauli families' name for their networks.
using PermNet = PolicyNet;

/// Builds a network of `family` from a safetensors blob. `cells` is the number
/// of tableau cells (n²) for `InputKind::Cells` and unused otherwise.
Result<PolicyNet> load_policy_net(const NetFamily& family, Blob blob, size_t cells = 0);

/// Finds `path` in the family's part of the store and builds its network;
/// fails with the store's "Model not found: " + path.
Result<PolicyNet> load_policy_net(const NetFamily& family, std::string_view path, size_t cells = 0);

/// A permutation policy from the embedded store.
Result<PermNet> load_perm_model(std::string_view path);

}  // namespace velkor
