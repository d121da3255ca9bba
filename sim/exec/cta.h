// One CTA on the simulated device: its warps, shared and local memory,
// barriers and async copies, and the scheduler that interleaves its warps.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/exec/counters.h"
#include "sim/exec/cta_outcome.h"
#include "sim/exec/dependency_clock.h"
#include "sim/exec/global_memory.h"
#include "sim/exec/lane_ops.h"
#include "sim/exec/launch.h"
#include "sim/exec/sector_map.h"
#include "sim/exec/shared_hazards.h"

namespace quorl::sim {

// Generic addresses of the per-CTA windows (any fixed values work: kernels
// only convert with cvta).
constexpr uint64_t kSharedWindow = uint64_t(1) << 44;
constexpr uint64_t kSharedWindowSize = uint64_t(1) << 32;
constexpr uint64_t kLocalWindow = kSharedWindow + kSharedWindowSize;
constexpr uint64_t kLocalWindowSize = uint64_t(1) << 32;
constexpr uint64_t kParamWindow = kLocalWindow + kLocalWindowSize;  // kernel parameters (cvta.param)
constexpr uint64_t kParamWindowSize = uint64_t(1) << 32;

struct Warp {
  int id = 0;
  uint32_t exists = 0;  // lanes that are threads of the CTA
  uint32_t live = 0;    // not exited
  struct Group {
    uint32_t pc, mask;
    bool parked = false;  // at a collective, letting the warp's other lanes catch up or exit
  };
  std::vector<Group> groups;  // lanes by pc; groups[0] runs (the lowest pc)
  bool waiting = false;       // at a barrier, or at an mbarrier (below)
  const Instr* waits_at = nullptr;  // the barrier it waits at (its pc has moved past it)
  uint32_t waits_on_mbarrier = kNoMbarrier;
  static constexpr uint32_t kNoMbarrier = 0xFFFFFFFFu;
  uint64_t* regs = nullptr;   // slot * 32 + lane
  uint32_t registers = 0;     // per thread, as setmaxnreg leaves it (0: not known)
  bool waits_on_registers = false;  // at a setmaxnreg.inc the CTA's pool cannot serve yet

  // wgmma: accumulators written by an mma_async not yet waited for, by
  // slot; their registers must not be touched until wgmma.wait_group.
  struct Accumulator {
    uint32_t group;
    int32_t values[32];
  };
  std::vector<std::pair<uint32_t, Accumulator>> accumulators;
  std::vector<uint32_t> accumulator_slot;  // by slot: 1 + its index in accumulators, 0 when none
  uint32_t wgmma_committed = 0;
  uint32_t wgmma_waited = 0;     // groups this warp has waited for
  bool waits_on_wgmma = false;  // at a wgmma.wait_group for groups other warps have yet to issue
  bool grid_waited = false;  // passed griddepcontrol.wait
  DependencyClock chain;     // its issue and dependence floor (counters.h)

  // cp.async: copies issued and not yet waited for, per thread.
  struct Copy {
    uint32_t group;  // the thread's group sequence number it belongs to
    uint8_t lane, size;
    uint32_t dst;
    uint32_t line;
    std::array<uint8_t, 16> data;
  };
  std::vector<Copy> copies;
  std::array<uint32_t, 32> committed{};  // groups committed per thread

  // TMA stores whose shared source is still being read: per thread, the bulk
  // group each belongs to and the epoch of its reads (bulk_store_unit).
  struct BulkStore {
    uint8_t lane;
    uint32_t group, epoch;
  };
  std::vector<BulkStore> bulk_stores;
  std::array<uint32_t, 32> bulk_committed{};
};

// An mbarrier object in shared memory, kept beside it.
struct Mbarrier {
  uint32_t count = 0, pending = 0;
  int64_t tx = 0;
  uint32_t phase = 0;
  VectorClock arrivals{};   // what the arrivals of the current phase release
  VectorClock completed{};  // what the last completed phase released
  VectorClock initialised{};  // the clock of the init, for the warps that use it
  int init_warp = -1;
};

// One wgmma-group of a warp group: wgmma.mma_async is one operation of the
// four warps, so its operand reads are done when the group completes, for
// every warp that waits for it. Its clock joins the issuing warps' clocks.
struct WgmmaGroup {
  VectorClock issued{};
  int warps = 0;  // that have committed it
};

// A warp group's last wgmma B operand, read, checked and widened by the
// first of its warps to issue it; the others reuse it while the hazard
// check's watch over its bytes is intact and their clocks cover `writers`.
struct WgmmaOperandB {
  uint64_t descriptor = 0;
  uint32_t n = 0, epoch = 0;
  bool is_signed = false;
  VectorClock writers{};  // the latest write per accessor among the bytes read
  int16_t rows[256][32];  // column j of B: its 32 k values
};

// A TMA transfer issued and not yet landed.
struct BulkCopy {
  uint32_t dst, mbarrier, line;
  int warp;
  std::vector<uint8_t> data;  // already in its shared layout, from dst
};

struct Barrier {
  uint32_t expected = 0;  // threads; 0 until the first arrival sets it
  uint32_t arrived = 0;
  bool whole_cta = false;  // no count: every thread that has not exited
  std::vector<int> waiters;
  VectorClock released{};  // join of the arrivals' clocks
};

class CtaSequence;

// Runs a launch's CTAs on one thread; one object serves every CTA that
// thread takes, reusing its buffers.
class CtaRunner {
 public:
  // `blocks`: the global memory blocks of the launch, by base address.
  CtaRunner(const LaunchRequest& request, const std::vector<GlobalMemory::Block>& blocks, CtaSequence& sequence);

