// qkmine bench: stage times, B-only attempt rates and the search pass of each
// build beside cuBLASLt on one GPU, as a table or JSON lines, plotted with
// matplotlib on request; a warning when the GPU throttled meanwhile.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/qkmine/bench/bench_measure.h"
#include "tools/qkmine/bench/bench_plot.h"
#include "tools/qkmine/bench/bench_report.h"
#include "tools/qkmine/bench/bench_shapes.h"
#include "tools/qkmine/cli/simulated_bench.h"
#include "host/gpu_builds.h"
#include "rules/variant_choice.h"
#include "tools/qkmine/cli/commands.h"
#include "tools/qkmine/workers/cuda_presence.h"
#include "tools/qkmine/core/device_settings.h"
#include "tools/qkmine/core/devices.h"
#include "tools/qkmine/core/numbers.h"
#include "tools/qkmine/workers/gpu_info.h"
#include "tools/qkmine/monitoring/nvml_telemetry.h"

namespace qkmine {
namespace {

constexpr const char* kShapes = "4096x4096x2048,8192x8192x2048,16384x16384x2048";
// The simulator interprets the kernels on the CPU: small shapes, one attempt.
constexpr const char* kSimulatedShapes = "256x256x2048";

int usage(const std::string& why) { return usage_error("bench", why); }

// Whether a build that GPU `device` runs has a persistent grid to size.
bool runs_a_persistent_grid(int device) {
  const std::optional<GpuInfo> gpu = describe_gpu(device, -1);
  if (!gpu) return false;
  const std::vector<BuildInfo> builds = runnable_builds(gpu->major, gpu->minor);
  return std::any_of(builds.begin(), builds.end(), [](const BuildInfo& b) { return quorl::has_persistent_grid(b.variant); });
}

struct BenchOptions {
  std::optional<int64_t> device = 0, reps = 20;  // nullopt: malformed
  std::optional<std::string> attempts;           // its default depends on --simulated
  std::optional<std::string> shapes, ctas_per_sm, simulated, plot;
  bool json = false;
};

int run_bench(const BenchOptions& opt) {
  const std::optional<int64_t> device = opt.device;
  if (!device || *device < 0) return usage("--device takes a GPU ordinal");
  const std::optional<int64_t> reps = opt.reps;
  if (!reps || *reps < 1 || *reps > 100000) return usage("--reps takes 1 to 100000");
  const bool simulated = opt.simulated.has_value();
  const auto attempts = opt.attempts ? parse_integer(*opt.attempts) : std::optional<int64_t>(simulated ? 1 : 20);
  if (!attempts || *attempts < 1 || *attempts > 100000) return usage("--attempts takes 1 to 100000");
  std::vector<BenchShape> shapes;
  const std::string problem = parse_shapes(opt.shapes.value_or(simulated ? kSimulatedShapes : kShapes), shapes);
  if (!problem.empty()) return usage(problem);
  if (simulated) return run_simulated_bench(*opt.simulated, shapes, int(*attempts), opt.json);
  const std::optional<int> ctas = ctas_per_sm_value(opt.ctas_per_sm.value_or("auto"));
  if (!ctas) return usage(std::string("--") + kCtasPerSmOption + " " + ctas_per_sm_rule());
  const std::string plot = opt.plot.value_or("");
  if (opt.plot && !plot_format_known(plot)) return usage("--plot takes a file name ending in .png or .svg");

  const int visible = visible_gpus();
  if (visible == 0) {
    std::fprintf(stderr, "qkmine bench: no CUDA device visible (%s); nothing to measure\n",
                 no_device_reason(probe_cuda()).c_str());
    return kExitNoGpu;
  }
  if (*device >= visible) return usage("GPU " + std::to_string(*device) + " is not visible");
  if (*ctas > 0 && !runs_a_persistent_grid(int(*device))) {
    return usage(std::string("--") + kCtasPerSmOption + ": no build GPU " + std::to_string(*device) +
                 " runs has a persistent grid (sm120a and h100tma have one)");
  }

  // Telemetry when the driver's NVML is there; without it the fields are left out.
  const std::unique_ptr<TelemetrySource> nvml = open_nvml(gpu_bus_ids());
  const BenchRun run = measure_bench(int(*device), shapes, int(*reps), int(*attempts), *ctas, nvml.get());
  const std::vector<std::string> lines = bench_json_lines(run);
  if (opt.json) {
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  } else {
    std::fputs(bench_table(run).c_str(), stdout);
  }
  std::fflush(stdout);
  for (const ShapeBench& s : run.shapes) {
    if (!throttled_during(s)) continue;
    std::fprintf(stderr,
                 "qkmine bench: warning: GPU %d was throttled while %dx%dx%d was measured (%s): those figures are "
                 "below what it sustains unthrottled\n",
                 int(*device), s.m, s.n, s.k, telemetry_text(*s.telemetry).c_str());
  }
  if (opt.plot) {
    const std::string failed = draw_plot(lines, plot);
    if (!failed.empty()) {
      std::fprintf(stderr, "qkmine bench: cannot draw %s: %s\n", plot.c_str(), failed.c_str());
      return kExitFailed;
    }
  }
  return kExitOk;
}

}  // namespace

CommandSpec bench_command() {
  const auto o = std::make_shared<BenchOptions>();
  return {"bench",
          "time the stages, the B-only attempt rates and the search pass beside cuBLASLt on a GPU (exit 3: no GPU), or "
          "predict the B-only rate on a simulated part (--simulated)",
          "",
          {{"device", "N", "GPU ordinal", into(o->device), "0"},
           {"shapes", "MxNxK,...", "shapes to measure", into(o->shapes), kShapes},
           {"reps", "R", "search passes per timing, 1 to 100000", into(o->reps), "20"},
           {"attempts", "A", "attempts per profile average and per B-only bench, 1 to 100000", into(o->attempts),
            "20"},
           {kCtasPerSmOption, "N|auto",
            std::string("CTAs per multiprocessor of the sm120a and h100tma persistent grids, 1 to 32 (as mine --") +
                kCtasPerSmOption + ")",
            into(o->ctas_per_sm), "auto, the environment's"},
           {"simulated", "PART",
            "no GPU: predict the B-only attempt rate on a simulated a100, rtx4090, h100 or rtx5090 from the work "
            "the simulator counts (the simulated build; shapes default to 256x256x2048, attempts to 1)",
            into(o->simulated), "", false, {}, {}, {"device", "reps", kCtasPerSmOption, "plot"}},
           {"json", nullptr, "print JSON lines: the run, then one per shape", into(o->json)},
           {"plot", "FILE", "also draw the TOPS per shape with matplotlib, PNG or SVG by the extension",
            into(o->plot)}},
          [o] { return run_bench(*o); }};
}

}  // namespace qkmine
