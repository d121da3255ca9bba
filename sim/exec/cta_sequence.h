// The CTA order of one launch, shared by the threads that run its CTAs.
//
// The order is drawn from the seed, and the result must be the one the CTAs
// give run one after another in it, however many threads run them:
// - a CTA's own work (its warps, shared memory, plain global accesses) runs
//   freely beside other CTAs';
// - before its first strong global operation (an atomic on global memory,
//   a volatile, relaxed, acquire or release access, a fence beyond the CTA)
//   a CTA waits until every CTA before it has finished: the turnstile. CTAs
//   that communicate only through such operations then see exactly what the
//   serial order shows them; CTAs that race on plain data are faulty anyway;
// - outcomes are merged in the order, and the launch's fault is that of the
//   first CTA in the order that faults: later CTAs are cancelled, earlier
//   ones finish.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/exec/cta_outcome.h"
#include "sim/exec/launch.h"

namespace quorl::sim {

class CtaSequence {
 public:
  // Merges into `outcome`, whose per-CTA counters it sizes; `blocks` is the
  // number of global memory blocks the launch's sector maps index.
  CtaSequence(const LaunchRequest& request, LaunchOutcome& outcome, size_t blocks);

  // The next CTA to run, by its position in the order; nothing once every
  // CTA is taken or a CTA before it has faulted.
  std::optional<uint64_t> claim();
  // The CTA at `position`, as a linear index (x fastest).
  uint64_t cta_index(uint64_t position) const { return order_[position]; }

  // The turnstile: returns once every CTA before `position` has finished;
  // false instead when `position` is cancelled meanwhile.
  bool wait_for_earlier(uint64_t position);
  // Whether a CTA before `position` has faulted: its work is discarded.
  bool cancelled(uint64_t position) const { return position > first_fault_.load(std::memory_order_relaxed); }

  // Hands in what the CTA at `position` did (cancelled ones too).
  void finish(uint64_t position, CtaOutcome&& done);
  // After every thread is done: the launch's distinct bytes.
  void close();

 private:
  void merge(CtaOutcome& done);  // the next CTA in the order, under mutex_

  const LaunchRequest& request_;
  LaunchOutcome& outcome_;
  std::vector<uint64_t> order_;
  std::atomic<uint64_t> next_{0};
  std::atomic<uint64_t> first_fault_{UINT64_MAX};  // position of the first CTA that faulted

  std::mutex mutex_;
  std::condition_variable merged_;
  uint64_t merged_count_ = 0;               // CTAs merged: positions [0, merged_count_)
  std::map<uint64_t, CtaOutcome> waiting_;  // finished ahead of an earlier CTA, by position
  std::vector<SectorMap> read_sectors_, written_sectors_;  // the launch's, by block
};

}  // namespace quorl::sim
