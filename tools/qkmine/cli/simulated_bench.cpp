#include "tools/qkmine/cli/simulated_bench.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "bench/launch_log.h"
#include "tools/qkmine/bench/predicted_rate.h"
#include "host/gpu_context.h"
#include "quorl_kernel.h"
#include "tools/qkmine/cli/commands.h"
#include "tools/qkmine/core/devices.h"

namespace qkmine {
namespace {

using quorl::bench::LaunchWork;
using quorl::bench::PartRates;

constexpr const char* kCaveat =
    "qkmine bench: PREDICTED, not measured: the library's kernels ran on a simulated %s (sim/), which counted "
    "their work; the rates are the speed model's estimates for the real part (docs/performance.md), 'at most' "
    "from what no schedule can beat (only on parts with a published highest clock)\n";

// A scratch file for the simulator's per-launch counter lines, removed at the end.
struct CounterFile {
  std::string path;
  CounterFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qkmine-counters-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::close(fd), path = name;
  }
  ~CounterFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

struct ShapePrediction {
  BenchShape shape;
  std::string failure;
  PredictedRate rate;
};

ShapePrediction predict_shape(const PartRates& part, const BenchShape& shape, int attempts, const std::string& counters) {
  ShapePrediction out{shape, "", {}};
  const GpuContext ctx(0, shape.m, shape.n, shape.k);
  if (!ctx.ok()) {
    out.failure = "the library made no context of this shape on it (qkmine devices: the builds it runs)";
    return out;
  }
  const uint64_t begin = quorl::bench::counter_file_offset(counters);
  float ms = 0;
  if (qk_bench_bonly_batch(ctx.get(), attempts, &ms) < 0) {
    out.failure = "the B-only batch failed";
    return out;
  }
  const uint64_t end = quorl::bench::counter_file_offset(counters);
  try {
    out.rate = predict_rate(part, quorl::bench::read_launches(counters, begin, end, {}, part.arch), attempts);
  } catch (const std::exception& e) {
    out.failure = std::string("unreadable counters: ") + e.what();
  }
  if (out.failure.empty() && out.rate.launches == 0) out.failure = "the batch launched nothing";
  return out;
}

std::string shape_text(const BenchShape& s) {
  return std::to_string(s.m) + "x" + std::to_string(s.n) + "x" + std::to_string(s.k);
}

nlohmann::json json_line(const std::string& part, const ShapePrediction& p) {
  nlohmann::json j = {{"simulated", part}, {"predicted", true}, {"shape", shape_text(p.shape)},
                      {"attempts", p.rate.attempts}};
  if (!p.failure.empty()) {
    j["error"] = p.failure;
    return j;
  }
  j["launches"] = p.rate.launches;
  j["predicted_bonly_attempts_per_s"] = p.rate.per_s();
  j["predicted_bonly_attempts_per_s_at_most"] =
      p.rate.at_most_per_s() < 0 ? nlohmann::json(nullptr) : nlohmann::json(p.rate.at_most_per_s());
  j["predicted_bound_by"] = p.rate.bound_by;
  return j;
}

}  // namespace

bool simulated_build() {
#ifdef QKMINE_SIMULATED
  return true;
#else
  return false;
#endif
}

int run_simulated_bench(const std::string& key, const std::vector<BenchShape>& shapes, int attempts, bool json) {
  const PartRates* part = quorl::bench::part_rates(key);
  if (part == nullptr) return usage_error("bench", "--simulated takes a100, rtx4090, h100 or rtx5090");
  if (!simulated_build()) {
    return usage_error("bench", "--simulated needs the simulated build: scripts/qkmine.sh --simulated bench "
                                "--simulated " + key + " (README: Without a GPU)");
  }
  const CounterFile counters;
  if (counters.path.empty()) {
    std::fprintf(stderr, "qkmine bench: cannot make a file for the simulator's counters\n");
    return kExitFailed;
  }
  // Read by the simulator when it starts, at the first CUDA call below.
  ::setenv("QK_SIM_DEVICE", part->key, 1);
  ::setenv("QK_SIM_COUNTERS", counters.path.c_str(), 1);
  if (visible_gpus() == 0) {
    std::fprintf(stderr, "qkmine bench: the simulator offers no %s\n", part->key);
    return kExitFailed;
  }
  std::fprintf(stderr, kCaveat, part->key);
  if (!json) {
    std::printf("%-18s %9s %28s %28s %9s\n", "shape (simulated)", "launches", "B-only attempts/s, predicted",
                "at most, predicted", "bound by");
  }
  bool failed = false;
  for (const BenchShape& shape : shapes) {
    const ShapePrediction p = predict_shape(*part, shape, attempts, counters.path);
    failed |= !p.failure.empty();
    if (json) {
      std::printf("%s\n", json_line(part->key, p).dump().c_str());
    } else if (!p.failure.empty()) {
      std::printf("%-18s %s\n", shape_text(shape).c_str(), p.failure.c_str());
    } else {
      char at_most[32] = "-";
      if (p.rate.at_most_per_s() > 0) std::snprintf(at_most, sizeof at_most, "%.4g", p.rate.at_most_per_s());
      std::printf("%-18s %9zu %28.4g %28s %9s\n", shape_text(shape).c_str(), p.rate.launches, p.rate.per_s(),
                  at_most, p.rate.bound_by);
    }
    std::fflush(stdout);
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace qkmine
