#include "sim/tests/cutlass/interpreter_gemm.h"

#include "sim/exec/device_model.h"

namespace quorl::sim::cutlass_check {

const test::PtxModules& cutlass_modules() {
  static const test::PtxModules parsed = test::parse_ptx_directory(QK_CUTLASS_PTX_DIR);
  return parsed;
}

InterpreterRun run_on_interpreter(const Int8GemmConfig& config, const GemmCase& problem, uint64_t seed,
                                  int threads) {
  return test::run_gemm_on_interpreter(
      cutlass_modules(), find_device_model("a100"), problem.a, problem.b, problem.shape.m, problem.shape.n, seed,
      [&](uint64_t a, uint64_t b, uint64_t d) { return test::gemm_launch(config.launch(problem.shape, a, b, d)); },
      threads);
}

}  // namespace quorl::sim::cutlass_check
