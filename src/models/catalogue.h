#pragma once
/// The catalogue of the embedded policy files: which family each belongs to,
/// the path or index it is found by, and the tensors it must hold. The store,
/// the build-time embedding tool and the tests all read this one table.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

/// The four families of embedded models; a lookup never crosses families.
enum class ModelFamily : uint8_t { Permutation, Pauli, Clifford, LinearFunction };

/// Name of a family as used in messages and tool arguments.
std::string_view family_name(ModelFamily family);

/// One tensor a catalogue file must contain.
struct ExpectedTensor {
  std::string name;
  std::vector<uint64_t> shape;
};

/// One embedded file: its family, its path (empty for `LinearFunction`, which
/// is addressed by `index`), and the tensors it holds, in file order.
struct CatalogueEntry {
  ModelFamily family;
  size_t index;             // position within its family
  std::string_view path;    // "/models/<family dir>/<name>.safetensors"
  std::vector<ExpectedTensor> tensors;

  /// File location relative to the repository's `models/` folder, e.g.
  /// "permutation-ai-models/permutation_sb3_8qL_v1.safetensors"; linear-function
  /// files are "linear-function-ai-models/linear_function_<index>.safetensors".
  std::string relative_path() const;
};

/// Number of `LinearFunction` files, addressed by index 0 .. 28: one per model
/// of the linear-function catalogue (linear_function/models.h).
inline constexpr size_t kLinearFunctionModels = 29;

/// All 67 entries: the named families in catalogue order, then the linear-function files.
const std::vector<CatalogueEntry>& model_catalogue();

}  // namespace velkor
