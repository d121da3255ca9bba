// The shared-memory hazard check of one CTA: happens-before by vector
// clocks. Each warp has a clock per warp of the CTA; synchronisation
// (barriers, async-copy completion) passes clocks from the warps that release
// to those that acquire. Every 4-byte word remembers its last write and its
// reads since then; an access by a warp that has not seen one of them is a
// hazard between two warps with nothing ordering them. As in the PTX memory
// model, morally strong accesses (atomics, and .volatile/.relaxed/.acquire/
// .release loads and stores, whose scopes in one CTA always include both
// warps) do not conflict with each other: the compare-and-swap loop's
// volatile read of the word it swaps races with nothing. A weak (plain)
// access conflicts with any other. Words an async copy will write are "pending"
// until the issuing thread waits for the copy: touching them before that is
// reported as reading data not delivered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorl::sim {

constexpr int kMaxWarps = 32;
// The clock after the warps' is the asynchronous proxy's (TMA transfers):
// what it writes is ordered for a warp once the warp has waited on the
// mbarrier the transfer completes.
constexpr int kAsyncProxy = kMaxWarps;
// Then one clock per warp group for its wgmma.mma_async operand reads, which
// go on until wgmma.wait_group retires their group: the read of group n has
// epoch n + 1 of its warp group's clock, and a warp learns that epoch only
// by waiting for the group (or from a warp that did).
constexpr int kWgmmaUnits = kMaxWarps / 4;
constexpr int wgmma_unit(int warp_group) { return kAsyncProxy + 1 + warp_group; }
// Then one per warp group for the shared-memory reads of its TMA stores,
// which go on until the issuing thread's cp.async.bulk.wait_group(.read)
// retires the store's bulk group.
constexpr int bulk_store_unit(int warp_group) { return wgmma_unit(kWgmmaUnits) + warp_group; }
using VectorClock = std::array<uint32_t, kMaxWarps + 1 + 2 * kWgmmaUnits>;

// Who an access of the hazard check was by, for reports.
std::string accessor_name(int id);

// `into` learns everything `from` has seen.
inline void join(VectorClock& into, const VectorClock& from) {
  for (size_t i = 0; i < into.size(); ++i) into[i] = into[i] > from[i] ? into[i] : from[i];
}

struct Hazard {
  enum class Kind { kNone, kRace, kUndelivered, kUnfenced } kind = Kind::kNone;
  int other_warp = -1;
  uint32_t other_line = 0;  // PTX line of the earlier access
  bool other_wrote = false;
};

class SharedHazards {
 public:
  void reset(uint32_t bytes, int warps);

  VectorClock& clock(int warp) { return clocks_[warp]; }
  // A release by `warp`: later acquirers see everything it did so far.
  void tick(int warp) { ++clocks_[warp][warp]; }

  // Checks and records one access of `bytes` at shared offset `address`;
  // `strong`: a morally strong load or store (an atomic always is).
  Hazard read(int warp, uint32_t address, uint32_t bytes, uint32_t line, bool strong = false);
  Hazard write(int warp, uint32_t address, uint32_t bytes, uint32_t line, bool strong = false);
  Hazard atomic(int warp, uint32_t address, uint32_t bytes, uint32_t line);

  // A read through the async proxy: checked as a read by `warp`, and the
  // words must not hold generic-proxy writes not yet fenced. It is recorded
  // as `warp`'s (TMA stores, done at issue) or, for wgmma operands, as the
  // read of `unit` (a wgmma_unit) at epoch `epoch`.
  // `writers`, when given, learns the clock of every write the check passed
  // (per accessor, the latest): what another warp must have seen to pass it.
  Hazard async_read(int warp, uint32_t address, uint32_t bytes, uint32_t line, int unit = -1,
                    uint32_t epoch = 0, VectorClock* writers = nullptr);
  // Watches shared bytes [lo, hi) for warp group `group` until the next
  // watch: intact() says whether anything wrote them since (wgmma's B
  // operand is checked once and reused by the group's other warps while it is).
  void watch(int group, uint32_t lo, uint32_t hi);
  bool intact(int group) const { return watches_[group].active; }

