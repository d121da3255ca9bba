// Kernel launches as nvcc's generated stubs and cudaLaunchKernelEx make
// them (function_attributes.cpp sets what bears on them). A launch is checked
// when it is made (configuration errors are returned then, and are not
// sticky) and runs on the interpreter when its stream gets to it; a fault
// there becomes the device's sticky error, its report on stderr.
#include <cuda_runtime_api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "sim/exec/launch.h"
#include "sim/runtime/counter_report.h"
#include "sim/runtime/executor.h"
#include "sim/runtime/function_registry.h"
#include "sim/runtime/kernel_images.h"
#include "sim/runtime/launch_checks.h"
#include "sim/runtime/runtime_state.h"
#include "sim/runtime/trace.h"

using namespace quorl::sim;
using namespace quorl::sim::rt;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

struct CallConfiguration {
  dim3 grid, block;
  size_t shared = 0;
  cudaStream_t stream = nullptr;
};

std::vector<CallConfiguration>& call_configurations() {
  static thread_local std::vector<CallConfiguration> stack;
  return stack;
}

// Attributes of cudaLaunchKernelEx, kept with the launch.
struct LaunchAttributes {
  bool programmatic_serialization = false;
  Dim3 cluster;
};

// Launches run one after another. A programmatic dependent launch (the
// next operation on its stream after its primary) is checked instead: the
// primary records what it touches after launch_dependents, the dependent's
// accesses before griddepcontrol.wait are checked against that record.
struct PendingLaunch {
  LaunchRequest request;
  LaunchAttributes attributes;
  std::shared_ptr<PendingLaunch> primary;  // the launch this one may overlap
  OverlapLog overlap;                      // what this launch recorded for its dependent
  bool ran = false;
};

// The last launch on each stream, with the stream's operation count after it.
struct LastLaunch {
  std::weak_ptr<PendingLaunch> launch;
  uint64_t position = 0;
};
std::map<const StreamState*, LastLaunch>& last_launches() {
  static std::map<const StreamState*, LastLaunch> launches;
  return launches;
}

// Pairs `dependent` with the launch just before it on `stream`, when that
// has not run yet.
void pair_with_primary(PendingLaunch& dependent, const StreamState& stream) {
  auto it = last_launches().find(&stream);
  if (it == last_launches().end() || it->second.position != stream.enqueued) return;
  std::shared_ptr<PendingLaunch> primary = it->second.launch.lock();
  if (primary == nullptr || primary->ran) return;
  primary->request.record_overlap = true;
  dependent.primary = std::move(primary);
}

cudaError_t fault_error(LaunchOutcome::Fault fault) {
  switch (fault) {
    case LaunchOutcome::Fault::kOk: return cudaSuccess;
    case LaunchOutcome::Fault::kIllegalAddress: return cudaErrorIllegalAddress;
    case LaunchOutcome::Fault::kMisalignedAddress: return cudaErrorMisalignedAddress;
    default: return cudaErrorLaunchFailure;  // trap, race, undelivered read, deadlock, collective, unsupported
  }
}

// Simulated time of a launch: a fixed start plus its lane instructions at
// 128 per multiprocessor and cycle (four schedulers of 32 lanes).
double launch_ms(const DeviceModel& model, const LaunchOutcome& outcome) {
  const double cycles = double(outcome.lane_instructions) / (128.0 * model.sm_count);
  return 0.003 + cycles / double(model.clock_khz);
}

// The test-only trap switch (runtime_state.h): the launch traps before its
// first instruction, as a kernel's `trap` would, with the device's sticky
// error and a report naming the kernel.
bool injected_trap(const PendingLaunch& launch, int device) {
  Device& d = Runtime::instance().device(device);
  const bool trap = d.trap_after >= 0 && d.launches_run >= uint64_t(d.trap_after);
  ++d.launches_run;
  if (!trap) return false;
  std::fprintf(stderr, "quorl-sim: %s: trap injected on device %d after %lld launches (QK_SIM_TRAP_DEVICE)\n",
               launch.request.kernel->name.c_str(), device, static_cast<long long>(d.trap_after));
  poison(device, cudaErrorLaunchFailure);
  Executor::instance().drop_device(device);
  return true;
}

