// qkmine devices: every visible GPU with what qkmine would run on it.
#include <cstdio>

#include "tools/qkmine/cli/commands.h"
#include "tools/qkmine/workers/cuda_presence.h"
#include "tools/qkmine/core/devices.h"
#include "tools/qkmine/workers/gpu_info.h"
#include "quorl_kernel.h"

namespace qkmine {
namespace {

int run_devices(bool json) {
  const int visible = visible_gpus();
  if (visible == 0) {
    std::fprintf(stderr, "qkmine devices: no CUDA device visible: %s\n", no_device_reason(probe_cuda()).c_str());
    if (json) std::printf("%s\n", devices_json({}).dump().c_str());
    return kExitNoGpu;
  }
  std::vector<GpuInfo> gpus;
  for (int i = 0; i < visible; ++i) {
    if (const std::optional<GpuInfo> g = describe_gpu(i, qk_forced_build())) gpus.push_back(*g);
    else std::fprintf(stderr, "qkmine devices: CUDA cannot describe GPU %d\n", i);
  }
  if (json) std::printf("%s\n", devices_json(gpus).dump().c_str());
  else std::fputs(devices_table(gpus).c_str(), stdout);
  return gpus.size() == size_t(visible) ? kExitOk : kExitFailed;
}

}  // namespace

CommandSpec devices_command() {
  const auto json = std::make_shared<bool>(false);
  return {"devices",
          "list every visible GPU: name, compute capability, memory, its build and the builds it runs (exit 3: no GPU)",
          "",
          {{"json", nullptr, "print one JSON object", into(*json)}},
          [json] { return run_devices(*json); }};
}

}  // namespace qkmine
