/*
 * Builds one table of the policy files and the tensors each must contain. Rows with a path come
 * from a constant list and gain their tensor shapes while the table is built; the linear-function
 * rows are generated from the qubit counts and action counts of the linear-function models. Both
 * kinds share the helper that spells out three dense layers, and Clifford entries put a
 * convolution in front of it. The finished table is built on first use and then shared, and an
 * entry can derive its own relative file location from its path or index.
 */
#include "models/catalogue.h"

#include <string>

#include "linear_function/models.h"

namespace velkor {
namespace {

/// Layers l0, l1, l2 of a three-layer dense net: weights out×in, biases of length out.
std::vector<ExpectedTensor> dense_three(const std::string& l0, const std::string& l1, const std::string& l2,
                                    uint64_t in, uint64_t h1, uint64_t h2, uint64_t out) {
  // The list follows file order, weight before bias in each layer. For the first permutation row
  // (64, 512, 256, 8) the weights are 512×64, 256×512 and 8×256, so the output width of each layer
  // is the input width of the next.
  return {{l0 + ".weight", {h1, in}}, {l0 + ".bias", {h1}}, {l1 + ".weight", {h2, h1}},
          {l1 + ".bias", {h2}},       {l2 + ".weight", {out, h2}}, {l2 + ".bias", {out}}};
}

// A compile-time row from which a full entry is expanded; the vectors and strings of a catalogue
// entry are only created at run time. The field `in` is the input width of the first dense layer.
// For Clifford that is the flattened output of the convolution, not the network's own input: 144
// is 16 channels of 9 values each.
struct Named {
  ModelFamily family;
  std::string_view path;
  uint64_t in, h1, h2, out;
};

// Row order matters: a row's position among the rows of its family becomes its index, so inserting
// or moving a row renumbers the later ones of that family. Every path must start with "/models/",
// which relative_path cuts off by length.
constexpr Named kNamed[] = {
    {ModelFamily::Permutation, "/models/permutation-ai-models/permutation_sb3_8qL_v1.safetensors", 64, 512, 256, 8},
    {ModelFamily::Permutation, "/models/permutation-ai-models/permutation_sb3_12qO_v1.safetensors", 144, 512, 256, 13},
    {ModelFamily::Permutation, "/models/permutation-ai-models/permutation_sb3_27q_dunmere_v1.safetensors", 729, 512, 256, 29},
    {ModelFamily::Permutation, "/models/permutation-ai-models/permutation_sb3_33q_halvik_v1.safetensors", 1089, 512, 256, 35},
    {ModelFamily::Pauli, "/models/pauli-ai-models/pauli_network_4q_L_4.safetensors", 112, 512, 256, 19},
    {ModelFamily::Pauli, "/models/pauli-ai-models/pauli_network_4q_T_1.safetensors", 112, 512, 256, 19},
    {ModelFamily::Pauli, "/models/pauli-ai-models/pauli_network_5q_L_4.safetensors", 160, 512, 256, 24},
    {ModelFamily::Pauli, "/models/pauli-ai-models/pauli_network_5q_T_4.safetensors", 160, 512, 256, 24},
    {ModelFamily::Pauli, "/models/pauli-ai-models/pauli_network_6q_L_3_ft.safetensors", 216, 512, 256, 29},
    {ModelFamily::Pauli, "/models/pauli-ai-models/pauli_network_6q_T_1_ft.safetensors", 216, 512, 256, 29},
    {ModelFamily::Pauli, "/models/pauli-ai-models/pauli_network_6q_Y_1_ft.safetensors", 216, 512, 256, 29},
    {ModelFamily::Clifford, "/models/clifford-ai-models/mc_ft_3qL_v2.safetensors", 144, 512, 256, 11},
    {ModelFamily::Clifford, "/models/clifford-ai-models/mc_ft_5qL_v1.safetensors", 400, 1024, 512, 19},
    {ModelFamily::Clifford, "/models/clifford-ai-models/mc_ft_5qT_v1.safetensors", 400, 1024, 512, 19},
    {ModelFamily::Clifford, "/models/clifford-ai-models/mc_ft_7qH_v3.safetensors", 784, 1024, 512, 27},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_4qL_v1.safetensors", 256, 512, 256, 15},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_4qT_v1.safetensors", 256, 512, 256, 15},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_8qL_v9_r1.safetensors", 1024, 512, 256, 31},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_9qH3_v2.safetensors", 1296, 512, 256, 35},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_9qL_v4.safetensors", 1296, 512, 256, 35},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_9qT_v2.safetensors", 1296, 512, 256, 35},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_6qL_v1.safetensors", 576, 512, 256, 23},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_6qT_v1.safetensors", 576, 512, 256, 23},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_6qY_v1.safetensors", 576, 512, 256, 23},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_7qL_v1.safetensors", 784, 512, 256, 27},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_7qT2_v1.safetensors", 784, 512, 256, 27},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_7qT_v1.safetensors", 784, 512, 256, 27},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_7qY_v1.safetensors", 784, 512, 256, 27},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_8qH_v1.safetensors", 1024, 512, 256, 31},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_8qT2_v1.safetensors", 1024, 512, 256, 31},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_8qT_v1.safetensors", 1024, 512, 256, 31},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_8qY2_v1.safetensors", 1024, 512, 256, 31},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_8qY_v1.safetensors", 1024, 512, 256, 31},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_9qH2_v1.safetensors", 1296, 512, 256, 35},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_9qH4_v1.safetensors", 1296, 512, 256, 35},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_9qH_v1.safetensors", 1296, 512, 256, 35},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_9qY2_v1.safetensors", 1296, 512, 256, 35},
    {ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_9qY_v1.safetensors", 1296, 512, 256, 35},
};

