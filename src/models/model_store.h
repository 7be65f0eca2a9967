#pragma once
/// The embedded model store: every policy file is part of the module image and
/// is found by family and path, or by index for the linear-function family.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"
#include "models/catalogue.h"

namespace velkor {

/// Bytes of one embedded file, valid for the life of the process.
using Blob = std::span<const uint8_t>;

/// The blob of catalogue entry `position` (the order of `model_catalogue()`).
Blob embedded_blob(size_t position);

/// The blob whose catalogue path equals `path` byte for byte, searching `family` only.
/// Fails with "Model not found: " + path.
Result<Blob> find_by_path(ModelFamily family, std::string_view path);

/// The linear-function blob with this index; the index must be below 29.
Blob blob_by_index(size_t index);

}  // namespace velkor
