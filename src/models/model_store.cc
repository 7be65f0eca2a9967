/*
 * Turns a catalogue position into a view of the matching bytes in the module image. Both lookups
 * scan the catalogue from the front and hand the first matching position to `embedded_blob`, so
 * the blob table and the catalogue must list the files in the same order.
 */
#include "models/model_store.h"

#include <string>

#include "common/precondition.h"

namespace velkor {

/// Start and end of one embedded file, laid down by the generated assembly.
struct EmbeddedBlobBounds {
  const uint8_t* begin;
  const uint8_t* end;
};

extern "C" const EmbeddedBlobBounds velkor_embedded_model_blobs[];
extern "C" const uint64_t velkor_embedded_model_count;

Blob embedded_blob(size_t position) {
  // The position must lie inside both tables; the array is declared without a length, so its bound
  // comes from the separate count.
  require(position < velkor_embedded_model_count && position < model_catalogue().size(),
          "embedded model position out of range");
  const EmbeddedBlobBounds& bounds = velkor_embedded_model_blobs[position];
  return Blob(bounds.begin, static_cast<size_t>(bounds.end - bounds.begin));
}

Result<Blob> find_by_path(ModelFamily family, std::string_view path) {
  const auto& catalogue = model_catalogue();
  for (size_t position = 0; position < catalogue.size(); ++position) {
    const CatalogueEntry& entry = catalogue[position];
    // The linear-function family never matches here, so a path lookup in it ends in the error
    // below.
    if (entry.family == family && family != ModelFamily::LinearFunction && entry.path == path) {
      return embedded_blob(position);
    }
  }
  return Error{"Model not found: " + std::string(path)};
}

Blob blob_by_index(size_t index) {
  require(index < kLinearFunctionModels, "linear-function model index above 28");
  const auto& catalogue = model_catalogue();
  for (size_t position = 0; position < catalogue.size(); ++position) {
    if (catalogue[position].family == ModelFamily::LinearFunction && catalogue[position].index == index) {
      return embedded_blob(position);
    }
  }
  // An index in range but absent from the catalogue throws instead of returning an `Error`.
  throw PreconditionViolation("linear-function model missing from the catalogue");
}

}  // namespace velkor
