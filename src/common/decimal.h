#pragma once
/// Parsing of the decimal numbers that model entries carry as strings.

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace velkor {

/// An optional single "+", then one or more ASCII digits, fitting in 64 bits.
/// Errors: "cannot parse integer from empty string", "invalid digit found in
/// string", "number too large to fit in target type".
Result<uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace velkor