  // fence.proxy.async by `warp`: its generic writes become visible to the async proxy.
  void proxy_fence(int warp);

  // An async copy will write these words: pending until delivered().
  Hazard pend(int warp, uint32_t address, uint32_t bytes, uint32_t line);
  // Its data has landed and the issuing warp has waited: a write by `warp`
  // now (kAsyncProxy for bulk copies, which need no proxy fence).
  void delivered(int warp, uint32_t address, uint32_t bytes, uint32_t line);

 private:
  // Access epoch: accessor (warp, TMA or wgmma unit) + 1 in bits 25..30,
  // strong flag in bit 24, clock below; bit 31 marks a read set.
  static constexpr uint32_t kNone = 0, kPending = 0xFFFFFFFFu, kShared = 0x80000000u;
  static_assert(VectorClock{}.size() < 63, "accessor ids fit bits 25..30 below kPending's");
  static uint32_t epoch(int warp, uint32_t clock, bool strong) {
    return (uint32_t(warp + 1) << 25) | (strong ? 1u << 24 : 0) | (clock & 0xFFFFFF);
  }
  static int epoch_warp(uint32_t e) { return int((e >> 25) & 0x3F) - 1; }
  static uint32_t epoch_clock(uint32_t e) { return e & 0xFFFFFF; }
  static bool epoch_strong(uint32_t e) { return (e >> 24) & 1; }

  struct Word {
    uint32_t write = kNone;
    uint32_t reads = kNone;  // one read epoch, or kShared | index into read_sets_
    uint32_t write_line = 0, read_line = 0;
    int8_t unfenced = -1;  // warp whose generic write the async proxy may not see yet
    uint32_t stamp = 0;    // the CTA (reset) it was last touched in
  };
  Word& word(uint32_t i) {
    Word& w = words_[i];
    if (w.stamp != stamp_) w = Word{kNone, kNone, 0, 0, -1, stamp_};
    return w;
  }
  void mark_unfenced(int warp, uint32_t word);
  Hazard check_write(int warp, Word& w, bool strong) const;
  Hazard access(int warp, uint32_t address, uint32_t bytes, uint32_t line, int kind, bool strong, int reader,
                uint32_t reader_clock, VectorClock* writers = nullptr);
  // Words [first, last] are written: watches over them end.
  void written(uint32_t first, uint32_t last) {
    if (first >= watched_hi_ || last < watched_lo_) return;
    for (Watch& w : watches_) {
      if (w.active && first < w.hi && last >= w.lo) w.active = false;
    }
  }

  // The reads of a word by accessors nothing orders: a clock per accessor,
  // valid where `members` has its bit (a set is never zeroed whole, and a
  // write checks only its members); `strong` where all of that accessor's
  // unordered reads were strong.
  struct ReadSet {
    uint64_t members = 0, strong = 0;
    VectorClock clock;
  };
  static_assert(VectorClock{}.size() <= 64, "read-set members fit one mask");
  uint32_t new_read_set();

  struct Watch {
    uint32_t lo = 0, hi = 0;  // words
    bool active = false;
  };
  std::array<Watch, kWgmmaUnits> watches_{};
  uint32_t watched_lo_ = UINT32_MAX, watched_hi_ = 0;  // the union of every watch ever set this CTA

  std::vector<Word> words_;
  uint32_t stamp_ = 0;
  std::vector<VectorClock> clocks_;
  std::vector<ReadSet> read_sets_;
  std::vector<uint32_t> free_sets_;
  std::vector<std::vector<uint32_t>> unfenced_;  // per warp: words it wrote since its last proxy fence
};

}  // namespace quorl::sim
