// One CUTLASS GEMM launch run by the interpreter alone, without a runtime:
// the kernel found in the PTX the build extracted from the kernels' object,
// its parameters the bytes of the Params cutlass::gemm::device::Gemm
// would pass, the operands in simulated global memory.
#pragma once

#include <cstdint>

#include "sim/tests/cutlass/gemm_case.h"
#include "sim/tests/support/interpreter_gemm_run.h"

namespace quorl::sim::cutlass_check {

// Every PTX file extracted from the kernels' object (QK_CUTLASS_PTX_DIR), parsed once.
const test::PtxModules& cutlass_modules();

using test::InterpreterRun;

// D = A·B for `problem` by `config`'s kernel on a simulated A100, its warps
// and CTAs scheduled by `seed`, on `threads` threads (0: QK_SIM_THREADS).
InterpreterRun run_on_interpreter(const Int8GemmConfig& config, const GemmCase& problem, uint64_t seed,
                                  int threads = 0);

}  // namespace quorl::sim::cutlass_check
