#include "sim/exec/launch.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "sim/exec/cta.h"
#include "sim/exec/cta_sequence.h"
#include "sim/exec/worker_pool.h"
#include "sim/switches.h"

namespace quorl::sim {
namespace {

// QK_SIM_THREADS, or every core.
int default_threads() {
  if (const char* v = switch_value(Switch::kThreads)) return std::max(1, std::atoi(v));
  return std::max(1, int(std::thread::hardware_concurrency()));
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

LaunchOutcome run_launch(const LaunchRequest& request) {
  LaunchOutcome out;
  const Kernel& k = *request.kernel;
  if (!k.unsupported.empty()) {
    out.fault = LaunchOutcome::Fault::kUnsupported;
    out.report = "kernel " + k.name + " cannot run on the simulator: " + k.unsupported;
    return out;
  }
  // One look at the allocations for the whole launch: the runtime
  // serialises launches with allocation.
  const std::vector<GlobalMemory::Block> blocks = GlobalMemory::instance().snapshot();
  CtaSequence sequence(request, out, blocks.size());
  std::mutex cpu_mutex;
  auto work = [&] {
    const double start = thread_seconds();
    CtaRunner runner(request, blocks, sequence);
    while (const std::optional<uint64_t> position = sequence.claim()) runner.run(*position);
    std::lock_guard<std::mutex> lock(cpu_mutex);
    out.cpu_seconds += thread_seconds() - start;
  };
  const uint64_t threads = std::min<uint64_t>(request.threads > 0 ? request.threads : default_threads(),
                                              request.grid.count());
  if (threads <= 1) {
    work();
  } else {
    WorkerPool::instance().run(int(threads - 1), work);
  }
  sequence.close();
  return out;
}

}  // namespace quorl::sim
