#include "sim/tests/support/interpreter_gemm_run.h"

#include <cstring>

#include "sim/exec/global_memory.h"

namespace quorl::sim::test {
namespace {

// Why `kernel` cannot run `launch`, or "".
std::string launch_mismatch(const GemmLaunch& launch, const Kernel* kernel) {
  if (!launch.error.empty()) return launch.error;
  if (launch.kernel.empty()) return "the GEMM kernel's mangled type name is not understood";
  if (kernel == nullptr) return "no kernel " + launch.kernel + " in the PTX";
  if (kernel->params.size() != 1 || kernel->params[0].size != launch.params.size()) {
    return "the kernel takes " + std::to_string(kernel->param_bytes) + " bytes in " +
           std::to_string(kernel->params.size()) + " parameters, not the " + std::to_string(launch.params.size()) +
           " bytes of Params";
  }
  return "";
}

}  // namespace

InterpreterRun run_gemm_on_interpreter(const PtxModules& modules, const DeviceModel* model,
                                       const std::vector<int8_t>& a_host, const std::vector<int8_t>& b_host, int m,
                                       int n, uint64_t seed,
                                       const std::function<GemmLaunch(uint64_t a, uint64_t b, uint64_t d)>& describe,
                                       int threads) {
  InterpreterRun run;
  GlobalMemory& memory = GlobalMemory::instance();
  const size_t d_bytes = size_t(m) * n * sizeof(int32_t);
  const uint64_t a = memory.allocate(0, a_host.size());
  const uint64_t b = memory.allocate(0, b_host.size());
  const uint64_t d = memory.allocate(0, d_bytes);
  if (a == 0 || b == 0 || d == 0) {
    run.error = "simulated device memory exhausted";
  } else {
    std::memcpy(memory.host_view(a, a_host.size()), a_host.data(), a_host.size());
    std::memcpy(memory.host_view(b, b_host.size()), b_host.data(), b_host.size());
    std::memset(memory.host_view(d, d_bytes), 0xCD, d_bytes);  // a cell nobody writes shows

    const GemmLaunch launch = describe(a, b, d);
    const auto [module, kernel] = find_kernel(modules, launch.kernel);
    run.error = launch_mismatch(launch, kernel);
    if (run.error.empty()) {
      LaunchRequest request;
      request.kernel = kernel;
      request.module = module;
      request.model = model;
      request.grid = {launch.grid[0], launch.grid[1], launch.grid[2]};
      request.block = {launch.block[0], launch.block[1], launch.block[2]};
      request.dynamic_shared_bytes = launch.dynamic_shared_bytes;
      request.params.assign(kernel->param_bytes, 0);
      std::memcpy(request.params.data() + kernel->params[0].offset, launch.params.data(), launch.params.size());
      request.seed = seed;
      request.registers_per_thread = launch.registers_per_thread;
      request.threads = threads;
      run.outcome = run_launch(request);
      run.seconds = run.outcome.cpu_seconds;
      run.d.resize(size_t(m) * n);
      std::memcpy(run.d.data(), memory.host_view(d, d_bytes), d_bytes);
    }
  }
  for (uint64_t block : {a, b, d}) {
    if (block != 0) memory.release(block);
  }
  return run;
}

}  // namespace quorl::sim::test
