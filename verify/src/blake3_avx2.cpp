// Eight chunks (or eight parents) per pass, one per 32-bit lane of an AVX2
// register (verify/src/blake3_wide.h). Compiled for AVX2 inside a target
// region, so this file needs no special compiler flags and the rest of the
// program never runs AVX2 code on a CPU that lacks it.
#include "verify/src/blake3_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "verify/src/target_region.h"

QV_TARGET_BEGIN("avx2")
#include "verify/src/blake3_wide.h"

namespace quorl::verify::blake3 {
namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr size_t kLanes = 8;

  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  static V set1(uint32_t x) { return _mm256_set1_epi32(int(x)); }
  static V load(const uint32_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
  // Rotations by whole bytes are byte shuffles; the others two shifts.
  template <int n>
  static V rotr(V x) {
    if constexpr (n == 16) {
      return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0,
                                                    3, 2, 13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6,
                                                    1, 0, 3, 2));
    } else if constexpr (n == 8) {
      return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3,
                                                    2, 1, 12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5,
                                                    0, 3, 2, 1));
    } else {
      return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
    }
  }

  // Rows become columns: afterwards v[w] holds word w of the eight input rows.
  static void transpose8(V v[8]) {
    const V ab01 = _mm256_unpacklo_epi32(v[0], v[1]), ab23 = _mm256_unpackhi_epi32(v[0], v[1]);
    const V cd01 = _mm256_unpacklo_epi32(v[2], v[3]), cd23 = _mm256_unpackhi_epi32(v[2], v[3]);
    const V ef01 = _mm256_unpacklo_epi32(v[4], v[5]), ef23 = _mm256_unpackhi_epi32(v[4], v[5]);
    const V gh01 = _mm256_unpacklo_epi32(v[6], v[7]), gh23 = _mm256_unpackhi_epi32(v[6], v[7]);
    const V abcd0 = _mm256_unpacklo_epi64(ab01, cd01), abcd1 = _mm256_unpackhi_epi64(ab01, cd01);
    const V abcd2 = _mm256_unpacklo_epi64(ab23, cd23), abcd3 = _mm256_unpackhi_epi64(ab23, cd23);
    const V efgh0 = _mm256_unpacklo_epi64(ef01, gh01), efgh1 = _mm256_unpackhi_epi64(ef01, gh01);
    const V efgh2 = _mm256_unpacklo_epi64(ef23, gh23), efgh3 = _mm256_unpackhi_epi64(ef23, gh23);
    v[0] = _mm256_permute2x128_si256(abcd0, efgh0, 0x20);
    v[4] = _mm256_permute2x128_si256(abcd0, efgh0, 0x31);
    v[1] = _mm256_permute2x128_si256(abcd1, efgh1, 0x20);
    v[5] = _mm256_permute2x128_si256(abcd1, efgh1, 0x31);
    v[2] = _mm256_permute2x128_si256(abcd2, efgh2, 0x20);
    v[6] = _mm256_permute2x128_si256(abcd2, efgh2, 0x31);
    v[3] = _mm256_permute2x128_si256(abcd3, efgh3, 0x20);
    v[7] = _mm256_permute2x128_si256(abcd3, efgh3, 0x31);
  }

  // A 64-byte block is two registers per row: words 0..7 and 8..15.
  static void load_words(const uint8_t* const rows[kLanes], size_t offset, V m[16]) {
    for (size_t j = 0; j < kLanes; ++j) {
      m[j] = _mm256_loadu_si256(reinterpret_cast<const V*>(rows[j] + offset));
      m[j + 8] = _mm256_loadu_si256(reinterpret_cast<const V*>(rows[j] + offset + 32));
    }
    transpose8(m);
    transpose8(m + 8);
  }

  static void store_cvs(V h[8], uint32_t* out) {
    transpose8(h);
    for (size_t j = 0; j < kLanes; ++j) _mm256_storeu_si256(reinterpret_cast<V*>(out + 8 * j), h[j]);
  }

  static const Kernels& narrower() { return portable_kernels(); }
};

constexpr Kernels kAvx2{"avx2", Avx2::kLanes, Wide<Avx2>::chunks, Wide<Avx2>::parents};

}  // namespace
}  // namespace quorl::verify::blake3
QV_TARGET_END

namespace quorl::verify::blake3 {
const Kernels* avx2_kernels() { return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr; }
}  // namespace quorl::verify::blake3

#else

namespace quorl::verify::blake3 {
const Kernels* avx2_kernels() { return nullptr; }
}  // namespace quorl::verify::blake3

#endif
