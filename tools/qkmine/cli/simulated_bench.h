// qkmine bench --simulated PART: without a GPU, the B-only attempt rate of
// each shape on a simulated part (sim/, the simulated build only), predicted
// from the work the simulator counted (bench/perf_model.h, the model the
// speed figures in docs/performance.md come from). Nothing here is measured:
// every figure is marked predicted.
#pragma once

#include <string>
#include <vector>

#include "tools/qkmine/bench/bench_shapes.h"

namespace qkmine {

// Whether this qkmine runs on the simulated GPU (the simulated build).
bool simulated_build();

// Runs the command; the process must not have made a CUDA call yet (the
// simulator reads its part when it starts). Returns the exit status.
int run_simulated_bench(const std::string& part, const std::vector<BenchShape>& shapes, int attempts, bool json);

}  // namespace qkmine
