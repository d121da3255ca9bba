// The calls between a mining run and its devices. The run (run/mine_run.h)
// owns the budget, the checks and the records; a device (workers/) only
// claims attempts, mines them and hands over what it found, so either side
// is written against these two classes and neither includes the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/qkmine/core/device_tally.h"
#include "tools/qkmine/core/job.h"
#include "tools/qkmine/core/outcome.h"
#include "tools/qkmine/core/work.h"

namespace qkmine {

// What a device thread may ask of the run it mines for; any thread.
class DeviceRun {
 public:
  virtual ~DeviceRun() = default;
  // Up to `want` attempts of the current job; count 0 once the run is over.
  virtual Work claim(int64_t want) = 0;
  // The same for device `device`, which first waits out a pause of --temp-limit.
  virtual Work claim(int64_t want, size_t device) = 0;
  // Attempts a failed device claimed but did not run, for the others.
  virtual void give_back(const Work& work) = 0;
  // The seed for device `device`'s next preparation of B-only job `job`.
  virtual uint64_t prepare_seed(const Job& job, size_t device) = 0;
  virtual const RunOptions& options() const = 0;
  virtual DeviceTally& tally(size_t device) = 0;
  // The device ran `n` more attempts, checked by its status call.
  virtual void count_attempts(size_t device, int64_t n) = 0;
  // Queued for the host's check; the record is printed (or the hit counted
  // as rejected) once checked.
  virtual void hand_over(Outcome outcome) = 0;
  // The device failed: one line on stderr with the reason; the device
  // stops, the others go on.
  virtual void fail(size_t device, const std::string& why) = 0;
};

// A device of a run: mines on its own thread until the run is over or the
// device fails (DeviceRun::fail).
class DeviceWorker {
 public:
  virtual ~DeviceWorker() = default;
  virtual void run(DeviceRun& run) = 0;
};

}  // namespace qkmine
