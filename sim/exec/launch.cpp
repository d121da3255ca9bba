#include "sim/exec/launch.h"

#include <algorithm>
#include <numeric>
#include <random>

#include "sim/exec/cta.h"

namespace quorl::sim {

LaunchOutcome run_launch(const LaunchRequest& request) {
  LaunchOutcome out;
  const Kernel& k = *request.kernel;
  if (!k.unsupported.empty()) {
    out.fault = LaunchOutcome::Fault::kUnsupported;
    out.report = "kernel " + k.name + " cannot run on the simulator: " + k.unsupported;
    return out;
  }
  // CTAs one after another, in an order the seed picks: a kernel whose
  // result depends on the order of its CTAs shows it across seeds.
  std::vector<uint64_t> order(request.grid.count());
  std::iota(order.begin(), order.end(), 0);
  std::mt19937_64 rng(request.seed ^ 0x9e3779b97f4a7c15ull);
  std::shuffle(order.begin(), order.end(), rng);
  CtaRunner runner(request, out);
  for (uint64_t index : order) {
    const Dim3 cta{uint32_t(index % request.grid.x), uint32_t(index / request.grid.x % request.grid.y),
                   uint32_t(index / (uint64_t(request.grid.x) * request.grid.y))};
    if (!runner.run(cta)) break;
  }
  runner.finish();
  return out;
}

}  // namespace quorl::sim
