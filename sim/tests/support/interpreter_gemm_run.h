// One CUTLASS GEMM launch run by the interpreter alone, without a runtime:
// the operands of an int8 case in simulated global memory, the one kernel
// launch CUTLASS's device-level API would make (its Params passed by value)
// run on a simulated device, and D read back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/exec/launch.h"
#include "sim/tests/support/ptx_directory.h"

namespace quorl::sim::test {

struct InterpreterRun {
  std::string error;  // why nothing ran (no such kernel, a parameter size mismatch)
  LaunchOutcome outcome;
  std::vector<int32_t> d;  // M×N row-major, after the launch
  double seconds = 0;      // CPU time of the launch alone, on every thread that ran it
};

// The launch as each check's configuration describes it.
struct GemmLaunch {
  std::string error;   // why no launch could be described
  std::string kernel;  // its mangled name, as the PTX names the entry
  unsigned grid[3] = {}, block[3] = {};
  unsigned dynamic_shared_bytes = 0;
  std::vector<uint8_t> params;     // the Params' bytes
  uint32_t registers_per_thread = 0;  // of the machine code; 0 when not known
};

// A check's own launch description, its fields as GemmLaunch names them.
template <class Launch>
GemmLaunch gemm_launch(const Launch& launch) {
  GemmLaunch out;
  out.kernel = launch.kernel;
  for (int i = 0; i < 3; ++i) out.grid[i] = launch.grid[i], out.block[i] = launch.block[i];
  out.dynamic_shared_bytes = launch.dynamic_shared_bytes;
  out.params = launch.params;
  return out;
}

// D = A·B (A M×K row-major, B K×N column-major) by the kernel
// `describe(a, b, d)` names for those device addresses, found in `modules`
// and run on `model` with its warps and CTAs scheduled by `seed`, its CTAs
// on `threads` threads (0: QK_SIM_THREADS).
InterpreterRun run_gemm_on_interpreter(const PtxModules& modules, const DeviceModel* model,
                                       const std::vector<int8_t>& a, const std::vector<int8_t>& b, int m,
                                       int n, uint64_t seed,
                                       const std::function<GemmLaunch(uint64_t a, uint64_t b, uint64_t d)>& describe,
                                       int threads = 0);

}  // namespace quorl::sim::test
