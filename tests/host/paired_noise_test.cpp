// Both operands' noise in two launches: the tables grid and the 16-byte
// fusion, their bodies run on the host over their launch grids, against the
// reference tables and noised operands.
#include <gtest/gtest.h>

#include <vector>

#include "cuda/gen/paired_noise.h"
#include "tests/support/b3sum.h"
#include "tests/support/host_grid.h"
#include "quorl_ref/matrix_gen.hpp"
#include "quorl_ref/noise.hpp"

namespace quorl {
namespace {

using ref::Cv;

struct Dims {
  int32_t m, n, k;
};

class PairedNoise : public ::testing::TestWithParam<Dims> {};

// The mining width; the narrowest k (four threads a row); a k whose threads
// do not fill a warp; and a k wider than one CTA's 4096 columns.
INSTANTIATE_TEST_SUITE_P(Shapes, PairedNoise,
                         ::testing::Values(Dims{16, 8, 2048}, Dims{8, 16, 64}, Dims{4, 4, 192},
                                           Dims{3, 2, 4160}),
                         [](const ::testing::TestParamInfo<Dims>& info) {
                           return std::to_string(info.param.m) + "_" +
                                  std::to_string(info.param.n) + "_" +
                                  std::to_string(info.param.k);
                         });

TEST_P(PairedNoise, TablesAndOperandsEqualTheReference) {
  const Dims d = GetParam();
  const int32_t rows[2] = {d.m, d.n};
  const Cv seeds[2] = {test::random_cv(uint64_t(d.k) + 1), test::random_cv(uint64_t(d.k) + 2)};
  const Cv tags[2] = {ref::a_tag(), ref::b_tag()};
  std::vector<int8_t> plain[2], noised[2], noise[2];
  std::vector<uint16_t> sel[2];
  noise::NoisePair pair{};
  for (int s = 0; s < 2; ++s) {
    plain[s] = ref::generate(uint64_t(s) + 40, int64_t(rows[s]) * d.k);
    // Extremes that wrap: the fusion adds modulo 256.
    plain[s][0] = 127;
    plain[s][1] = -128;
    noised[s].assign(plain[s].size(), 0);
    noise[s].assign(size_t(rows[s]) * 128, 0);
    sel[s].assign(size_t(d.k), 0);
    pair.plain[s] = plain[s].data();
    pair.noised[s] = noised[s].data();
    pair.noise[s] = noise[s].data();
    pair.sel[s] = sel[s].data();
    pair.rows[s] = rows[s];
    pair.tag[s] = tags[s].data();
    pair.seed[s] = seeds[s].data();
  }
  pair.k = d.k;

  test::run_grid(noise::pair_tables_shape(pair),
                 [&](Thread1D t) { noise::pair_tables_thread(t, pair); });
  const noise::PairFuseShape fuse = noise::pair_fuse_shape(pair);
  EXPECT_EQ(fuse.rows, uint32_t(d.m + d.n));
  const uint32_t row_span = fuse.block * 16;  // columns one CTA covers
  EXPECT_GE(fuse.columns * row_span, uint32_t(d.k));
  EXPECT_LT((fuse.columns - 1) * row_span, uint32_t(d.k)) << "no CTA beyond the row";
  for (uint32_t r = 0; r < fuse.rows; ++r) {
    for (uint32_t y = 0; y < fuse.columns; ++y) {
      alignas(16) int8_t staged[noise::kStagedNoise];
      for (uint32_t t = 0; t < fuse.block; ++t) noise::pair_fuse_stage(pair, r, t, fuse.block, staged);
      const noise::RowPlace at = noise::fuse_row_of(pair, r);
      for (int i = 0; i < noise::kStagedNoise; ++i) {
        ASSERT_EQ(staged[i], noise[at.side][size_t(noise::kNoiseWidth) * at.row + i % noise::kNoiseWidth])
            << "staged byte " << i << " of row " << r;
      }
      for (uint32_t t = 0; t < fuse.block; ++t) {
        noise::pair_fuse_compute(pair, r, y, t, fuse.block, staged);
      }
    }
  }
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s == 0 ? "A" : "B");
    EXPECT_EQ(noise[s], ref::noise_table(seeds[s], tags[s], rows[s]));
    EXPECT_EQ(sel[s], ref::selector_table(seeds[s], tags[s], d.k));
    EXPECT_EQ(noised[s], ref::noised_operand(plain[s].data(), rows[s], d.k, seeds[s], tags[s]));
  }
}

}  // namespace
}  // namespace quorl
