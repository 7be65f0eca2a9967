#pragma once
/// A small JSON reader for safetensors headers: the whole grammar, errors as
/// values, nesting depth bounded so hostile input cannot exhaust the stack.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velkor::json {

/// A parsed JSON value. Numbers keep their text so integers are read exactly.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  std::string text;                                      // Number (as written) or String
  std::vector<Value> items;                              // Array
  std::vector<std::pair<std::string, Value>> members;    // Object, in document order

  /// The member named `key`, or null when absent (the last one wins on duplicates).
  const Value* find(std::string_view key) const;
  /// A non-negative integer without sign, fraction or exponent that fits in 64 bits.
  bool as_u64(uint64_t& out) const;
};

/// Parses one JSON document; anything after it other than white space is an error.
Result<Value> parse(std::string_view text);

}  // namespace velkor::json
