// A GPU device of `qkmine mine`: one context, driven from its own thread.
//
// Full mode runs qk_mine_full_fast with the run's attempt numbers (seeds +
// i), so several GPUs share one seed sequence. B-only mode prepares with
// qk_prepare_a from prepare seed + (the device's place in --devices), so
// each GPU mutates its own B, and runs qk_mine_full_bonly_batch_fast over its
// own nonces first_nonce, first_nonce + 1, ... (the fast calls: the staged
// calls' results in fewer launches).
//
// After every call that mines, qk_get_hashes is the device's status check:
// a failed device is reported and stops before any outcome of the failed
// call is used. Hits go to the run's queue for the host's check, so the
// thread goes straight back to queueing GPU work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/gpu_context.h"
#include "tools/qkmine/core/device_run.h"
#include "tools/qkmine/core/device_settings.h"
#include "tools/qkmine/core/job.h"

namespace qkmine {

// Whether a GPU can mine a run's job, and if not, why: the job or the search
// setting is refused (the run's usage error: nothing is wrong with the
// device), or the device failed.
struct OpenResult {
  enum class Kind { kReady, kRefused, kFailed };
  Kind kind = Kind::kReady;
  std::string why;  // empty when ready

  bool ready() const { return kind == Kind::kReady; }
  static OpenResult refused(std::string why) { return {Kind::kRefused, std::move(why)}; }
  // "" is ready: the device steps below say only why they failed.
  static OpenResult failed(std::string why) {
    return why.empty() ? OpenResult{} : OpenResult{Kind::kFailed, std::move(why)};
  }
};

class GpuMiner : public DeviceWorker {
 public:
  GpuMiner(const Job& job, int gpu, size_t place, DeviceSettings settings = {});

  // Creates the context, proves it can search (trial) and prepares the job.
  OpenResult open();
  void run(DeviceRun& run) override;
  // Once open: the build the context runs, and --ctas-per-sm (0: not set).
  std::string build() const;
  int ctas_per_sm() const { return settings_.ctas_per_sm; }

 private:
  // A context for `dims` on the device's build, with its CTAs per SM: a
  // value its build refuses is the run's usage error.
  OpenResult new_context(const quorl::ref::Dims& dims);
  // Installs `job` (B-only: prepares A and B, from the run's next prepare
  // seed once it runs); a job of other dims gets a context of its own. ""
  // or why not. The device's tally is watched during the call, once the run
  // has started.
  std::string prepare(const Job& job, DeviceRun* run);
  // One attempt against a target every cell meets must find a cell. A
  // kernel that cannot start on this GPU (no image for it, too few
  // resources) fails on entry, an error the library drops at its next
  // call, so no status call sees it: mining would find nothing while the
  // device looked healthy. "" or why the GPU cannot search.
  std::string trial();
  // Each returns false once the device failed (reported to the run).
  bool mine_full(DeviceRun& run, const Work& work);
  bool mine_bonly(DeviceRun& run, const Work& work);
  // The status check: the roots of the context's latest attempt, and from
  // them the seeds.
  bool read_roots(DeviceRun& run, QvRecord& r);

  Job job_;  // the job the context holds
  int gpu_;
  size_t place_;
  DeviceSettings settings_;
  uint64_t prepare_seed_;
  int64_t done_ = 0;  // B-only nonces run since preparing
  std::unique_ptr<GpuContext> ctx_;
  std::vector<int32_t> results_;
};

}  // namespace qkmine