void run(PendingLaunch& launch, int device) {
  if (injected_trap(launch, device)) return;
  if (launch.primary != nullptr) {
    launch.request.primary_overlap = launch.primary->ran ? &launch.primary->overlap : nullptr;
  }
  LaunchOutcome outcome = run_launch(launch.request);
  launch.ran = true;
  launch.primary.reset();
  launch.request.primary_overlap = nullptr;
  if (launch.request.record_overlap) launch.overlap = std::move(outcome.overlap);
  report_counters(launch.request, outcome);
  if (tracing()) {
    const double s = outcome.cpu_seconds;
    const LaunchRequest& r = launch.request;
    std::fprintf(stderr, "quorl-sim: trace %s grid %ux%ux%u block %ux%ux%u: %llu lane-instructions in %.3f s (%.0f M/s)\n",
                 r.kernel->name.c_str(), r.grid.x, r.grid.y, r.grid.z, r.block.x, r.block.y, r.block.z,
                 static_cast<unsigned long long>(outcome.lane_instructions), s,
                 s > 0 ? double(outcome.lane_instructions) / s / 1e6 : 0.0);
  }
  Device& d = Runtime::instance().device(device);
  d.clock_ms += launch_ms(*d.model, outcome);
  if (outcome.fault == LaunchOutcome::Fault::kOk) return;
  std::fprintf(stderr, "quorl-sim: %s\n", outcome.report.c_str());
  poison(device, fault_error(outcome.fault));
  Executor::instance().drop_device(device);
}

Dim3 dims(dim3 d) { return Dim3{d.x, d.y, d.z}; }

uint64_t launch_seed() {
  static uint64_t launches = 0;
  // splitmix64 of the base seed and the launch's number
  uint64_t z = Runtime::instance().base_seed() + 0x9E3779B97F4A7C15ull * ++launches;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

cudaError_t launch(const void* func, dim3 grid, dim3 block, void** args, size_t shared, cudaStream_t handle,
                   const LaunchAttributes& attributes) {
  const int d = current_device();
  if (const cudaError_t gate = device_gate(d); gate != cudaSuccess) return gate;
  Function* f = FunctionRegistry::instance().find(func);
  if (f == nullptr) return cudaErrorInvalidDeviceFunction;
  StreamState* stream = Executor::instance().resolve(handle, d);
  if (stream == nullptr) return cudaErrorInvalidResourceHandle;
  const KernelImage* image = nullptr;
  if (const cudaError_t err = image_on_device(*f, d, &image); err != cudaSuccess) return err;
  const Kernel& kernel = *image->kernel;
  if (!kernel.unsupported.empty()) {
    // Refused at the launch, as a driver refuses PTX it cannot compile.
    std::fprintf(stderr, "quorl-sim: kernel %s cannot run on the simulator: %s\n", kernel.name.c_str(),
                 kernel.unsupported.c_str());
    return cudaErrorInvalidPtx;
  }
  const DeviceModel& model = *Runtime::instance().device(d).model;
  const cudaError_t config =
      check_launch(model, kernel, f->attributes.max_dynamic_shared, dims(grid), dims(block), shared);
  if (config != cudaSuccess) return config;
  if (!kernel.params.empty() && args == nullptr) return cudaErrorInvalidValue;

  auto pending = std::make_shared<PendingLaunch>();
  LaunchRequest& r = pending->request;
  r.kernel = &kernel;
  r.module = image->module;
  r.device = d;
  r.model = &model;
  r.grid = dims(grid);
  r.block = dims(block);
  r.dynamic_shared_bytes = uint32_t(shared);
  r.params.assign(kernel.param_bytes, 0);
  for (size_t i = 0; i < kernel.params.size(); ++i) {
    const KernelParam& p = kernel.params[i];
    std::memcpy(r.params.data() + p.offset, args[i], p.size);
  }
  r.seed = launch_seed();
  r.registers_per_thread = image->registers;
  pending->attributes = attributes;
  if (attributes.programmatic_serialization) pair_with_primary(*pending, *stream);
  StreamOp op;
  op.work = [pending](int device) { run(*pending, device); };
  Executor::instance().enqueue(stream, std::move(op));
  last_launches()[stream] = {pending, stream->enqueued};
  return cudaSuccess;
}

}  // namespace

