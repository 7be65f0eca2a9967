#include "common/decimal.h"

namespace velkor {

Result<uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.empty()) return Error{"cannot parse integer from empty string"};
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return Error{"invalid digit found in string"};
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error{"invalid digit found in string"};
    // Digits are read left to right, so an overflow is reported even when a
    // bad character follows it.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
      return Error{"number too large to fit in target type"};
    }
  }
  return value;
}

}  // namespace velkor
