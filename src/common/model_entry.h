#pragma once
/// Model-entry dictionaries that the synthesis constructors receive (string keys
/// such as "model_name" and "qubits" mapped to string values), and the one loop
/// that turns a list of them into a model table. A family supplies the build of
/// one record; the order of its steps is the family's order of precedence
/// between errors, because the first failing step is the one reported.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/decimal.h"
#include "common/line_output.h"
#include "common/result.h"

namespace velkor {

/// One model's configuration entry.
using ModelEntry = std::map<std::string, std::string, std::less<>>;

/// The texts of unusable entries. Callers match on them, so they are part of the
/// interface: keep every one byte for byte, misspellings ("Mising", "infor") included.
namespace entry_text {
inline constexpr std::string_view kNoModelName = "Error getting model_name";
inline constexpr std::string_view kLoadFailure = "Error loading model infor for ";
inline constexpr std::string_view kNoQubits = "Mising num qubits";
inline constexpr std::string_view kNoSteps = "Missing default_n_steps";
inline constexpr std::string_view kNoCouplingMap = "Mising coupling map";
inline constexpr std::string_view kNoCouplingMapHash = "Missing coupling map hash";
inline constexpr std::string_view kNoValidPerms = "Mising valid perms";
inline constexpr std::string_view kNoActionGates = "Mising action gates";
inline constexpr std::string_view kNoActionPermutations = "Mising action permutations";
inline constexpr std::string_view kNoValidPermutations = "Mising valid permutations";
inline constexpr std::string_view kNoHorizon = "Missing horizon value in model config.";
}  // namespace entry_text

/// The value stored under `key`, if present.
inline std::optional<std::string_view> entry_value(const ModelEntry& entry, std::string_view key) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  return std::string_view(it->second);
}

/// The decimal number under `key`: the error `missing` when the key is absent,
/// the parser's error when its text is not an unsigned 64-bit decimal.
inline Result<uint64_t> entry_number(const ModelEntry& entry, std::string_view key, std::string_view missing) {
  auto text = entry_value(entry, key);
  if (!text) return Error{std::string(missing)};
  return parse_decimal_u64(*text);
}

/// The part of a per-model argument map (coupling maps, symmetries, gate lists)
/// stored under the model's name, or the error `missing`.
template <class Map>
Result<const typename Map::mapped_type*> model_part(const Map& map, const std::string& name,
                                                    std::string_view missing) {
  auto it = map.find(name);
  if (it == map.end()) return Error{std::string(missing)};
  return &it->second;
}

/// Builds a model table from the caller's entries, in list order. An entry
/// without "model_name" prints "Error getting model_name"; otherwise
/// `build(entry, name)` returns the record or the first error met, which prints
/// "Error loading model infor for " + name + ": " + error. A record replaces an
/// earlier one of the same name; a failed entry leaves the table as it was.
template <class Table, class Build>
void read_model_entries(const std::vector<ModelEntry>& entries, const LineSink& diagnostics, Table& table,
                        Build&& build) {
  for (const ModelEntry& entry : entries) {
    auto name = entry_value(entry, "model_name");
    if (!name) {
      diagnostics(entry_text::kNoModelName);
      continue;
    }
    std::string model_name(*name);
    auto record = build(entry, model_name);
    if (!record) {
      diagnostics(std::string(entry_text::kLoadFailure) + model_name + ": " + record.error().message);
      continue;
    }
    table.insert_or_assign(std::move(model_name), std::move(record.value()));
  }
}

}  // namespace velkor
