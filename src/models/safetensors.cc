/*
 * Converts between a safetensors blob and named tensors. The reader goes from the length prefix to
 * the JSON header and then to one entry at a time, and each check makes the arithmetic after it
 * valid. The first bad entry ends the whole read with an Error, so a caller never gets a partial
 * map. Malformed input is reported through Result, while misuse by the calling code, such as
 * decoding a tensor of another dtype, goes through require.
 */
#include "models/safetensors.h"

#include <cstring>
#include <string_view>

#include "common/precondition.h"
#include "models/json.h"

namespace velkor {
namespace {

/// Bytes per element of the dtypes the format defines; 0 for an unknown name.
uint64_t dtype_size(const std::string& dtype) {
  // Built once, on the first call. Each listed size is at least 1, which leaves 0 free as the
  // marker that read_safetensors tests for.
  static const std::map<std::string, uint64_t, std::less<>> sizes = {
      {"BOOL", 1}, {"U8", 1},  {"I8", 1},  {"F8_E4M3", 1}, {"F8_E5M2", 1}, {"I16", 2}, {"U16", 2},
      {"F16", 2},  {"BF16", 2}, {"I32", 4}, {"U32", 4},     {"F32", 4},     {"F64", 8}, {"I64", 8}, {"U64", 8}};
  auto it = sizes.find(dtype);
  return it == sizes.end() ? 0 : it->second;
}

// Needs eight readable bytes at p. It starts at the highest byte: for 2C 01 followed by zeros,
// value is 1 after i = 1 and 256 + 44 = 300 after i = 0.
uint64_t read_le64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

/// a * b, or false when it overflows 64 bits.
bool checked_mul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

// An empty shape gives 1, a scalar, and a zero dimension gives 0. The product is not checked here;
// for shapes from read_safetensors it cannot wrap, since the same product times the element size
// was checked there.
uint64_t Tensor::element_count() const {
  uint64_t count = 1;
  for (uint64_t d : shape) count *= d;
  return count;
}

std::vector<float> Tensor::to_floats() const {
  require(dtype == "F32", "tensor is not float32");
  std::vector<float> values(bytes->size() / 4);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint8_t* p = bytes->data() + 4 * i;
    // Shifts give the same bits on a host of either byte order. The casts come before the shifts
    // because a byte promoted to int and shifted by 24 could reach the sign bit. Bytes 00 00 80 3F
    // become 0x3F800000, which is 1.0f.
    uint32_t bits = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    std::memcpy(&values[i], &bits, 4);
  }
  return values;
}

Result<TensorMap> read_safetensors(std::span<const uint8_t> blob) {
  if (blob.size() < 8) return Error{"safetensors blob shorter than its 8-byte header length"};
  uint64_t header_len = read_le64(blob.data());
  // The subtraction cannot wrap after the size check above. Testing 8 + header_len against the
  // size instead could wrap for a huge length and let it through.
  if (header_len > blob.size() - 8) return Error{"safetensors header runs past the end of the blob"};
  std::string_view header(reinterpret_cast<const char*>(blob.data() + 8), header_len);
  auto parsed = json::parse(header);
  if (!parsed) return Error{"invalid safetensors header: " + parsed.error().message};
  const json::Value& root = parsed.value();
  if (root.kind != json::Value::Kind::Object) return Error{"safetensors header is not a JSON object"};

  // The offsets in the header count from this point, not from the start of the blob.
  std::span<const uint8_t> data = blob.subspan(8 + header_len);
  TensorMap tensors;
  for (const auto& [name, info] : root.members) {
    if (name == "__metadata__") continue;
    auto bad = [&](const std::string& what) { return Error{"tensor " + name + ": " + what}; };
    if (info.kind != json::Value::Kind::Object) return bad("entry is not an object");
    const json::Value* dtype = info.find("dtype");
    const json::Value* shape = info.find("shape");
    const json::Value* offsets = info.find("data_offsets");
    if (!dtype || dtype->kind != json::Value::Kind::String) return bad("missing dtype");
    if (!shape || shape->kind != json::Value::Kind::Array) return bad("missing shape");
    if (!offsets || offsets->kind != json::Value::Kind::Array || offsets->items.size() != 2) {
      return bad("missing data_offsets");
    }
    uint64_t element_size = dtype_size(dtype->text);
    if (element_size == 0) return bad("unknown dtype " + dtype->text);
    Tensor tensor;
    tensor.dtype = dtype->text;
    // Starting from the element size makes the overflow check cover bytes, not just elements. F32
    // with shape [2,3] goes 4, 8, 24; an empty shape leaves 4.
    uint64_t expected = element_size;
    for (const json::Value& dim : shape->items) {
      uint64_t d;
      if (!dim.as_u64(d)) return bad("shape is not a list of non-negative integers");
      if (!checked_mul(expected, d, expected)) return bad("shape too large");
      tensor.shape.push_back(d);
    }
    uint64_t begin, end;
    // begin > end must be refused before the unsigned subtraction below. With end then held within
    // the data section, both copy bounds are valid; begin == end is accepted for a tensor with a
    // zero dimension.
    if (!offsets->items[0].as_u64(begin) || !offsets->items[1].as_u64(end) || begin > end) {
      return bad("invalid data_offsets");
    }
    if (end > data.size()) return bad("data range outside the data section");
    if (end - begin != expected) return bad("data range length disagrees with dtype and shape");
    // The copy lets the tensors outlive the blob they were read from.
    tensor.bytes = std::make_shared<const std::vector<uint8_t>>(data.begin() + begin, data.begin() + end);
    tensors.insert_or_assign(name, std::move(tensor));
  }
  return tensors;
}

Result<std::pair<Tensor, Tensor>> get_tensors(const TensorMap& tensors, const std::string& name) {
  // The weight is looked up first, so a layer lacking both tensors is reported by its weight. The
  // returned handles share the map's element bytes.
  std::string weight_key = name + ".weight";
  auto weight = tensors.find(weight_key);
  if (weight == tensors.end()) return Error{"Weights " + weight_key + " not found"};
  std::string bias_key = name + ".bias";
  auto bias = tensors.find(bias_key);
  if (bias == tensors.end()) return Error{"Bias " + bias_key + " not found"};
  return std::pair<Tensor, Tensor>(weight->second, bias->second);
}

std::vector<uint8_t> write_safetensors(const std::vector<F32Tensor>& tensors) {
  std::string header = "{";
  uint64_t offset = 0;
  for (size_t i = 0; i < tensors.size(); ++i) {
    const F32Tensor& t = tensors[i];
    uint64_t count = 1;
    for (uint64_t d : t.shape) count *= d;
    require(count == t.values.size(), "tensor values disagree with its shape");
    if (i > 0) header += ",";
    // The name is inserted unescaped, so it must not contain quotes, backslashes or control
    // characters.
    header += "\"" + t.name + "\":{\"dtype\":\"F32\",\"shape\":[";
    for (size_t k = 0; k < t.shape.size(); ++k) header += (k ? "," : "") + std::to_string(t.shape[k]);
    // Ranges follow one another without gaps: shapes {2,3} and {2} get [0,24] and [24,32].
    header += "],\"data_offsets\":[" + std::to_string(offset) + "," + std::to_string(offset + 4 * count) + "]}";
    offset += 4 * count;
  }
  header += "}";
  while ((8 + header.size()) % 8 != 0) header += ' ';

  // The header must be complete by now, because its length fixes where the data starts. offset has
  // grown to the total number of data bytes.
  std::vector<uint8_t> blob(8 + header.size() + offset);
  uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) blob[i] = static_cast<uint8_t>(n >> (8 * i));
  std::memcpy(blob.data() + 8, header.data(), header.size());
  uint8_t* out = blob.data() + 8 + header.size();
  // Must visit the tensors in the same order as the header loop, or the ranges would point at the
  // wrong values.
  for (const F32Tensor& t : tensors) {
    for (float v : t.values) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(bits >> (8 * i));
    }
  }
  return blob;
}

}  // namespace velkor
