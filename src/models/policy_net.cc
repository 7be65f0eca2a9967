/*
 * Builds policy networks from safetensors blobs and evaluates them for one or several inputs
 * (lanes) at once. Loading turns the first tensor pair into either a cell lookup table or a dense
 * layer, then appends the family's dense layers in order. An evaluation checks the input kind,
 * sizes the workspace, runs the first layer and its activation into buffer `a`, and hands over to
 * `forward_rest_lanes`, which alternates between `a` and `b`. The returned logits are a view into
 * one of those buffers, so they last only until the workspace is next used or resized.
 */
#include "models/policy_net.h"

#include <algorithm>
#include <string>

#include "common/precondition.h"
#include "models/layer_lanes.h"
#include "models/safetensors.h"

namespace velkor {

size_t PolicyNet::input_width() const { return input == InputKind::Cells ? cells.cells : input_layer.in(); }

// The common distance between lanes in floats. It takes padded strides, not `out()`, because
// layers write their padding rows too; with a smaller distance the padding of one lane would land
// in the next.
size_t PolicyNet::widest() const {
  size_t widest = input == InputKind::Cells ? padded_rows(cells.base.size()) : input_layer.stride();
  for (const LinearLayer& layer : layers) widest = std::max(widest, layer.stride());
  return widest;
}

// Buffers only grow, so a workspace can serve networks and lane counts of different sizes. A
// resize may move the storage, so callers take `data()` pointers only after this call.
void PolicyNet::reserve(NetWorkspace& workspace, size_t lanes) const {
  const size_t floats = widest() * lanes;
  if (workspace.a.size() < floats) workspace.a.resize(floats);
  if (workspace.b.size() < floats) workspace.b.resize(floats);
  // Index scratch is needed where a layer may skip zero inputs. The first layer does that only for
  // dense input; active positions are already a list and cells use the table.
  size_t inputs = input == InputKind::Dense ? input_layer.in() : 0;
  for (const LinearLayer& layer : layers) inputs = std::max(inputs, layer.in());
  if (workspace.nonzero.size() < inputs * lanes) workspace.nonzero.resize(inputs * lanes);
}

std::span<const float> PolicyNet::forward_active(std::span<const size_t> active, NetWorkspace& workspace) const {
  require(input == InputKind::Active || input == InputKind::ActiveBiasFirst,
          "policy network does not read active positions");
  require(!layers.empty(), "policy network without output layer");
  reserve(workspace);
  float* h = workspace.a.data();
  sum_columns_into(input_layer, active, h, input == InputKind::ActiveBiasFirst ? BiasOrder::First : BiasOrder::Last);
  // Only the `out()` real rows are activated; the padding is not part of the next layer's input.
  apply_activation(first_activation, {h, input_layer.out()});
  return forward_rest_lanes(h, input_layer.out(), 1, widest(), workspace).lane(0);
}

std::span<const float> PolicyNet::forward_dense(std::span<const float> x, NetWorkspace& workspace) const {
  require(input == InputKind::Dense, "policy network does not read a dense input");
  // Checked here because the lane version receives a bare pointer and a stride, and cannot see the
  // length.
  require(x.size() == input_layer.in(), "dense layer input length differs from its column count");
  return forward_dense_lanes(x.data(), x.size(), 1, workspace).lane(0);
}

// `base` already holds the output for code 0 in each cell, so a cell only adds what its set bits
// change.
void PolicyNet::cell_layer_into(std::span<const uint8_t> codes, float* h) const {
  const size_t n2 = cells.cells;
  std::copy(cells.base.begin(), cells.base.end(), h);
  // Each channel of a cell receives exactly one table entry, so the order of
  // cells does not matter; code-0 cells add nothing.
  for (size_t i = 0; i < n2; ++i) {
    const uint8_t v = codes[i];
    require(v < CellTable::kCodes, "tableau cell code above 15");
    if (v == 0) continue;
    const float* row = cells.table.data() + v * CellTable::kChannels;
    // Outputs are grouped by channel, then cell: with 36 cells, channel 2 of cell 5 is h[2 * 36 +
    // 5] = h[77].
    for (size_t c = 0; c < CellTable::kChannels; ++c) h[c * n2 + i] += row[c];
  }
  apply_activation(first_activation, {h, cells.base.size()});
}

std::span<const float> PolicyNet::forward_cells(std::span<const uint8_t> codes, NetWorkspace& workspace) const {
  return forward_cells_lanes(codes, 1, workspace).lane(0);
}

LaneLogits PolicyNet::forward_cells_lanes(std::span<const uint8_t> codes, size_t lanes,
                                          NetWorkspace& workspace) const {
  require(input == InputKind::Cells, "policy network does not read tableau cells");
  require(!layers.empty(), "policy network without output layer");
  require(codes.size() == cells.cells * lanes, "cell count differs from the network's times the lanes");
  reserve(workspace, lanes);
  const size_t stride = widest();
  float* h = workspace.a.data();
  for (size_t l = 0; l < lanes; ++l) cell_layer_into(codes.subspan(l * cells.cells, cells.cells), h + l * stride);
  return forward_rest_lanes(h, cells.base.size(), lanes, stride, workspace);
}

LaneLogits PolicyNet::forward_dense_lanes(const float* x, size_t x_stride, size_t lanes,
                                          NetWorkspace& workspace) const {
  require(input == InputKind::Dense, "policy network does not read a dense input");
  require(!layers.empty(), "policy network without output layer");
  reserve(workspace, lanes);
  const size_t stride = widest();
  float* h = workspace.a.data();
  forward_nonzero_lanes_into(input_layer, {x, x_stride, lanes}, {h, stride, lanes}, workspace.nonzero.data());
  for (size_t l = 0; l < lanes; ++l) apply_activation(first_activation, {h + l * stride, input_layer.out()});
  return forward_rest_lanes(h, input_layer.out(), lanes, stride, workspace);
}

LaneLogits PolicyNet::forward_rest_lanes(float* h, size_t width, size_t lanes, size_t stride,
                                         NetWorkspace& workspace) const {
  require(!layers.empty(), "policy network without output layer");
  // A layer cannot write over the input it is reading, so output goes to whichever buffer `h` does
  // not start in.
  float* next = h == workspace.a.data() ? workspace.b.data() : workspace.a.data();
  for (size_t k = 0; k < layers.size(); ++k) {
    require(width == layers[k].in(), "dense layer input length differs from its column count");
    const ConstLanes x{h, stride, lanes};
    const Lanes y{next, stride, lanes};
    // The test concerns the activation that produced this layer's input, not the one applied to
    // its output: the first layer's for k = 0, the hidden one afterwards. ReLU leaves many exact
    // zeros, which makes skipping columns worthwhile.
    if ((k == 0 ? first_activation : hidden_activation) == Activation::Relu) {
      forward_nonzero_lanes_into(layers[k], x, y, workspace.nonzero.data());
    } else {
      forward_lanes_into(layers[k], x, y);
    }
    width = layers[k].out();
    std::swap(h, next);
    // After the swap `h` is the output just written. The last layer gets no activation, so raw
    // logits are returned.
    if (k + 1 < layers.size()) {
      for (size_t l = 0; l < lanes; ++l) apply_activation(hidden_activation, {h + l * stride, width});
    }
  }
  return {h, stride, width};
}

std::vector<float> PolicyNet::forward_active(std::span<const size_t> active) const {
  NetWorkspace workspace;
  auto logits = forward_active(active, workspace);
  // Copied out because the view points into the local workspace.
  return {logits.begin(), logits.end()};
}

namespace {

/// The −½ fold: b'[r] = b[r] − ½·Σ_c W[r][c], the row sum taken in increasing
/// column order in float32.
void fold_half_offset(LinearLayer& layer) {
  require(layer.bias_size() == layer.out(), "input layer bias length differs from its row count");
  std::vector<float> folded(layer.out());
  for (size_t r = 0; r < layer.out(); ++r) {
    float sum = 0.0f;
    for (size_t c = 0; c < layer.in(); ++c) sum += layer.weight(r, c);
    // With inputs of ±½, W·(x − ½) + b equals W·x + (b − ½·ΣW). For weights 2 and 4 and bias 1 the
    // folded bias is −2; activating the second column gives 2, the same as 1 − 1 + 2.
    folded[r] = layer.bias(r) - 0.5f * sum;
  }
  layer.set_bias(std::move(folded));
}

/// The cell convolution from its [16, 4, 1, 1] weight and [16] bias.
Result<CellTable> cell_table(const Tensor& weight, const Tensor& bias, size_t cells) {
  if (weight.dtype != "F32" || bias.dtype != "F32") return Error{"convolution tensors are not F32"};
  const std::vector<float> w = weight.to_floats();
  const std::vector<float> b = bias.to_floats();
  constexpr size_t kBits = 4;
  if (w.size() != CellTable::kChannels * kBits || b.size() != CellTable::kChannels) {
    return Error{"convolution tensors have " + std::to_string(w.size()) + " weights and " +
                 std::to_string(b.size()) + " biases, expected 64 and 16"};
  }
  CellTable table;
  for (size_t v = 0; v < CellTable::kCodes; ++v) {
    for (size_t c = 0; c < CellTable::kChannels; ++c) {
      float& entry = table.table[v * CellTable::kChannels + c];
      for (size_t k = 0; k < kBits; ++k) {
        // An entry sums the weights of the code's set bits: code 5 (binary 0101) takes weights 0
        // and 2 of the channel.
        if (v >> k & 1) entry += w[c * kBits + k];
      }
    }
  }
  // Every bit clear enters as −½ on each input channel: code 15's entry is the
  // sum of the channel's four weights.
  table.cells = cells;
  table.base.resize(CellTable::kChannels * cells);
  for (size_t c = 0; c < CellTable::kChannels; ++c) {
    // For weights 1, 2, 3, 4 and bias 1 the base is 1 − 5 = −4. Code 5 then adds 1 + 3, giving 0,
    // which matches 1 + ½·(1 − 2 + 3 − 4).
    const float value = b[c] + -0.5f * table.table[(CellTable::kCodes - 1) * CellTable::kChannels + c];
    std::fill_n(table.base.begin() + c * cells, cells, value);
  }
  return table;
}

}  // namespace

// `cells` matters only for families that read cells. Tensor errors are passed on to the caller,
// while the fit between consecutive layers is checked when the network runs.
Result<PolicyNet> load_policy_net(const NetFamily& family, Blob blob, size_t cells) {
  auto tensors = read_safetensors(blob);
  if (!tensors) return tensors.error();

  PolicyNet net;
  net.input = family.input;
  net.first_activation = family.first_activation;
  net.hidden_activation = family.hidden_activation;
  auto first = get_tensors(*tensors, std::string(family.first_layer));
  if (!first) return first.error();
  if (family.input == InputKind::Cells) {
    auto table = cell_table(first->first, first->second, cells);
    if (!table) return table.error();
    net.cells = std::move(table.value());
  } else {
    auto layer = from_tensor(first->first, first->second);
    if (!layer) return layer.error();
    net.input_layer = std::move(layer.value());
    // Must follow the move into `net`, since the fold reads the weights and replaces the bias of
    // the stored layer.
    if (family.fold_half) fold_half_offset(net.input_layer);
  }

  // List order is evaluation order; the last entry produces the logits.
  for (size_t k = 0; k < family.dense_count; ++k) {
    auto pair = get_tensors(*tensors, std::string(family.dense_layers[k]));
    if (!pair) return pair.error();
    auto layer = from_tensor(pair->first, pair->second);
    if (!layer) return layer.error();
    net.layers.push_back(std::move(layer.value()));
  }
  return net;
}

Result<PolicyNet> load_policy_net(const NetFamily& family, std::string_view path, size_t cells) {
  auto blob = find_by_path(family.family, path);
  if (!blob) return blob.error();
  return load_policy_net(family, *blob, cells);
}

Result<PermNet> load_perm_model(std::string_view path) { return load_policy_net(kPermutationNet, path); }

}  // namespace velkor
