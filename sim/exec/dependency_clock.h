// A warp's own floor on its running time, counted as it runs: it issues at
// most one instruction a clock, and an instruction cannot issue before the
// registers it reads (its guard included) were written by earlier ones plus
// their latency. Nothing else is modelled (no other warp, barrier or memory
// system), so the figure is a floor of the warp's time, never an estimate
// of it: the kernel's serial chains (dependent loads, chained compressions)
// show, its parallel work does not.
//
// The latencies are the smallest published dependent-issue latencies
// (sim/README.md, "The dependency clock", names the sources): a memory read
// at the shared-memory latency (an L1 hit is no faster: the L1 is the same
// array), every other instruction at the arithmetic latency.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/ptx/module.h"

namespace quorl::sim {

inline constexpr uint32_t kArithmeticLatency = 4;  // cycles: dependent integer issue
inline constexpr uint32_t kMemoryReadLatency = 19;  // cycles: a shared-memory (or L1) read

// The latency of what `in` writes to its destination registers.
inline uint32_t floor_latency(const Instr& in) {
  switch (in.op) {
    case Op::kLd:
    case Op::kAtom:
    case Op::kLdmatrix:
      return kMemoryReadLatency;
    default:
      return kArithmeticLatency;
  }
}

class DependencyClock {
 public:
  void reset(uint32_t slots) {
    ready_.assign(slots, 0);
    clock_ = horizon_ = issued_ = 0;
  }

  // `in` issues: after the previous instruction and once its operands are ready.
  void issue(const Instr& in, uint32_t latency) {
    uint64_t t = clock_ + 1;
    if (in.guard >= 0) t = std::max(t, ready_[size_t(in.guard)]);
    for (uint32_t i = 0, n = source_count(in); i < n; ++i) t = std::max(t, ready_[in.src[i]]);
    clock_ = t;
    ++issued_;
    const uint64_t done = t + latency;
    for (uint32_t i = 0; i < in.ndst; ++i) ready_[in.dst[i]] = done;
    horizon_ = std::max(horizon_, in.ndst != 0 ? done : t);
  }

  uint64_t issued() const { return issued_; }
  // The clock at which the warp's last result is ready.
  uint64_t horizon() const { return horizon_; }

 private:
  std::vector<uint64_t> ready_;  // by register slot: the clock its value is ready
  uint64_t clock_ = 0, horizon_ = 0, issued_ = 0;
};

}  // namespace quorl::sim
