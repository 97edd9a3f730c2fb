/*
 * Builds the vector filter choice for SSE2 and for AVX2 in one source file and picks between them
 * at run time. Each namespace defines the same set of names, from Vec to Total, and then includes
 * the same body, so one algorithm is compiled at two widths. ChooseFilterFor turns an instruction
 * set into a function, or null where it cannot be used. FastChooseFilter asks it for the widest
 * first and remembers the answer. Off x86-64 only the scalar function is offered.
 */
#include <cstdint>
#include <initializer_list>

#include "pngout/filter.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace tp {
namespace {

// SSE2 is part of every x86-64 processor.
namespace sse2 {
// The instruction set is attached to each function rather than to the whole file. The macro is
// undefined after the body so that the next namespace can give it another value.
#define TP_TARGET __attribute__((target("sse2")))
using Vec = __m128i;
constexpr size_t kWidth = 16;
// Vectors times width is 64 bytes here and in the avx2 namespace, so a change to one count breaks
// that match.
constexpr size_t kVecsPerCheck = 4;

TP_TARGET inline Vec Load(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
TP_TARGET inline void Store(uint8_t* p, Vec v) { _mm_storeu_si128((__m128i*)p, v); }
TP_TARGET inline Vec Zero() { return _mm_setzero_si128(); }
TP_TARGET inline Vec Set1(uint8_t v) { return _mm_set1_epi8(char(v)); }
TP_TARGET inline Vec Sub8(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
TP_TARGET inline Vec SubSat(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
TP_TARGET inline Vec AddSat(Vec a, Vec b) { return _mm_adds_epu8(a, b); }
TP_TARGET inline Vec Min(Vec a, Vec b) { return _mm_min_epu8(a, b); }
TP_TARGET inline Vec Max(Vec a, Vec b) { return _mm_max_epu8(a, b); }
TP_TARGET inline Vec Avg(Vec a, Vec b) { return _mm_avg_epu8(a, b); }
TP_TARGET inline Vec Eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
TP_TARGET inline Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
TP_TARGET inline Vec AndNot(Vec mask, Vec b) { return _mm_andnot_si128(mask, b); }
TP_TARGET inline Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
TP_TARGET inline Vec Xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
TP_TARGET inline Vec Add64(Vec a, Vec b) { return _mm_add_epi64(a, b); }
// Byte costs min(d, -d), summed into 64-bit lanes.
TP_TARGET inline Vec CostSums(Vec d) {
  return _mm_sad_epu8(_mm_min_epu8(d, _mm_sub_epi8(Zero(), d)), Zero());
}
TP_TARGET inline uint64_t Total(Vec s) {
  return uint64_t(_mm_cvtsi128_si64(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s))));
}

#include "pngout/filter_simd_body.inc"
#undef TP_TARGET
}  // namespace sse2

namespace avx2 {
// Without this attribute, GCC and Clang refuse to inline the AVX2 intrinsics into functions of a
// file built for plain x86-64.
#define TP_TARGET __attribute__((target("avx2")))
using Vec = __m256i;
constexpr size_t kWidth = 32;
constexpr size_t kVecsPerCheck = 2;

TP_TARGET inline Vec Load(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
TP_TARGET inline void Store(uint8_t* p, Vec v) { _mm256_storeu_si256((__m256i*)p, v); }
TP_TARGET inline Vec Zero() { return _mm256_setzero_si256(); }
TP_TARGET inline Vec Set1(uint8_t v) { return _mm256_set1_epi8(char(v)); }
TP_TARGET inline Vec Sub8(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
TP_TARGET inline Vec SubSat(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
TP_TARGET inline Vec AddSat(Vec a, Vec b) { return _mm256_adds_epu8(a, b); }
TP_TARGET inline Vec Min(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
TP_TARGET inline Vec Max(Vec a, Vec b) { return _mm256_max_epu8(a, b); }
TP_TARGET inline Vec Avg(Vec a, Vec b) { return _mm256_avg_epu8(a, b); }
TP_TARGET inline Vec Eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
TP_TARGET inline Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
TP_TARGET inline Vec AndNot(Vec mask, Vec b) { return _mm256_andnot_si256(mask, b); }
TP_TARGET inline Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
TP_TARGET inline Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
TP_TARGET inline Vec Add64(Vec a, Vec b) { return _mm256_add_epi64(a, b); }
TP_TARGET inline Vec CostSums(Vec d) {
  // Unsigned minimum of d and its wrapped negation: 255 costs 1, 128 costs 128. The result is four
  // 64-bit sums of eight costs each, ready for Add64 to accumulate.
  return _mm256_sad_epu8(_mm256_min_epu8(d, _mm256_sub_epi8(Zero(), d)), Zero());
}
TP_TARGET inline uint64_t Total(Vec s) {
  const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  // `h` holds two partial sums; the upper is moved down and added to the lower, so all four lanes
  // end up in the low 64 bits.
  return uint64_t(_mm_cvtsi128_si64(_mm_add_epi64(h, _mm_unpackhi_epi64(h, h))));
}

#include "pngout/filter_simd_body.inc"
#undef TP_TARGET
}  // namespace avx2

}  // namespace

ChooseFilterFn ChooseFilterFor(FilterIsa isa) {
  // Fills in the processor data that __builtin_cpu_supports reads; it is needed if this runs
  // before the program's constructors have done so.
  __builtin_cpu_init();
  switch (isa) {
    case FilterIsa::kScalar:
      return ChooseFilter;
    case FilterIsa::kSse2:
      return sse2::Choose;
    case FilterIsa::kAvx2:
      // Null tells the caller that the processor lacks AVX2; calling avx2::Choose there would hit
      // an illegal instruction.
      return __builtin_cpu_supports("avx2") ? avx2::Choose : nullptr;
  }
  // Reached only for a value that none of the cases names.
  return nullptr;
}

}  // namespace tp

#else  // not x86-64: the scalar form only

namespace tp {

ChooseFilterFn ChooseFilterFor(FilterIsa isa) {
  return isa == FilterIsa::kScalar ? ChooseFilter : nullptr;
}

}  // namespace tp

#endif

namespace tp {

ChooseFilterFn FastChooseFilter() {
  // The lambda runs once, on the first call, and C++ makes that initialisation thread-safe; later
  // calls just return the stored pointer.
  static const ChooseFilterFn best = [] {
    // Order matters, as the first non-null answer wins. On x86-64 the SSE2 entry is never null, so
    // the scalar fallback below serves other processors.
    for (FilterIsa isa : {FilterIsa::kAvx2, FilterIsa::kSse2}) {
      if (ChooseFilterFn f = ChooseFilterFor(isa)) return f;
    }
    return ChooseFilterFn(ChooseFilter);
  }();
  return best;
}

}  // namespace tp
