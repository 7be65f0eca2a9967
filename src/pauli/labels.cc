#include "pauli/labels.h"

namespace velkor {

namespace {

bool is_pauli_letter(char c) { return c == 'I' || c == 'X' || c == 'Y' || c == 'Z'; }

}  // namespace

bool split_label(std::string_view label, LabelParts& parts) {
  // The coefficient group is one optional sign then one optional i, j or 1;
  // none of those characters is a Pauli letter, so the split is unambiguous.
  size_t k = 0;
  if (k < label.size() && (label[k] == '+' || label[k] == '-')) ++k;
  if (k < label.size() && (label[k] == 'i' || label[k] == 'j' || label[k] == '1')) ++k;
  for (size_t p = k; p < label.size(); ++p) {
    if (!is_pauli_letter(label[p])) return false;
  }
  parts.coeff = label.substr(0, k);
  parts.pauli = label.substr(k);
  return true;
}

int32_t coefficient_phase(std::string_view coeff) {
  // Delete "1" and "+", read "j" as "i": at most "-" and "i" remain, in that order.
  char canonical[2];
  size_t length = 0;
  for (char c : coeff) {
    if (c == '1' || c == '+') continue;
    if (length < 2) canonical[length++] = c == 'j' ? 'i' : c;
  }
  const std::string_view key(canonical, length);
  for (const auto& [text, phase] : CANONICAL_PHASE_LABEL) {
    if (text == key) return phase;
  }
  return 0;  // not reached for a group the label syntax admits
}

bool parse_label_into(std::string_view label, Pauli& out) {
  LabelParts parts;
  if (!split_label(label, parts)) return false;
  const size_t n = parts.pauli.size();
  out.x.assign(n, 0);
  out.z.assign(n, 0);
  size_t ys = 0;
  for (size_t k = 0; k < n; ++k) {
    const char c = parts.pauli[n - 1 - k];  // the last letter is qubit 0
    out.x[k] = c == 'X' || c == 'Y';
    out.z[k] = c == 'Y' || c == 'Z';
    ys += c == 'Y';
  }
  out.phase = static_cast<int32_t>((static_cast<size_t>(coefficient_phase(parts.coeff)) + ys % 4) % 4);
  return true;
}

Result<Pauli> pauli_from_label(std::string_view label) {
  Pauli pauli;
  if (!parse_label_into(label, pauli)) return Error{std::string(kInvalidLabel)};
  return pauli;
}

}  // namespace velkor
