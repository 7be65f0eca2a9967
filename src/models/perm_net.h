#pragma once
/// The policy network of the permutation and Pauli families: a first layer
/// evaluated only on the active input positions, then dense layers.

#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "models/aligned.h"
#include "models/linear_layer.h"

namespace velkor {

/// Scratch vectors of one evaluation, reused across steps so the hot loop
/// allocates nothing.
struct PermNetWorkspace {
  AlignedFloats a, b;
};

/// `input_layer` (H×I, applied to a sparse 0/1 input) followed by `layers`.
struct PermNet {
  LinearLayer input_layer;
  std::vector<LinearLayer> layers;

  size_t input_width() const { return input_layer.in(); }
  size_t output_width() const { return layers.empty() ? 0 : layers.back().out(); }

  /// Logits for the input holding 1 at the `active` positions (a position listed
  /// twice counts twice). Returns a view into `workspace` of `output_width()` floats.
  std::span<const float> forward_active(std::span<const size_t> active, Activation activation,
                                        PermNetWorkspace& workspace) const;

  /// Allocating convenience form.
  std::vector<float> forward_active(std::span<const size_t> active, Activation activation) const;
};

/// Loads a permutation policy from the embedded store, folding the constant
/// input offset −½ into the first bias so that active positions act as +½ and
/// all others as −½.
Result<PermNet> load_perm_model(std::string_view path);

}  // namespace velkor
