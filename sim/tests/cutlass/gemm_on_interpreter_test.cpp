// CUTLASS's int8 GEMM kernels on the interpreter alone: the PTX the build
// embedded in the kernels' object, every instruction decoded, and one
// launch per problem as cutlass::gemm::device::Gemm makes it, bit-exact
// against the host product under two schedules.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Configs, CutlassGemmOnInterpreter, ::testing::ValuesIn(int8_gemm_configs()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorl::sim::cutlass_check
