/*
 * Scores candidate swaps eight generations at a time and keeps the partner slots current once a
 * swap is made. Each public function first checks for AVX2 and then forwards to its vector body,
 * which exists only in x86 builds. The sign kernel runs the row kernel into a stack buffer and
 * reduces the result to bits. Nothing is held between calls: the slots that the swap update
 * rewrites belong to the caller and are the same ones the next scoring call reads.
 */
#include "routing/score_kernels.h"

#include "common/precondition.h"
#include "common/simd.h"
#include "routing/graph.h"

namespace velkor::search {
namespace {

#if VELKOR_SIMD_X86
// Gathers, blends and movemasks have no vector-type spelling: intrinsics.

/// `gather_score_rows` with two eight-lane gathers per candidate.
VELKOR_AVX2 void gather_score_rows_avx2(size_t count, const uint32_t* edges, const uint32_t* a,
                                        const uint32_t* b, const uint32_t* partners,
                                        const int8_t* gains, size_t gain_stride, int32_t* sums) {
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256i zero = _mm256_setzero_si256();
  for (size_t c = 0; c < count; ++c) {
    const int* gain_row = reinterpret_cast<const int*>(gains + size_t(edges[c]) * gain_stride);
    const auto* row_a = reinterpret_cast<const __m256i*>(partners + size_t(a[c]) * kGenerations);
    const auto* row_b = reinterpret_cast<const __m256i*>(partners + size_t(b[c]) * kGenerations);
    const __m256i slots_a = _mm256_loadu_si256(row_a);
    const __m256i slots_b = _mm256_loadu_si256(row_b);
    // Inverts the empty-slot test. Lanes left clear are skipped by the masked gather and stay
    // zero, so the all-ones marker is never used as an offset.
    const __m256i present_a = _mm256_andnot_si256(_mm256_cmpeq_epi32(slots_a, none), none);
    const __m256i present_b = _mm256_andnot_si256(_mm256_cmpeq_epi32(slots_b, none), none);
    // Gathers at byte scale read 32 bits; the low byte is the wanted entry.
    __m256i gain_a = _mm256_mask_i32gather_epi32(zero, gain_row, slots_a, present_a, 1);
    __m256i gain_b = _mm256_mask_i32gather_epi32(zero, gain_row, slots_b, present_b, 1);
    // Sign-extends the low byte and discards the three neighbours read with it: a lane ending in
    // 0xFE becomes 0xFE000000, then -2.
    gain_a = _mm256_srai_epi32(_mm256_slli_epi32(gain_a, 24), 24);
    gain_b = _mm256_srai_epi32(_mm256_slli_epi32(gain_b, 24), 24);
    const __m256i keep_a = _mm256_andnot_si256(_mm256_cmpeq_epi32(slots_a, _mm256_set1_epi32(int(b[c]))), present_a);
    const __m256i keep_b = _mm256_andnot_si256(_mm256_cmpeq_epi32(slots_b, _mm256_set1_epi32(int(a[c]))), present_b);
    // One gain row serves both ends, since moving from b to a gains the negative of moving from a
    // to b. With bytes 2 for a's partner and -1 for b's, the lane is 2 - (-1) = 3.
    const __m256i row = _mm256_sub_epi32(_mm256_and_si256(gain_a, keep_a), _mm256_and_si256(gain_b, keep_b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + c * kGenerations), row);
  }
}

/// `gather_score_signs`: the rows, then one movemask per sign and row.
VELKOR_AVX2 void gather_score_signs_avx2(size_t count, const uint32_t* edges, const uint32_t* a,
                                         const uint32_t* b, const uint32_t* partners,
                                         const int8_t* gains, size_t gain_stride, uint8_t* positive,
                                         uint8_t* negative) {
  // Room for kCandidates rows, so `count` must not exceed that. Rows from `count` on stay
  // uninitialised and are replaced by zero below, never read.
  int32_t rows[kCandidates * kGenerations];
  gather_score_rows_avx2(count, edges, a, b, partners, gains, gain_stride, rows);
  const __m256i zero = _mm256_setzero_si256();
  for (size_t c = 0; c < kCandidates; ++c) {
    const __m256i row = c < count ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + c * kGenerations)) : zero;
    // Each comparison fills a lane with ones or zeros and the movemask takes its top bit, so lane
    // g becomes bit g. A row starting 3, 0, -2 gives positive 0b001 and negative 0b100; a zero
    // sets neither.
    positive[c] = static_cast<uint8_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(row, zero))));
    negative[c] = static_cast<uint8_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(zero, row))));
  }
}

