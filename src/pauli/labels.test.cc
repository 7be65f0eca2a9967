#include "pauli/labels.h"

#include <regex>
#include <string>

#include "testing/test.h"

using namespace velkor;

namespace {

/// The reference pattern without its group names, which std::regex does not
/// know; the groups keep their numbers (1 = coeff, 2 = pauli).
std::regex reference_pattern() {
  std::string text(VALID_LABEL_PATTERN);
  for (const char* name : {"?P<coeff>", "?P<pauli>"}) text.erase(text.find(name), std::string(name).size());
  return std::regex(text, std::regex::ECMAScript);
}

Pauli pauli(std::vector<uint8_t> x, std::vector<uint8_t> z, int32_t phase) { return {std::move(z), std::move(x), phase}; }

}  // namespace

TEST(label_recogniser_agrees_with_the_pattern_on_every_short_string) {
  // Every string of length 0..5 over an alphabet that holds every character the
  // syntax uses and some it refuses (lower case, blank, newline).
  const std::string alphabet = "+-ij1IXYZ xyz\n";
  const std::regex pattern = reference_pattern();
  std::string s;
  size_t checked = 0, accepted = 0, disagreements = 0;
  std::vector<size_t> digits;
  for (size_t length = 0; length <= 5; ++length) {
    digits.assign(length, 0);
    while (true) {
      s.resize(length);
      for (size_t k = 0; k < length; ++k) s[k] = alphabet[digits[k]];
      std::smatch match;
      const bool expected = std::regex_match(s, match, pattern);
      LabelParts parts;
      const bool got = split_label(s, parts);
      ++checked;
      accepted += got;
      if (got != expected || (got && (parts.coeff != match.str(1) || parts.pauli != match.str(2)))) {
        if (++disagreements <= 5) EXPECT_EQ(s, std::string("a label both sides agree on"));
      }
      size_t k = 0;
      while (k < length && ++digits[k] == alphabet.size()) digits[k++] = 0;
      if (k == length) break;
    }
  }
  EXPECT_EQ(disagreements, 0u);
  EXPECT_EQ(checked, 1u + 14 + 196 + 2744 + 38416 + 537824);
  EXPECT(accepted > 1000);  // the comparison covered many accepted labels, not only refusals
}

TEST(labels_parse_to_bits_and_phase) {
  const std::pair<const char*, Pauli> cases[] = {
      {"XYZ", pauli({0, 1, 1}, {1, 1, 0}, 1)},  // qubit 0 is Z, qubit 1 is Y, qubit 2 is X
      {"-iZ", pauli({0}, {1}, 1)},
      {"-jZ", pauli({0}, {1}, 1)},
      {"jY", pauli({1}, {1}, 0)},  // (3 + 1) mod 4
      {"-Y", pauli({1}, {1}, 3)},
      {"+1XX", pauli({1, 1}, {0, 0}, 0)},
      {"XX", pauli({1, 1}, {0, 0}, 0)},
      {"", pauli({}, {}, 0)},
      {"-", pauli({}, {}, 2)},
      {"IIII", pauli({0, 0, 0, 0}, {0, 0, 0, 0}, 0)},
      {"iYY", pauli({1, 1}, {1, 1}, 1)},
      {"-1", pauli({}, {}, 2)},
      {"+i", pauli({}, {}, 3)},
      {"ZI", pauli({0, 0}, {0, 1}, 0)},
  };
  for (const auto& [label, expected] : cases) {
    auto got = pauli_from_label(label);
    EXPECT(got.ok());
    if (got.ok()) EXPECT(*got == expected);
  }
}

TEST(coefficients_map_to_their_exponent) {
  const std::pair<const char*, int32_t> cases[] = {
      {"", 0}, {"+", 0}, {"1", 0}, {"+1", 0}, {"-", 2}, {"-1", 2},
      {"i", 3}, {"+i", 3}, {"j", 3}, {"+j", 3}, {"-i", 1}, {"-j", 1},
  };
  for (const auto& [coeff, phase] : cases) EXPECT_EQ(coefficient_phase(coeff), phase);
}

TEST(malformed_labels_are_refused) {
  for (const char* label : {"xyz", "X Y", "1-X", "ijX", "--X", "+-X", "XYZ\n", "\nXYZ", "X1", "Xi", "i1X", "Q", "-X-"}) {
    auto got = pauli_from_label(label);
    EXPECT(!got.ok() && got.error().message == "Pauli string label is not valid.");
  }
  EXPECT(!pauli_from_label(std::string_view("X\0", 2)).ok());  // an embedded NUL is not the end of the text
}
