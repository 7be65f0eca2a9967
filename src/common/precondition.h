#pragma once
/// Violated internal preconditions. They never terminate the process: the
/// boundary layer turns `PreconditionViolation` into the Python `InternalFailure`.

#include <stdexcept>
#include <string>

namespace velkor {

/// Thrown when an input breaks a condition the caller had to guarantee.
class PreconditionViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// Throws `PreconditionViolation` with `message` unless `condition` holds.
inline void require(bool condition, const char* message) {
  if (!condition) [[unlikely]] {
    throw PreconditionViolation(message);
  }
}

/// As `require`, for messages that are built only on failure.
template <class MakeMessage>
inline void require_with(bool condition, MakeMessage&& make_message) {
  if (!condition) [[unlikely]] {
    throw PreconditionViolation(make_message());
  }
}

}  // namespace velkor
