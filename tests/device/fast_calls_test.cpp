// Device tier: the miners' fast calls on every build the GPU can run, against
// the reference model and against the staged calls they stand in for: the
// same outcomes, matrices, roots and B-only state. Skips without a GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "tests/support/b3sum.h"
#include "tests/support/device_builds.h"
#include "tests/support/device_env.h"
#include "tests/support/oracle.h"
#include "tests/support/small_shapes.h"
#include "tests/support/standard_context.h"

namespace quorl {
namespace {

using ref::Cv;
using test::kAllOnes;
using test::Oracle;

// The mining shape (small_shapes.h): k = 2048, and each matrix spans several
// commitment CTAs of 128 chunks, so the last-CTA hand-over runs.
const ref::Dims kDims = test::mining_dims();

using Context = test::StandardContext;

std::array<std::vector<int8_t>, 2> plain(const Context& ctx) {
  std::array<std::vector<int8_t>, 2> p{std::vector<int8_t>(size_t(kDims.m) * kDims.k),
                                       std::vector<int8_t>(size_t(kDims.n) * kDims.k)};
  EXPECT_EQ(qk_get_plain(ctx.h, p[0].data(), p[1].data()), 0);
  return p;
}

// Two attempts in a row (the second starts from counters the first left),
// then one of the staged call and one fast again on the staged call's
// leftovers: every one finds a reference cell and leaves the reference state.
TEST(DeviceFastCalls, FullAttemptsMatchTheReferenceAndTheStagedCall) {
  QK_REQUIRE_GPU_BUILD();
  const Cv key = test::random_cv(61);
  const ref::AttemptOperands first = ref::full_attempt(key, 3, 4, kDims);
  const ref::AttemptOperands second = ref::full_attempt(key, 5, 6, kDims);
  const Oracle first_oracle(first, kDims), second_oracle(second, kDims);
  const Cv first_target = first_oracle.target_for(1), second_target = second_oracle.target_for(2);
  for (const test::BuildName& build : test::runnable_builds()) {
    SCOPED_TRACE(build.name);
    Context ctx(build, kDims);
    ASSERT_NE(ctx.h, nullptr);
    const int32_t found = qk_mine_full_fast(ctx.h, key.data(), 3, 4, first_target.data());
    EXPECT_TRUE(first_oracle.accepts(found, first_target));
    EXPECT_EQ(qk_run(ctx.h), found) << "qk_run repeats the attempt";
    EXPECT_EQ(ctx.roots(), (std::array<Cv, 2>{first.a_hash, first.b_hash}));
    EXPECT_EQ(plain(ctx), (std::array<std::vector<int8_t>, 2>{first.a_plain, first.b_plain}));

    EXPECT_TRUE(second_oracle.accepts(
        qk_mine_full_fast(ctx.h, key.data(), 5, 6, second_target.data()), second_target));
    EXPECT_EQ(ctx.roots(), (std::array<Cv, 2>{second.a_hash, second.b_hash}));

    EXPECT_EQ(qk_mine_full(ctx.h, key.data(), 3, 4, first_target.data()), found);
    EXPECT_EQ(qk_mine_full_fast(ctx.h, key.data(), 3, 4, first_target.data()), found);
    EXPECT_EQ(ctx.roots(), (std::array<Cv, 2>{first.a_hash, first.b_hash}));
    const Cv zero{};
    EXPECT_EQ(qk_mine_full_fast(ctx.h, key.data(), 3, 4, zero.data()), -1);
  }
}

// A batch of four attempts that exactly two of them hit, through both batch
// calls on two contexts prepared alike: the same outcomes, each its own
// attempt's, and the same state after.
TEST(DeviceFastCalls, BonlyBatchMatchesTheStagedBatch) {
  QK_REQUIRE_GPU_BUILD();
  const Cv key = test::random_cv(62);
  constexpr uint64_t kPrepareSeed = 0xB1;
  const std::vector<uint64_t> nonces = {400, 401, 402, 403};
  std::vector<Oracle> judged;
  std::vector<ref::AttemptOperands> attempts;
  for (size_t i = 1; i <= nonces.size(); ++i) {
    attempts.push_back(ref::bonly_attempt(key, kPrepareSeed, {nonces.begin(), nonces.begin() + i}, kDims));
    judged.emplace_back(attempts.back(), kDims);
  }
  const Cv target = test::target_met_by(judged, 2);
  for (const test::BuildName& build : test::runnable_builds()) {
    SCOPED_TRACE(build.name);
    Context staged(build, kDims), fast(build, kDims);
    ASSERT_NE(staged.h, nullptr);
    ASSERT_NE(fast.h, nullptr);
    ASSERT_EQ(qk_prepare_a(staged.h, key.data(), target.data(), kPrepareSeed), 0);
    ASSERT_EQ(qk_prepare_a(fast.h, key.data(), target.data(), kPrepareSeed), 0);
    std::vector<int32_t> staged_results(4, -7), fast_results(4, -7);
    qk_mine_full_bonly_batch(staged.h, nonces[0], 4, staged_results.data());
    qk_mine_full_bonly_batch_fast(fast.h, nonces[0], 4, fast_results.data());
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(judged[i].accepts(fast_results[i], target)) << i;
    EXPECT_EQ(fast_results, staged_results);
    EXPECT_EQ(fast.b_plain(), attempts.back().b_plain);
    EXPECT_EQ(fast.roots(), (std::array<Cv, 2>{attempts.back().a_hash, attempts.back().b_hash}));
    EXPECT_TRUE(judged.back().accepts(qk_run(fast.h), target)) << "qk_run repeats the last search";

    std::vector<int32_t> none(2, -7);
    qk_mine_full_bonly_batch_fast(fast.h, 9, 0, none.data());
    EXPECT_EQ(none, std::vector<int32_t>(2, -7)) << "a count of 0 runs nothing";
  }
}

}  // namespace
}  // namespace quorl
