/*
 * Shuffles a launch's CTAs into a seed-chosen order, hands out positions in that order, and merges
 * each finished CTA's outcome strictly by position. claim gives each worker thread the next
 * position. finish parks an outcome in waiting_ until every earlier position is merged.
 * wait_for_earlier blocks a CTA until all positions before it are merged. close turns the merged
 * sector maps into unique byte counts.
 */
#include "sim/exec/cta_sequence.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace quorl::sim {

CtaSequence::CtaSequence(const LaunchRequest& request, LaunchOutcome& outcome, size_t blocks)
    : request_(request), outcome_(outcome), order_(request.grid.count()) {
  // An order the seed picks: a kernel whose result depends on the order of
  // its CTAs shows it across seeds.
  std::iota(order_.begin(), order_.end(), 0);
  // The same seed gives the same order, so a run can be repeated.
  std::mt19937_64 rng(request.seed ^ 0x9e3779b97f4a7c15ull);
  std::shuffle(order_.begin(), order_.end(), rng);
  outcome_.counters.per_cta.resize(order_.size());
  outcome_.overlap.kernel = request.kernel->name;
  read_sectors_.resize(blocks);
  written_sectors_.resize(blocks);
}

std::optional<uint64_t> CtaSequence::claim() {
  // fetch_add gives each caller a distinct position; positions past the grid's CTA count yield
  // nullopt.
  const uint64_t position = next_.fetch_add(1);
  if (position >= order_.size() || cancelled(position)) return std::nullopt;
  return position;
}

bool CtaSequence::wait_for_earlier(uint64_t position) {
  std::unique_lock<std::mutex> lock(mutex_);
  // merged_count_ >= position means every position before this one has been merged.
  merged_.wait(lock, [&] { return merged_count_ >= position || cancelled(position); });
  return !cancelled(position);
}

void CtaSequence::finish(uint64_t position, CtaOutcome&& done) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keeps the lowest faulting position even when CTAs finish out of order, e.g. faults at 7 then 3
  // leave 3.
  if (done.fault != LaunchOutcome::Fault::kOk && position < first_fault_.load()) first_fault_.store(position);
  if (cancelled(position)) {
    merged_.notify_all();
    return;
  }
  waiting_.emplace(position, std::move(done));
  // Entries past a fault are never merged (some may have finished before it).
  waiting_.erase(waiting_.upper_bound(first_fault_.load()), waiting_.end());
  // Merge every CTA whose predecessors are all in.
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == merged_count_; it = waiting_.erase(it)) {
    merge(it->second);
    ++merged_count_;
  }
  merged_.notify_all();
}

void CtaSequence::merge(CtaOutcome& done) {
  outcome_.warp_instructions += done.warp_instructions;
  outcome_.lane_instructions += done.lane_instructions;
  // merged_count_ is this entry's position, so order_ maps it back to the CTA's grid index.
  outcome_.counters.per_cta[order_[merged_count_]] = done.counters;
  outcome_.counters.total.add(done.counters);
  if (request_.record_overlap) outcome_.overlap.absorb(done.overlap);
  for (auto& [block, map] : done.read_sectors) read_sectors_[block].merge(std::move(map));
  for (auto& [block, map] : done.written_sectors) written_sectors_[block].merge(std::move(map));
  // Merges run in order, so only the earliest fault's kind and report are kept.
  if (done.fault != LaunchOutcome::Fault::kOk && outcome_.fault == LaunchOutcome::Fault::kOk) {
    outcome_.fault = done.fault;
    outcome_.report = std::move(done.report);
  }
}

void CtaSequence::close() {
  auto bytes = [](const std::vector<SectorMap>& maps) {
    uint64_t sectors = 0;
    for (const SectorMap& map : maps) sectors += map.count();
    // Each set bit is one 32-byte sector, e.g. 3 sectors give 96 bytes.
    return sectors * 32;
  };
  outcome_.counters.unique_read_bytes = bytes(read_sectors_);
  outcome_.counters.unique_written_bytes = bytes(written_sectors_);
}

}  // namespace quorl::sim
