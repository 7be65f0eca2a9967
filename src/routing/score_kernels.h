#pragma once
/// The vector kernels of the routing search's scoring: score rows gathered
/// from per-qubit partner slots and per-edge gain bytes, their sign bytes for
/// a looked-up policy, and the partner-slot update after a swap. Only for
/// processors with AVX2 (`has_vector_scores`); elsewhere the search keeps its
/// portable paths and these are never called.

#include <cstddef>
#include <cstdint>

#include "common/simd.h"

namespace velkor::search {

/// Lookahead generations per step, and candidate swaps per step.
inline constexpr size_t kGenerations = 8;
inline constexpr size_t kCandidates = 16;

/// True when this processor runs the kernels below.
inline bool has_vector_scores() { return VELKOR_SIMD_X86 && best_simd_level() >= SimdLevel::Avx2; }

/// Score rows of `count` candidates: candidate c is edge `edges[c]` = (a[c], b[c]).
/// `partners` holds, per physical qubit, eight generation slots naming where
/// the other end of the lookahead operation on that qubit sits (or kNone);
/// `gains` holds, per edge (a, b), D[a][f] − D[b][f] for every qubit f as one
/// byte. A lane adds the gain of moving its end away from the other end of
/// the edge (negated for end b) unless its slot is empty or names that other
/// end (the swap exchanges exactly the operation's qubits and gains nothing).
/// Row c goes to sums[c·8 .. c·8 + 7].
void gather_score_rows(size_t count, const uint32_t* edges, const uint32_t* a, const uint32_t* b,
                       const uint32_t* partners, const int8_t* gains, size_t gain_stride, int32_t* sums);

/// The signs of `gather_score_rows`' rows, which are all a looked-up policy
/// reads: bit g of `positive[c]` (`negative[c]`) set when entry (c, g) is
/// positive (negative); rows past `count` are zero (16 bytes each).
void gather_score_signs(size_t count, const uint32_t* edges, const uint32_t* a, const uint32_t* b,
                        const uint32_t* partners, const int8_t* gains, size_t gain_stride, uint8_t* positive,
                        uint8_t* negative);

/// The partner-slot update after the labels on physical qubits `a` and `b`
/// trade places, eight generations at once: the two rows trade places with a
/// and b exchanged in them, and each slot elsewhere that names a or b's new
/// partner is pointed at the other qubit. Row `sink` absorbs the writes that
/// must not land.
void swap_partner_rows(uint32_t* slots, uint32_t a, uint32_t b, size_t sink);

}  // namespace velkor::search