/// `swap_partner_rows` in AVX2 registers. The scattered writes never collide:
/// a label is named at most once per generation, so two partners in one
/// generation are different qubits.
VELKOR_AVX2 void swap_partner_rows_avx2(uint32_t* slots, uint32_t a, uint32_t b, size_t sink) {
  uint32_t* row_a = slots + size_t(a) * kGenerations;
  uint32_t* row_b = slots + size_t(b) * kGenerations;
  const __m256i qa = _mm256_set1_epi32(int(a)), qb = _mm256_set1_epi32(int(b));
  const __m256i none = _mm256_set1_epi32(-1), sink_row = _mm256_set1_epi32(int(sink));
  // The label now on a came from b, and the other way round; a and b trade names.
  const __m256i from_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row_b));
  // Both rows must be loaded before either is stored, or one would be lost.
  const __m256i from_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row_a));
  // Both masks test the original row, so a slot just renamed to a is not renamed back. With a = 2
  // and b = 5, slots 2, 5, 7 become 5, 2, 7.
  const __m256i partner_of_a = _mm256_blendv_epi8(_mm256_blendv_epi8(from_b, qa, _mm256_cmpeq_epi32(from_b, qb)), qb,
                                                  _mm256_cmpeq_epi32(from_b, qa));
  const __m256i partner_of_b = _mm256_blendv_epi8(_mm256_blendv_epi8(from_a, qa, _mm256_cmpeq_epi32(from_a, qb)), qb,
                                                  _mm256_cmpeq_epi32(from_a, qa));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row_a), partner_of_a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row_b), partner_of_b);
  // Row index per lane: the partner's, or the sink row for writes that must not land.
  const __m256i absent_a = _mm256_or_si256(_mm256_cmpeq_epi32(partner_of_a, none),
                                           _mm256_or_si256(_mm256_cmpeq_epi32(partner_of_a, qa),
                                                           _mm256_cmpeq_epi32(partner_of_a, qb)));
  const __m256i absent_b = _mm256_or_si256(_mm256_cmpeq_epi32(partner_of_b, none),
                                           _mm256_or_si256(_mm256_cmpeq_epi32(partner_of_b, qa),
                                                           _mm256_cmpeq_epi32(partner_of_b, qb)));
  alignas(32) uint32_t rows_a[kGenerations], rows_b[kGenerations];
  // Slots naming a or b need no write elsewhere, as both rows are already stored in full, and an
  // empty slot has no row to index.
  _mm256_store_si256(reinterpret_cast<__m256i*>(rows_a), _mm256_blendv_epi8(partner_of_a, sink_row, absent_a));
  _mm256_store_si256(reinterpret_cast<__m256i*>(rows_b), _mm256_blendv_epi8(partner_of_b, sink_row, absent_b));
  for (size_t g = 0; g < kGenerations; ++g) {
    // AVX2 has gathers but no scatter, hence the scalar loop. If b's old row named 7 in generation
    // g, row 7 now names a there. Both writes may hit the sink row, whose contents carry no
    // meaning.
    slots[size_t(rows_a[g]) * kGenerations + g] = a;
    slots[size_t(rows_b[g]) * kGenerations + g] = b;
  }
}

#endif

}  // namespace

void gather_score_rows(size_t count, const uint32_t* edges, const uint32_t* a, const uint32_t* b,
                       const uint32_t* partners, const int8_t* gains, size_t gain_stride, int32_t* sums) {
  require(has_vector_scores(), "vector score kernel called without AVX2");
#if VELKOR_SIMD_X86
  gather_score_rows_avx2(count, edges, a, b, partners, gains, gain_stride, sums);
#endif
}

void gather_score_signs(size_t count, const uint32_t* edges, const uint32_t* a, const uint32_t* b,
                        const uint32_t* partners, const int8_t* gains, size_t gain_stride, uint8_t* positive,
                        uint8_t* negative) {
  require(has_vector_scores(), "vector score kernel called without AVX2");
#if VELKOR_SIMD_X86
  gather_score_signs_avx2(count, edges, a, b, partners, gains, gain_stride, positive, negative);
#endif
}

void swap_partner_rows(uint32_t* slots, uint32_t a, uint32_t b, size_t sink) {
  // The check comes before any AVX2 instruction runs. In a build without x86 support it receives
  // false, and no update follows it.
  require(has_vector_scores(), "vector score kernel called without AVX2");
#if VELKOR_SIMD_X86
  swap_partner_rows_avx2(slots, a, b, sink);
#endif
}

}  // namespace velkor::search
