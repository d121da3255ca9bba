// The noise of both operands in two launches: one builds A's and B's noise
// and selector tables (the bodies of gen_uniform_kernel and gen_perm_kernel
// over one grid), the other fuses both operands at 16 bytes a thread, with
// the row's noise staged in shared memory and the selectors read 16 at a
// time. The bytes are those of launch_noise.
#pragma once

#include <cstdint>

#include "cuda/gen/noise.h"

namespace quorl::noise {

// What both launches need of the two operands.
struct NoisePair {
  const int8_t* plain[2];   // a_plain, b_plain
  int8_t* noised[2];        // a, b
  int8_t* noise[2];         // a_noise, b_noise
  uint16_t* sel[2];         // a_perm, b_perm
  int32_t rows[2];          // m, n
  int32_t k;
  const uint32_t* tag[2];
  const uint32_t* seed[2];
};

// The tables' grid: 4 rows' worth of noise threads per row of each operand,
// then (k + 7) / 8 selector threads per operand.
QK_HD int64_t table_threads(const NoisePair& p) {
  return 4 * (int64_t(p.rows[0]) + p.rows[1]) + 2 * int64_t((p.k + 7) / 8);
}

QK_HD LaunchShape pair_tables_shape(const NoisePair& p) {
  return {uint32_t((table_threads(p) + kTableBlock - 1) / kTableBlock), kTableBlock};
}

// Thread t of the tables' grid: a noise-table thread of A, then of B, then a
// selector thread of A, then of B, each as its own kernel numbers it.
QK_HD void pair_tables_thread(Thread1D th, const NoisePair& p) {
  int64_t t = int64_t(th.global());
  for (int side = 0; side < 2; ++side) {
    const int64_t noise_threads = 4 * int64_t(p.rows[side]);
    if (t < noise_threads) {
      gen_uniform_thread({0, 0, uint32_t(t)}, p.noise[side], p.rows[side], p.tag[side],
                         p.seed[side]);
      return;
    }
    t -= noise_threads;
  }
  const int64_t sel_threads = (p.k + 7) / 8;
  for (int side = 0; side < 2; ++side) {
    if (t < sel_threads) {
      gen_perm_thread({0, 0, uint32_t(t)}, p.sel[side], p.k, kNoiseWidth, p.tag[side],
                      p.seed[side]);
      return;
    }
    t -= sel_threads;
  }
}

// Fusion: one CTA per row of A, then of B (grid.x), 16 columns a thread,
// min(256, k / 16) threads, grid.y CTAs across a row wider than that.
constexpr int kFuseVector = 16;
constexpr uint32_t kPairFuseMaxThreads = 256;

struct PairFuseShape {
  uint32_t rows;     // grid.x
  uint32_t columns;  // grid.y
  uint32_t block;
};

QK_HD PairFuseShape pair_fuse_shape(const NoisePair& p) {
  const uint32_t vectors = uint32_t(p.k / kFuseVector);
  const uint32_t block = vectors < kPairFuseMaxThreads ? vectors : kPairFuseMaxThreads;
  return {uint32_t(p.rows[0]) + uint32_t(p.rows[1]), (vectors + block - 1) / block, block};
}

// The operand and row of a fusion CTA.
struct RowPlace {
  int side;
  uint32_t row;
};

QK_HD RowPlace fuse_row_of(const NoisePair& p, uint32_t row_block) {
  return row_block < uint32_t(p.rows[0]) ? RowPlace{0, row_block}
                                         : RowPlace{1, row_block - uint32_t(p.rows[0])};
}

// Phase 1: the row's 128 noise values into `staged` (kStagedNoise bytes,
// 16-byte aligned) twice over, 16 a thread.
QK_HD void pair_fuse_stage(const NoisePair& p, uint32_t row_block, uint32_t tid, uint32_t block,
                           int8_t* staged) {
  const RowPlace at = fuse_row_of(p, row_block);
  const int8_t* row_noise = p.noise[at.side] + uint64_t(kNoiseWidth) * at.row;
  for (uint32_t i = tid; i < kStagedNoise / kFuseVector; i += block) {
    uint32_t w[4];
    load_u128(row_noise + (kFuseVector * i) % kNoiseWidth, w);
    store_u128(staged + kFuseVector * i, w);
  }
}

// Phase 2, after the barrier: sixteen elements from one 16-byte load of the
// plain row and two of the selectors, one 16-byte store.
QK_HD void pair_fuse_compute(const NoisePair& p, uint32_t row_block, uint32_t column_block,
                             uint32_t tid, uint32_t block, const int8_t* staged) {
  const RowPlace at = fuse_row_of(p, row_block);
  const uint32_t c0 = kFuseVector * (column_block * block + tid);
  if (c0 >= uint32_t(p.k)) return;
  const uint64_t offset = uint64_t(at.row) * uint32_t(p.k) + c0;
  uint32_t x[4], e[8], out[4];
  load_u128(p.plain[at.side] + offset, x);
  load_u128(p.sel[at.side] + c0, e);
  load_u128(p.sel[at.side] + c0 + 8, e + 4);
  // Entries 4w .. 4w+3 are the halves of e[2w] and e[2w+1].
  const int8_t* row = staged;
  QK_UNROLL
  for (int w = 0; w < 4; ++w) {
    out[w] = fuse_word(x[w], e + 2 * w, [&](uint32_t i) { return row[i]; });
  }
  store_u128(p.noised[at.side] + offset, out);
}

}  // namespace quorl::noise