std::vector<CatalogueEntry> build_catalogue() {
  std::vector<CatalogueEntry> entries;
  // One counter per family, subscripted by the enum's value, so a new family needs a larger array.
  // Linear-function entries take their index from the loop further down instead.
  size_t family_index[4] = {0, 0, 0, 0};
  for (const Named& named : kNamed) {
    // The counter is read before it is raised: the fifth row is the first Pauli one and gets index
    // 0, although four entries precede it.
    CatalogueEntry entry{named.family, family_index[static_cast<int>(named.family)]++, named.path, {}};
    if (named.family == ModelFamily::Clifford) {
      // A 1×1 convolution over the four tableau blocks precedes the dense layers.
      entry.tensors = {{"0.weight", {16, 4, 1, 1}}, {"0.bias", {16}}};
      // Moving out of the elements is fine because the returned vector is a temporary that lives
      // until the loop ends and is used by nothing else.
      for (ExpectedTensor& t : dense_three("3", "5", "7", named.in, named.h1, named.h2, named.out)) {
        entry.tensors.push_back(std::move(t));
      }
    } else {
      entry.tensors = dense_three("0", "2", "4", named.in, named.h1, named.h2, named.out);
    }
    entries.push_back(std::move(entry));
  }
  // The input is the n×n matrix; the outputs are the gate actions and no gate.
  for (size_t i = 0; i < kLinearFunctionModels; ++i) {
    // The wide type keeps the n·n product in the same 64-bit type as the tensor shapes.
    const uint64_t n = LINEAR_MODEL_QUBITS[i];
    entries.push_back({ModelFamily::LinearFunction, i, {}, dense_three("0", "2", "4", n * n, 512, 256,
                                                                        linear_actions(i) + 1)});
  }
  return entries;
}

}  // namespace

std::string_view family_name(ModelFamily family) {
  switch (family) {
    case ModelFamily::Permutation: return "permutation";
    case ModelFamily::Pauli: return "pauli";
    case ModelFamily::Clifford: return "clifford";
    case ModelFamily::LinearFunction: return "linear_function";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new family lacks a name.
  return "unknown";
}

std::string CatalogueEntry::relative_path() const {
  if (family == ModelFamily::LinearFunction) {
    return "linear-function-ai-models/linear_function_" + std::to_string(index) + ".safetensors";
  }
  static constexpr std::string_view kPrefix = "/models/";
  // The leading slash goes with the prefix, so the result can be appended to a folder:
  // "/models/pauli-ai-models/x" becomes "pauli-ai-models/x".
  return std::string(path.substr(kPrefix.size()));
}

const std::vector<CatalogueEntry>& model_catalogue() {
  // Initialised once, even when several threads make the first call. Callers may keep the
  // reference, and the paths inside view string literals, which last as long as the program.
  static const std::vector<CatalogueEntry> catalogue = build_catalogue();
  return catalogue;
}

}  // namespace velkor
