/*
 * Loads a policy of three layers and evaluates it on a sparse 0/1 input. Loading folds a constant
 * input offset into the first bias, so evaluation only has to sum the active columns. The two
 * workspace vectors then take turns as source and target of the dense layers. The returned view
 * points into one of them and holds only until the workspace is used again or destroyed.
 */
#include "models/perm_net.h"

#include <algorithm>

#include "common/precondition.h"
#include "models/model_store.h"
#include "models/safetensors.h"

namespace velkor {

std::span<const float> PermNet::forward_active(std::span<const size_t> active, Activation activation,
                                               PermNetWorkspace& workspace) const {
  require(!layers.empty(), "policy network without output layer");
  const size_t hidden = input_layer.out();
  size_t widest = input_layer.stride();
  // Layers write whole row groups, so the vectors are sized by stride: 13 rows need 16 floats.
  for (const LinearLayer& layer : layers) widest = std::max(widest, layer.stride());
  if (workspace.a.size() < widest) workspace.a.resize(widest);
  if (workspace.b.size() < widest) workspace.b.resize(widest);

  float* h = workspace.a.data();
  sum_columns_into(input_layer, active, h);
  apply_activation(activation, {h, hidden});

  size_t width = hidden;
  float* next = workspace.b.data();
  for (size_t k = 0; k < layers.size(); ++k) {
    layers[k].forward_into({h, width}, next);
    width = layers[k].out();
    // The fresh output becomes the next input, and the old input may now be overwritten.
    std::swap(h, next);
    if (k + 1 < layers.size()) apply_activation(activation, {h, width});
  }
  return {h, width};
}

std::vector<float> PermNet::forward_active(std::span<const size_t> active, Activation activation) const {
  PermNetWorkspace workspace;
  // The logits view points into the local workspace, so it is copied out before returning.
  auto logits = forward_active(active, activation, workspace);
  return {logits.begin(), logits.end()};
}

Result<PermNet> load_perm_model(std::string_view path) {
  auto blob = find_by_path(ModelFamily::Permutation, path);
  if (!blob) return blob.error();
  auto tensors = read_safetensors(*blob);
  if (!tensors) return tensors.error();

  auto first = get_tensors(*tensors, "0");
  if (!first) return first.error();
  auto input_layer = from_tensor(first->first, first->second);
  if (!input_layer) return input_layer.error();

  // Fold the −½ offset: b'[r] = b[r] − ½·Σ_c W[r][c], the row sum taken in
  // increasing column order in float32. The weights are not copied again.
  PermNet net;
  net.input_layer = std::move(input_layer.value());
  const LinearLayer& w = net.input_layer;
  require(w.bias_size() == w.out(), "input layer bias length differs from its row count");
  std::vector<float> folded(w.out());
  for (size_t r = 0; r < w.out(); ++r) {
    float sum = 0.0f;
    for (size_t c = 0; c < w.in(); ++c) sum += w.weight(r, c);
    // With bias 1 and weights 2 and 4 this gives 1 − 3 = −2. Activating the first input yields 0,
    // the same as 1 + ½·2 − ½·4.
    folded[r] = w.bias(r) - 0.5f * sum;
  }
  net.input_layer.set_bias(std::move(folded));

  for (const char* name : {"2", "4"}) {
    auto pair = get_tensors(*tensors, name);
    if (!pair) return pair.error();
    auto layer = from_tensor(pair->first, pair->second);
    if (!layer) return layer.error();
    net.layers.push_back(std::move(layer.value()));
  }
  return net;
}

}  // namespace velkor