  // Runs the CTA at `position` of the sequence to completion (or its fault,
  // or its cancellation) and hands its outcome in.
  void run(uint64_t position);

 private:
  friend class WarpExecutor;

  bool run_warps();

  // Counting (counters.h): an ld/st/atom/red by the space its lanes reach
  // (kind 0 load, 1 store, 2 atomic), and requests of a known space.
  void count_memory(const Instr& in, uint32_t mask, const uint64_t* addresses, uint32_t bytes, int kind);
  void count_shared(SharedKind kind, const uint32_t* offsets, uint32_t mask, uint32_t bytes, bool atomic = false);
  void count_global(GlobalKind kind, const uint64_t* addresses, uint32_t mask, uint32_t bytes);
  // One contiguous range of a bulk copy (its request is counted by the caller).
  void count_global_range(GlobalKind kind, uint64_t address, uint32_t bytes);
  // Marks `count` consecutive sectors from sector `first` as read / written by the launch.
  void mark_sectors(uint64_t first, uint64_t count, GlobalKind kind);

  // Memory: a host pointer for [address, address + bytes) of `space`, or
  // nullptr after recording the fault.
  uint8_t* global_at(uint64_t address, uint32_t bytes, const Warp& w, int lane, uint32_t line, bool write = false);
  bool check_overlap(uint64_t address, uint32_t bytes, bool write, const Warp& w, int lane, uint32_t line);
  // Before a strong global operation (cta_sequence.h): waits until every
  // CTA before this one has finished. `base` (with in.offset) gives the
  // lanes' addresses of generic ones, nullptr for a fence. False when the
  // CTA was cancelled meanwhile.
  bool order_globally(const Instr& in, uint32_t mask, const uint64_t* base);
  bool pass_turnstile();
  uint8_t* access(Space space, uint64_t address, uint32_t bytes, bool write, bool atomic, Warp& w, int lane,
                  const Instr& in);
  uint8_t* shared_at(uint32_t offset, uint32_t bytes, Warp& w, int lane, const Instr& in, int kind);

  void barrier_arrive(Warp& w, uint32_t id, uint32_t count, bool wait, const Instr& in);
  Mbarrier* mbarrier_at(uint32_t offset, Warp& w, const Instr& in, bool initialising);
  void mbarrier_arrive(Mbarrier& b, uint32_t offset, const VectorClock& releases, int64_t tx_done);
  void land_bulk_copy(size_t index);
  void copy_wait(Warp& w, uint32_t lane_mask, int keep, const Instr& in);

  // Faults.
  void fault(LaunchOutcome::Fault kind, const Instr& in, const Warp* w, int lane, const std::string& what);
  std::string thread_name(const Warp& w, int lane) const;
  bool failed() const { return outcome_->fault != LaunchOutcome::Fault::kOk; }
  // Ends a CTA a fault before it in the order made pointless.
  void cancel();

  const LaunchRequest& request_;
  const Kernel& kernel_;
  CtaSequence& sequence_;
  CtaOutcome* outcome_ = nullptr;  // of the running CTA
  uint64_t position_ = 0;          // of the running CTA in the sequence
  bool ordered_ = false;           // every CTA before it has finished (order_globally)
  const std::vector<GlobalMemory::Block>& blocks_;
  size_t last_block_ = SIZE_MAX;  // the block of the last access (device-checked), none yet
  std::mt19937_64 rng_;

  Dim3 cta_;
  uint32_t threads_ = 0, shared_bytes_ = 0;
  std::vector<Warp> warps_;
  uint64_t* regs_ = nullptr;  // every warp's registers, slot * 32 + lane (the thread's own buffer)
  std::vector<uint8_t> shared_;
  std::vector<uint8_t> local_;
  std::array<Barrier, 16> barriers_;
  std::unordered_map<uint32_t, Mbarrier> mbarriers_;  // by shared offset
  std::vector<BulkCopy> bulk_copies_;
  std::vector<std::vector<WgmmaGroup>> wgmma_groups_;  // by warp group, by group number
  std::vector<WgmmaOperandB> wgmma_b_;                 // by warp group
  std::array<uint32_t, kWgmmaUnits> bulk_store_epochs_{};  // the last TMA store's, by warp group
  SharedHazards hazards_;
  int live_warps_ = 0;
  bool cta_triggered_ = false;  // a thread of this CTA signalled launch_dependents
  // sm_70 and later schedule a warp's threads independently: warp
  // collectives wait for their member lanes whichever instruction each runs.
  bool independent_threads_ = true;
  Counters counters_;                 // of the running CTA
  std::vector<uint8_t> instr_class_;  // static_class of each instruction, by pc
  std::vector<uint8_t> latency_;      // floor_latency of each instruction, by pc
  std::vector<LaneOp> lane_ops_;      // bind_lane_op of each instruction, by pc
  std::vector<uint64_t> load_sectors_;  // the running CTA's global load sectors, repeats included
  // Per block of blocks_, a bit per 32-byte sector read / written by the
  // running CTA, and the blocks it touched.
  std::vector<SectorMap> read_sectors_, written_sectors_;
  std::vector<size_t> touched_blocks_;
  size_t sector_block_ = SIZE_MAX;
  // Past this many warp-instructions in one CTA it is taken to spin forever.
  uint64_t instruction_limit_ = uint64_t(1) << 32;
};

}  // namespace quorl::sim
