#pragma once
/// Reading and writing safetensors files: an 8-byte little-endian header length,
/// a JSON header naming each tensor's dtype, shape and byte range, then the data.
/// Blobs may sit at any byte address, so data is copied byte-wise, never cast.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace velkor {

/// A read-only tensor handle; copies share the element bytes.
struct Tensor {
  std::string dtype;                 // "F32" in every embedded file
  std::vector<uint64_t> shape;
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // row-major, little-endian

  uint64_t element_count() const;
  /// The elements as floats; the dtype must be "F32".
  std::vector<float> to_floats() const;
};

/// The tensors of one file, by name.
using TensorMap = std::map<std::string, Tensor>;

/// Parses a safetensors blob, copying each tensor's bytes once.
Result<TensorMap> read_safetensors(std::span<const uint8_t> blob);

/// The weight and bias of layer `name` ("0", "2", …): keys name+".weight", name+".bias".
Result<std::pair<Tensor, Tensor>> get_tensors(const TensorMap& tensors, const std::string& name);

/// A float32 tensor to be written.
struct F32Tensor {
  std::string name;
  std::vector<uint64_t> shape;
  std::vector<float> values;
};

/// Serialises float32 tensors, in the given order, as a safetensors blob whose
/// header is space-padded to a multiple of 8 bytes.
std::vector<uint8_t> write_safetensors(const std::vector<F32Tensor>& tensors);

}  // namespace velkor
