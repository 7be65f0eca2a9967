#pragma once
/// Model-entry dictionaries that the synthesis constructors receive: string keys
/// ("model_name", "qubits", …) mapped to string values.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

/// One model's configuration entry.
using ModelEntry = std::map<std::string, std::string, std::less<>>;

/// The value stored under `key`, if present.
inline std::optional<std::string_view> entry_value(const ModelEntry& entry, std::string_view key) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace velkor
