// Device tier of a context's own CTAs per multiprocessor (qk_set_ctas_per_sm)
// on the builds with a persistent grid: each value searches as the reference
// model says, and on a simulated GPU (whose runtime logs every launch to
// QK_SIM_COUNTERS, read once per process, hence the child) the search
// really launched that many CTAs per multiprocessor. Builds without the grid
// refuse any value but 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "rules/variant_choice.h"
#include "tests/support/b3sum.h"
#include "tests/support/child_process.h"
#include "tests/support/device_builds.h"
#include "tests/support/device_env.h"
#include "tests/support/oracle.h"
#include "tests/support/small_shapes.h"
#include "tests/support/standard_context.h"

namespace quorl {
namespace {

using ref::Cv;

const ref::Dims kDims = test::mining_dims();

// The grid of every persistent search launch logged since `offset` bytes of
// the counter file: sm120a's gemm_g, h100tma's fused engine.
std::vector<unsigned> persistent_grids(const std::string& path, std::streamoff offset) {
  std::ifstream in(path);
  in.seekg(offset);
  std::vector<unsigned> grids;
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json launch = nlohmann::json::parse(line);
    const std::string kernel = launch.at("kernel");
    if (kernel.find("6gemm_gI") != std::string::npos || kernel.find("gemm_hopper_tma_bound_g") != std::string::npos) {
      grids.push_back(launch.at("grid").at(0).get<unsigned>());
    }
  }
  return grids;
}

std::streamoff file_size(const char* path) {
  std::ifstream in(path, std::ios::ate);
  return in ? std::streamoff(in.tellg()) : 0;
}

TEST(DeviceCtasPerSm, EachValueSearchesLikeTheReferenceOnItsGrid) {
  QK_REQUIRE_GPU_BUILD();
  const Cv key = test::random_cv(61);
  const ref::AttemptOperands op = ref::full_attempt(key, 3, 4, kDims);
  const test::Oracle oracle(op, kDims);
  const Cv target = oracle.target_for(1);
  int multiprocessors = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
  const char* counters = std::getenv("QK_SIM_COUNTERS");
  bool ran = false;
  for (const test::BuildName& build : test::runnable_builds()) {
    if (!has_persistent_grid(build.variant)) continue;
    SCOPED_TRACE(build.name);
    ran = true;
    test::StandardContext ctx(build, kDims);
    ASSERT_NE(ctx.h, nullptr);
    for (int ctas : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << ctas << " CTAs per SM");
      ASSERT_EQ(qk_set_ctas_per_sm(ctx.h, ctas), 0);
      EXPECT_EQ(qk_ctas_per_sm(ctx.h), ctas);
      const std::streamoff before = counters ? file_size(counters) : 0;
      EXPECT_TRUE(oracle.accepts(qk_mine_full(ctx.h, key.data(), 3, 4, target.data()), target));
      if (counters != nullptr) {
        const std::vector<unsigned> grids = persistent_grids(counters, before);
        ASSERT_FALSE(grids.empty()) << "no persistent search logged in " << counters;
        for (unsigned grid : grids) EXPECT_EQ(grid, unsigned(ctas * multiprocessors));
      }
    }
    ASSERT_EQ(qk_set_ctas_per_sm(ctx.h, 0), 0);
    EXPECT_EQ(qk_ctas_per_sm(ctx.h), 1) << "back to the environment's (unset: 1)";
  }
  if (!ran) GTEST_SKIP() << "no build with a persistent grid runs here";
}

TEST(DeviceCtasPerSm, TheSimulatorSeesTheGridOfEachValue) {
  QK_REQUIRE_GPU_BUILD();
  if (!test::device_simulated()) GTEST_SKIP() << "the launches are counted on a simulated GPU";
  QK_SKIP_WHERE_NO_CHILDREN();
  const std::vector<test::BuildName> builds = test::runnable_builds();
  if (std::none_of(builds.begin(), builds.end(), [](const test::BuildName& b) { return has_persistent_grid(b.variant); })) {
    GTEST_SKIP() << "no build with a persistent grid runs here";
  }
  const std::string path = ::testing::TempDir() + "ctas_per_sm_" + std::to_string(::getpid()) + ".jsonl";
  std::remove(path.c_str());
  test::expect_child_passes("QK_SIM_COUNTERS=" + path, "DeviceCtasPerSm.EachValue*");
  std::remove(path.c_str());
}

// Out of range on every build, and any value but 0 on a build without a
// persistent grid, is refused and changes nothing.
TEST(DeviceCtasPerSm, RefusalsChangeNothing) {
  QK_REQUIRE_GPU_BUILD();
  for (const test::BuildName& build : test::runnable_builds()) {
    SCOPED_TRACE(build.name);
    test::StandardContext ctx(build, kDims);
    ASSERT_NE(ctx.h, nullptr);
    const bool grid = has_persistent_grid(build.variant);
    const int in_force = qk_ctas_per_sm(ctx.h);
    EXPECT_EQ(in_force, grid ? 1 : 0);
    EXPECT_EQ(qk_set_ctas_per_sm(ctx.h, 2), grid ? cudaSuccess : cudaErrorNotSupported);
    const int set = grid ? 2 : 0;
    EXPECT_EQ(qk_set_ctas_per_sm(ctx.h, -1), cudaErrorInvalidValue);
    EXPECT_EQ(qk_set_ctas_per_sm(ctx.h, QK_MAX_CTAS_PER_SM + 1), cudaErrorInvalidValue);
    EXPECT_EQ(qk_ctas_per_sm(ctx.h), set);
    EXPECT_EQ(qk_set_ctas_per_sm(ctx.h, QK_MAX_CTAS_PER_SM), grid ? cudaSuccess : cudaErrorNotSupported);
    EXPECT_EQ(qk_ctas_per_sm(ctx.h), grid ? QK_MAX_CTAS_PER_SM : 0);
    EXPECT_EQ(qk_set_ctas_per_sm(ctx.h, 0), cudaSuccess);
    EXPECT_EQ(qk_ctas_per_sm(ctx.h), in_force);
    // The refusals left no error behind: the context still mines.
    const Cv zero{};
    uint32_t a_root[8], b_root[8];
    EXPECT_EQ(qk_mine_full(ctx.h, zero.data(), 1, 2, zero.data()), -1);
    EXPECT_EQ(qk_get_hashes(ctx.h, a_root, b_root), 0);
  }
}

}  // namespace
}  // namespace quorl
