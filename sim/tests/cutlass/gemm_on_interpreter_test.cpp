// CUTLASS's int8 GEMM kernels on the interpreter alone: the PTX the build
// embedded in the kernels' object, every instruction decoded, and one
// launch per problem as cutlass::gemm::device::Gemm makes it, bit-exact
// against the host product under two schedules.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/tests/cutlass/interpreter_gemm.h"
#include "sim/tests/support/ptx_decode_check.h"

namespace quorl::sim::cutlass_check {
namespace {

TEST(CutlassGemmPtx, EveryKernelDecodesCompletely) {
  test::expect_every_kernel_decodes(cutlass_modules(), QK_CUTLASS_PTX_DIR, "sm_80", int8_gemm_configs().size());
}

class CutlassGemmOnInterpreter : public ::testing::TestWithParam<Int8GemmConfig> {};

TEST_P(CutlassGemmOnInterpreter, MatchesTheHostProductInEveryCell) {
  for (const GemmShape shape : gemm_shapes()) {
    const GemmCase problem(shape);
    const std::vector<int32_t> want = problem.product();
    for (uint64_t seed : {1, 2}) {
      SCOPED_TRACE(problem.name() + ", seed " + std::to_string(seed));
      const InterpreterRun run = run_on_interpreter(GetParam(), problem, seed);
      ASSERT_EQ(run.error, "");
      ASSERT_EQ(run.outcome.fault, LaunchOutcome::Fault::kOk) << run.outcome.report;
      EXPECT_EQ(compare_cells(run.d, want, shape.n), "");
    }
  }
}

// A plain GEMM's CTAs on two threads give the serial launch: D, the outcome
// and every counter, per CTA too.
TEST(CutlassGemmOnInterpreterThreads, TwoThreadsGiveTheSerialLaunch) {
  const GemmCase problem(gemm_shapes()[1]);
  auto same = [](const Counters& a, const Counters& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (uint64_t seed : {1, 2}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const InterpreterRun serial = run_on_interpreter(int8_gemm_configs()[0], problem, seed, 1);
    const InterpreterRun parallel = run_on_interpreter(int8_gemm_configs()[0], problem, seed, 2);
    ASSERT_EQ(serial.error, "");
    ASSERT_EQ(serial.outcome.fault, LaunchOutcome::Fault::kOk) << serial.outcome.report;
    ASSERT_GT(serial.outcome.counters.per_cta.size(), 1u);
    EXPECT_EQ(parallel.outcome.fault, serial.outcome.fault) << parallel.outcome.report;
    EXPECT_EQ(parallel.d, serial.d);
    EXPECT_EQ(parallel.outcome.lane_instructions, serial.outcome.lane_instructions);
    EXPECT_TRUE(same(parallel.outcome.counters.total, serial.outcome.counters.total));
    for (size_t i = 0; i < serial.outcome.counters.per_cta.size(); ++i) {
      EXPECT_TRUE(same(parallel.outcome.counters.per_cta[i], serial.outcome.counters.per_cta[i])) << "CTA " << i;
    }
    EXPECT_EQ(parallel.outcome.counters.unique_read_bytes, serial.outcome.counters.unique_read_bytes);
    EXPECT_EQ(parallel.outcome.counters.unique_written_bytes, serial.outcome.counters.unique_written_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Configs, CutlassGemmOnInterpreter, ::testing::ValuesIn(int8_gemm_configs()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorl::sim::cutlass_check
