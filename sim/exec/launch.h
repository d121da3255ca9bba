// Running one kernel launch on a simulated device: the grid's CTAs in an
// order a seeded scheduler picks, each checked as a sanitizer would check it,
// on as many threads as asked with the result of the order run serially.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/exec/counters.h"
#include "sim/exec/device_model.h"
#include "sim/exec/overlap_log.h"
#include "sim/ptx/module.h"

namespace quorl::sim {

struct Dim3 {
  uint32_t x = 1, y = 1, z = 1;
  uint64_t count() const { return uint64_t(x) * y * z; }
};

struct LaunchRequest {
  const Kernel* kernel = nullptr;
  const Module* module = nullptr;
  int device = 0;                  // ordinal: global accesses must stay on its memory
  const DeviceModel* model = nullptr;
  Dim3 grid, block;
  uint32_t dynamic_shared_bytes = 0;
  std::vector<uint8_t> params;     // the kernel's parameter buffer (Kernel::params layout)
  uint64_t seed = 0;               // scheduler seed
  uint32_t registers_per_thread = 0;  // of the kernel's machine code, 0 when not known
  // Programmatic dependent launch: record what this launch touches after
  // its CTAs signal launch_dependents (a dependent follows it) ...
  bool record_overlap = false;
  // ... and check this launch's accesses before griddepcontrol.wait
  // against what the launch it depends on recorded.
  const OverlapLog* primary_overlap = nullptr;
  // Threads that run the CTAs (cta_sequence.h: the result is the same for
  // any number); 0: QK_SIM_THREADS, by default every core.
  int threads = 0;
};

// How a launch ended. Anything but kOk is a fault of the kernel (or an
// instruction the simulator does not implement); `report` names the kernel,
// the PTX line, the thread and the address where they apply.
struct LaunchOutcome {
  enum class Fault {
    kOk,
    kIllegalAddress,    // out of bounds, freed, another device's memory
    kMisalignedAddress,
    kTrap,              // trap instruction
    kRace,              // shared-memory hazard between two warps
    kUndeliveredRead,   // read of shared data an async copy has not delivered
    kDeadlock,          // every warp waits on something that cannot complete
    kBadCollective,     // an .aligned/.sync instruction reached by part of a warp
    kUnsupported,       // an instruction or form the simulator does not implement
  } fault = Fault::kOk;
  std::string report;
  uint64_t warp_instructions = 0;
  uint64_t lane_instructions = 0;
  LaunchCounters counters;  // what the CTAs that ran issued (counters.h)
  OverlapLog overlap;  // when record_overlap was asked for
  double cpu_seconds = 0;  // CPU time of the threads that ran the CTAs
};

// Runs the launch to completion (or to its first fault), its CTAs on
// `request.threads` threads. Not thread-safe across launches on the same
// memory; the runtime serialises them. After a fault, global memory holds
// what the CTAs that ran wrote: with more than one thread, that may include
// some of the CTAs after the faulting one in the order (as on a GPU);
// everything in the outcome is that of the serial order.
LaunchOutcome run_launch(const LaunchRequest& request);

}  // namespace quorl::sim
