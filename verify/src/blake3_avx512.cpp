// Sixteen chunks (or sixteen parents) per pass, one per 32-bit lane of an
// AVX-512 register (verify/src/blake3_wide.h), with single-instruction
// rotations. Only AVX-512F is used, compiled inside a target region: this file
// needs no special compiler flags, and no AVX-512 instruction runs unless the
// CPU (and the operating system, which must save the wide registers)
// supports it.
#include "verify/src/blake3_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12 starts many AVX-512 intrinsics from a self-initialised "undefined"
// register and then warns that it is uninitialised (fixed in GCC 13).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "verify/src/target_region.h"

QV_TARGET_BEGIN("avx512f")
#include "verify/src/blake3_wide.h"

namespace quorl::verify::blake3 {
namespace {

struct Avx512 {
  using V = __m512i;
  static constexpr size_t kLanes = 16;

  static V add(V a, V b) { return _mm512_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
  static V set1(uint32_t x) { return _mm512_set1_epi32(int(x)); }
  static V load(const uint32_t* p) { return _mm512_load_si512(p); }
  template <int n>
  static V rotr(V x) { return _mm512_ror_epi32(x, n); }

  // Rows become columns: afterwards v[w] holds word w of the sixteen input rows.
  // Pairs of rows interleave words, then pairs of words; each 128-bit lane then
  // holds four words of four rows, and two lane shuffles gather the four row
  // groups of one word.
  static void transpose16(V v[16]) {
    V x[16];
    for (int q = 0; q < 4; ++q) {  // rows 4q .. 4q+3
      const V ab_lo = _mm512_unpacklo_epi32(v[4 * q], v[4 * q + 1]);
      const V ab_hi = _mm512_unpackhi_epi32(v[4 * q], v[4 * q + 1]);
      const V cd_lo = _mm512_unpacklo_epi32(v[4 * q + 2], v[4 * q + 3]);
      const V cd_hi = _mm512_unpackhi_epi32(v[4 * q + 2], v[4 * q + 3]);
      // x[4q + j], lane L: word 4L + j of rows 4q .. 4q+3.
      x[4 * q + 0] = _mm512_unpacklo_epi64(ab_lo, cd_lo);
      x[4 * q + 1] = _mm512_unpackhi_epi64(ab_lo, cd_lo);
      x[4 * q + 2] = _mm512_unpacklo_epi64(ab_hi, cd_hi);
      x[4 * q + 3] = _mm512_unpackhi_epi64(ab_hi, cd_hi);
    }
    for (int j = 0; j < 4; ++j) {
      const V g01_lo = _mm512_shuffle_i32x4(x[j], x[4 + j], 0x44);  // lanes 0 1 | 0 1
      const V g01_hi = _mm512_shuffle_i32x4(x[j], x[4 + j], 0xEE);  // lanes 2 3 | 2 3
      const V g23_lo = _mm512_shuffle_i32x4(x[8 + j], x[12 + j], 0x44);
      const V g23_hi = _mm512_shuffle_i32x4(x[8 + j], x[12 + j], 0xEE);
      v[j] = _mm512_shuffle_i32x4(g01_lo, g23_lo, 0x88);       // lane 0 of each group
      v[4 + j] = _mm512_shuffle_i32x4(g01_lo, g23_lo, 0xDD);   // lane 1
      v[8 + j] = _mm512_shuffle_i32x4(g01_hi, g23_hi, 0x88);   // lane 2
      v[12 + j] = _mm512_shuffle_i32x4(g01_hi, g23_hi, 0xDD);  // lane 3
    }
  }

  // A 64-byte block is one register per row.
  static void load_words(const uint8_t* const rows[kLanes], size_t offset, V m[16]) {
    for (size_t j = 0; j < kLanes; ++j) m[j] = _mm512_loadu_si512(rows[j] + offset);
    transpose16(m);
  }

  static void store_cvs(const V h[8], uint32_t* out) {
    V rows[16];
    for (int w = 0; w < 8; ++w) rows[w] = rows[w + 8] = h[w];  // upper half unused
    transpose16(rows);
    for (size_t j = 0; j < kLanes; ++j) _mm512_mask_storeu_epi32(out + 8 * j, 0x00FF, rows[j]);
  }

  // Fewer than sixteen left: the eight-wide kernel where it runs, then one by one.
  static const Kernels& narrower() {
    const Kernels* avx2 = avx2_kernels();
    return avx2 != nullptr ? *avx2 : portable_kernels();
  }
};

constexpr Kernels kAvx512{"avx512", Avx512::kLanes, Wide<Avx512>::chunks, Wide<Avx512>::parents};

}  // namespace
}  // namespace quorl::verify::blake3
QV_TARGET_END

namespace quorl::verify::blake3 {
const Kernels* avx512_kernels() {
  return __builtin_cpu_supports("avx512f") ? &kAvx512 : nullptr;
}
}  // namespace quorl::verify::blake3

#else

namespace quorl::verify::blake3 {
const Kernels* avx512_kernels() { return nullptr; }
}  // namespace quorl::verify::blake3

#endif