extern "C" {

unsigned __cudaPushCallConfiguration(dim3 gridDim, dim3 blockDim, size_t sharedMem, struct CUstream_st* stream) {
  call_configurations().push_back({gridDim, blockDim, sharedMem, stream});
  return 0;
}

cudaError_t __cudaPopCallConfiguration(dim3* gridDim, dim3* blockDim, size_t* sharedMem, void* stream) {
  std::vector<CallConfiguration>& stack = call_configurations();
  if (stack.empty()) return cudaErrorInvalidConfiguration;
  const CallConfiguration c = stack.back();
  stack.pop_back();
  *gridDim = c.grid;
  *blockDim = c.block;
  *sharedMem = c.shared;
  *static_cast<cudaStream_t*>(stream) = c.stream;
  return cudaSuccess;
}

cudaError_t __cudaGetKernel(cudaKernel_t* kernel, const void* func) {
  Function* f = FunctionRegistry::instance().find(func);
  if (kernel == nullptr || f == nullptr) return cudaErrorInvalidDeviceFunction;
  *kernel = reinterpret_cast<cudaKernel_t>(f);
  return cudaSuccess;
}

cudaError_t __cudaLaunchKernel(cudaKernel_t kernel, dim3 gridDim, dim3 blockDim, void** args, size_t sharedMem,
                               cudaStream_t stream) {
  Lock lock(Runtime::instance().lock());
  return note(launch(kernel, gridDim, blockDim, args, sharedMem, stream, {}));
}

cudaError_t __cudaLaunchKernel_ptsz(cudaKernel_t kernel, dim3 gridDim, dim3 blockDim, void** args,
                                    size_t sharedMem, cudaStream_t stream) {
  return __cudaLaunchKernel(kernel, gridDim, blockDim, args, sharedMem, stream);
}

cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args, size_t sharedMem,
                             cudaStream_t stream) {
  Lock lock(Runtime::instance().lock());
  return note(launch(func, gridDim, blockDim, args, sharedMem, stream, {}));
}

cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args) {
  Lock lock(Runtime::instance().lock());
  if (config == nullptr || (config->numAttrs > 0 && config->attrs == nullptr)) {
    return note(cudaErrorInvalidValue);
  }
  LaunchAttributes attributes;
  for (unsigned i = 0; i < config->numAttrs; ++i) {
    const cudaLaunchAttribute& a = config->attrs[i];
    switch (a.id) {
      case cudaLaunchAttributeProgrammaticStreamSerialization:
        attributes.programmatic_serialization = a.val.programmaticStreamSerializationAllowed != 0;
        break;
      case cudaLaunchAttributeClusterDimension:
        attributes.cluster = Dim3{a.val.clusterDim.x, a.val.clusterDim.y, a.val.clusterDim.z};
        if (attributes.cluster.count() != 1) {
          std::fprintf(stderr, "quorl-sim: clusters of more than one CTA are not simulated\n");
          return note(cudaErrorNotSupported);
        }
        break;
      default:
        break;  // hints (priority, access policy, ...) without effect here
    }
  }
  return note(launch(func, config->gridDim, config->blockDim, args, config->dynamicSmemBytes, config->stream,
                     attributes));
}

}  // extern "C"
