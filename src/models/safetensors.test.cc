/*
 * Tests the safetensors reader and writer, then the embedded model files and their lookups.
 * Well-formed blobs come from write_safetensors; broken ones are built by hand around a chosen
 * header, since the writer cannot produce them. The last two tests walk the catalogue to compare
 * each embedded file with its expected tensors, and check how the store resolves paths and
 * indices.
 */
#include "models/safetensors.h"

#include <cstring>

#include "models/catalogue.h"
#include "models/model_store.h"
#include "testing/test.h"

using namespace velkor;

namespace {

// The length prefix matches the header as given, with no padding, and the data bytes are zero. A
// test that needs a wrong length has to overwrite the prefix afterwards.
std::vector<uint8_t> blob_with_header(const std::string& header, size_t data_bytes) {
  std::vector<uint8_t> blob(8 + header.size() + data_bytes, 0);
  uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) blob[i] = static_cast<uint8_t>(n >> (8 * i));
  std::memcpy(blob.data() + 8, header.data(), header.size());
  return blob;
}

}  // namespace

TEST(safetensors_round_trip_at_unaligned_address) {
  std::vector<uint8_t> blob = write_safetensors({{"0.weight", {2, 3}, {1, 2, 3, 4, 5, 6}}, {"0.bias", {2}, {0.5f, -1}}});
  // Two bytes of the length are enough here because this header is far shorter than 65536 bytes.
  EXPECT_EQ((8 + (blob[0] | (blob[1] << 8))) % 8, 0u);  // header padded to a multiple of 8
  // Shift by one byte so every float sits at an odd address.
  std::vector<uint8_t> shifted(blob.size() + 1);
  std::memcpy(shifted.data() + 1, blob.data(), blob.size());
  auto tensors = read_safetensors(std::span<const uint8_t>(shifted).subspan(1));
  EXPECT(tensors.ok());
  if (!tensors) return;
  auto pair = get_tensors(*tensors, "0");
  EXPECT(pair.ok());
  EXPECT_EQ(pair->first.shape, (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(pair->first.to_floats(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(pair->second.to_floats(), (std::vector<float>{0.5f, -1}));
}

TEST(safetensors_malformed_blobs_are_errors) {
  const std::string good_entry = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
  };
  std::vector<uint8_t> short_header = blob_with_header(good_entry, 8);
  // Only the lowest length byte changes, from 54 to 255, while just 62 bytes follow the prefix.
  short_header[0] = 0xff;  // header length beyond the blob
  // The rows aim at different checks. The reversed range has shape [0], so its expected length is
  // 0 and the order of the offsets is what is wrong. In the overflowing shape, 4 * 2^32 still fits
  // but the next factor gives 2^66, which would wrap to 0. The deep nesting must fail without
  // exhausting the stack; even if parsed, its root is an array and not an object.
  std::vector<Case> cases = {
      {"shorter than 8 bytes", {1, 2, 3}},
      {"header past end", short_header},
      {"not json", blob_with_header("{\"a\":", 0)},
      {"not an object", blob_with_header("[1,2]", 0)},
      {"range outside data", blob_with_header(good_entry, 4)},
      {"length disagrees with shape", blob_with_header(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8)},
      {"reversed range", blob_with_header(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8)},
      {"unknown dtype", blob_with_header(R"({"a":{"dtype":"Q7","shape":[2],"data_offsets":[0,8]}})", 8)},
      {"negative dimension", blob_with_header(R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8)},
      {"overflowing shape", blob_with_header(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8]}})", 8)},
      {"deep nesting", blob_with_header(std::string(5000, '[') + std::string(5000, ']'), 0)},
  };
  for (const Case& c : cases) {
    auto result = read_safetensors(c.blob);
    // Records the failure directly so that the message names the row; EXPECT inside the loop would
    // not tell the cases apart.
    if (result.ok()) ::velkor::testing::record_failure(__FILE__, __LINE__, std::string("error for ") + c.what);
  }
  // The control for the table: the same entry with its full eight data bytes is accepted, so the
  // errors above come from what each row changed.
  EXPECT(read_safetensors(blob_with_header(good_entry, 8)).ok());
  EXPECT(read_safetensors(blob_with_header(R"({"__metadata__":{"x":"y"}})", 0)).ok());
}

TEST(get_tensors_reports_missing_weight_before_bias) {
  // Only 2.weight exists, so layer "0" lacks both tensors and layer "2" lacks just its bias, which
  // reaches both messages.
  TensorMap tensors = *read_safetensors(write_safetensors({{"2.weight", {1, 1}, {1}}}));
  EXPECT_EQ(get_tensors(tensors, "0").error().message, std::string("Weights 0.weight not found"));
  EXPECT_EQ(get_tensors(tensors, "2").error().message, std::string("Bias 2.bias not found"));
}

TEST(every_embedded_file_matches_its_catalogue_entry) {
  const auto& catalogue = model_catalogue();
  EXPECT_EQ(catalogue.size(), 67u);
  for (size_t k = 0; k < catalogue.size(); ++k) {
    // Blob k and catalogue entry k must describe the same file, so the two orders have to be kept
    // in step.
    auto tensors = read_safetensors(embedded_blob(k));
    EXPECT(tensors.ok());
    if (!tensors) continue;
    // An equal count, together with finding each expected name below, rules out extra tensors as
    // well as missing ones.
    EXPECT_EQ(tensors->size(), catalogue[k].tensors.size());
    for (const ExpectedTensor& expected : catalogue[k].tensors) {
      auto it = tensors->find(expected.name);
      EXPECT(it != tensors->end());
      // EXPECT does not leave the loop, so this guard keeps the end iterator from being
      // dereferenced.
      if (it == tensors->end()) continue;
      EXPECT_EQ(it->second.dtype, std::string("F32"));
      EXPECT(it->second.shape == expected.shape);
    }
  }
}

TEST(store_lookups_stay_in_their_family_and_compare_paths_exactly) {
  const std::string perm8 = "/models/permutation-ai-models/permutation_sb3_8qL_v1.safetensors";
  EXPECT(find_by_path(ModelFamily::Permutation, perm8).ok());
  EXPECT(!find_by_path(ModelFamily::Pauli, perm8).ok());
  // The doubled slash would name the same file on a file system, but paths are compared as plain
  // text.
  EXPECT_EQ(find_by_path(ModelFamily::Permutation, "/models/permutation-ai-models//permutation_sb3_8qL_v1.safetensors")
                .error().message,
            std::string("Model not found: /models/permutation-ai-models//permutation_sb3_8qL_v1.safetensors"));
  EXPECT(find_by_path(ModelFamily::Clifford, "/models/clifford-ai-models/vec_ft_9qY_v1.safetensors").ok());
  EXPECT(!find_by_path(ModelFamily::LinearFunction, "").ok());
  // Index 28 corresponds to catalogue position 66, the last of the 67 entries, and 29 is already
  // out of range. Only the sizes are compared, not the contents.
  EXPECT_EQ(blob_by_index(28).size(), embedded_blob(66).size());
  EXPECT_PRECONDITION(blob_by_index(29));
}
