// qkmine tune: for each GPU, measures B-only attempts per second with each
// candidate number of CTAs per multiprocessor of its build's persistent grid
// and writes the fastest into a config file's [mine] section (`devices` and
// `ctas-per-sm`, in the same order), where `qkmine mine --config` finds it.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/qkmine/cli/commands.h"
#include "tools/qkmine/tune/ctas_choice.h"
#include "tools/qkmine/tune/tune_config.h"
#include "tools/qkmine/tune/tune_measure.h"
#include "tools/qkmine/workers/cuda_presence.h"
#include "tools/qkmine/core/device_settings.h"
#include "tools/qkmine/core/devices.h"
#include "quorl_kernel.h"

namespace qkmine {
namespace {

constexpr const char* kShape = "8192x8192x2048";
constexpr const char* kCandidates = "1,2,3,4";

int usage(const std::string& why) { return usage_error("tune", why); }

// "1,2,4": distinct values of 1 to the library's most; empty when refused.
std::vector<int> parse_candidates(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const std::optional<int> v = ctas_per_sm_value(item);
    if (!v || *v == 0) return {};
    for (const int seen : out) {
      if (seen == *v) return {};
    }
    out.push_back(*v);
  }
  return out;
}

struct TuneOptions {
  std::optional<std::string> devices, shape, candidates, write_config;
  std::optional<int64_t> attempts = 20;  // nullopt: malformed
};

int run_tune(const TuneOptions& opt) {
  std::vector<BenchShape> shapes;
  if (const std::string problem = parse_shapes(opt.shape.value_or(kShape), shapes); !problem.empty()) {
    return usage("--shape: " + problem);
  }
  if (shapes.size() != 1) return usage("--shape takes one MxNxK");
  const std::vector<int> candidates = parse_candidates(opt.candidates.value_or(kCandidates));
  if (candidates.empty()) return usage("--candidates takes distinct integers from 1 to " + std::to_string(QK_MAX_CTAS_PER_SM));
  const std::optional<int64_t> attempts = opt.attempts;
  if (!attempts || *attempts < 1 || *attempts > 100000) return usage("--attempts takes 1 to 100000");
  const std::string list = opt.devices.value_or("all");
  if (list == "cpu") return usage("--devices: the CPU reference model has no CTAs to tune");

  const int visible = visible_gpus();
  if (visible == 0) {
    std::fprintf(stderr, "qkmine tune: no CUDA device visible (%s); nothing to measure\n",
                 no_device_reason(probe_cuda()).c_str());
    return kExitNoGpu;
  }
  std::string error;
  const std::vector<Device> devices = parse_device_list(list, visible, error);
  if (devices.empty()) return usage("--devices: " + error);

  std::string ordinals, chosen;
  bool failed = false;
  for (const Device& d : devices) {
    CtasMeasurement measurement(d.gpu, shapes[0], int(*attempts));
    std::string value = "auto";
    if (!measurement.failure().empty()) {
      std::fprintf(stderr, "qkmine tune: %s: %s\n", d.name().c_str(), measurement.failure().c_str());
      failed = true;
    } else if (!measurement.has_grid()) {
      std::printf("%s: its build has no persistent grid (sm120a and h100tma have one): auto\n", d.name().c_str());
    } else {
      const CtasChoice choice =
          choose_ctas_per_sm(candidates, [&](int ctas) { return measurement.rate(ctas); });
      std::printf("%s: %s\n", d.name().c_str(), choice_text(choice).c_str());
      if (choice.ctas_per_sm > 0) value = std::to_string(choice.ctas_per_sm);
      else failed = true;
    }
    std::fflush(stdout);
    ordinals += (ordinals.empty() ? "" : ",") + std::to_string(d.gpu);
    chosen += (chosen.empty() ? "" : ",") + value;
  }
  const std::vector<ConfigSetting> settings = {{"devices", ordinals}, {kCtasPerSmOption, chosen}};
  if (const std::optional<std::string>& path = opt.write_config) {
    if (const std::string why = write_mine_settings(*path, settings); !why.empty()) {
      std::fprintf(stderr, "qkmine tune: %s\n", why.c_str());
      return kExitFailed;
    }
    std::fprintf(stderr, "qkmine tune: wrote devices = \"%s\" and %s = \"%s\" into %s's [mine] section\n",
                 ordinals.c_str(), kCtasPerSmOption, chosen.c_str(), path->c_str());
  } else {
    std::fprintf(stderr, "qkmine tune: for a config file's [mine] section (--write-config FILE writes it):\n");
    std::fputs(with_mine_settings("", settings).c_str(), stderr);
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace

CommandSpec tune_command() {
  const auto o = std::make_shared<TuneOptions>();
  return {"tune",
          "choose each GPU's CTAs per multiprocessor by measuring and write the choice into a config file (exit 3: "
          "no GPU)",
          "Each candidate is timed as bench times B-only attempts; rates within 1% of the fastest count as a tie, "
          "won by fewer CTAs. A GPU whose build has no persistent grid gets auto. Exit 1 when a GPU could not be "
          "measured (the others are still written).",
          {{"devices", "LIST|all", "GPU ordinals to tune", into(o->devices), "all"},
           {"shape", "MxNxK", "the shape to time (the one you mine)", into(o->shape), kShape},
           {"candidates", "LIST", "CTAs per SM to try, each 1 to 32", into(o->candidates), kCandidates},
           {"attempts", "A", "attempts per timing, 1 to 100000", into(o->attempts), "20"},
           {"write-config", "FILE",
            std::string("set devices and ") + kCtasPerSmOption +
                " in FILE's [mine] section, keeping the rest (created when missing)",
            into(o->write_config)}},
          [o] { return run_tune(*o); }};
}

}  // namespace qkmine
