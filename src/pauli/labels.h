#pragma once
/// Pauli rotation labels: an optional coefficient (a sign, then one of i, j or
/// 1) followed by the letters I, X, Y, Z, the last letter being qubit 0. A label
/// becomes one X bit and one Z bit per qubit and the exponent q of the operator
/// (−i)^q · Z^z · X^x, so every Y adds 1 to the exponent (Y = −i·Z·X).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace velkor {

/// One multi-qubit Pauli operator, (−i)^phase · Z^z · X^x.
struct Pauli {
  std::vector<uint8_t> z;  // z[k] = 1 when qubit k carries Y or Z
  std::vector<uint8_t> x;  // x[k] = 1 when qubit k carries X or Y
  int32_t phase = 0;       // in 0..3
  bool operator==(const Pauli&) const = default;
};

/// The labels accepted, as a regular expression with named groups: the whole
/// text must match (no trailing newline, case-sensitive). The recogniser below
/// accepts exactly these labels and splits them the same way; the pattern text
/// is kept as the reference its tests compare against.
inline constexpr std::string_view VALID_LABEL_PATTERN = "^(?P<coeff>[+-]?[ij1]?)(?P<pauli>[IXYZ]*)$";

/// Canonical coefficient text (after deleting "1" and "+" and reading "j" as
/// "i") to the exponent q of (−i)^q. Constant-initialised, so it is shared by
/// every thread without any construction at run time.
inline constexpr std::array<std::pair<std::string_view, int32_t>, 4> CANONICAL_PHASE_LABEL = {{
    {"", 0}, {"-i", 1}, {"-", 2}, {"i", 3},
}};

/// The message of a label that does not match.
inline constexpr std::string_view kInvalidLabel = "Pauli string label is not valid.";

/// A label split into its two groups, or nothing when it does not match.
struct LabelParts {
  std::string_view coeff;  // [+-]?[ij1]?
  std::string_view pauli;  // [IXYZ]*
};

/// Matches `label` against the label syntax; false when it does not match.
bool split_label(std::string_view label, LabelParts& parts);

/// The exponent of a coefficient group ("", "+", "-1", "j", "-i", …).
int32_t coefficient_phase(std::string_view coeff);

/// The Pauli of a label, or the error `kInvalidLabel`.
Result<Pauli> pauli_from_label(std::string_view label);

/// As `pauli_from_label`, writing into `out` (whose vectors keep their
/// storage); false for an invalid label, `out` then unspecified.
bool parse_label_into(std::string_view label, Pauli& out);

}  // namespace velkor
