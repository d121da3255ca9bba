#include "sim/exec/shared_hazards.h"

#include <algorithm>

namespace quorl::sim {
namespace {
enum AccessKind { kRead, kWrite };
}

std::string accessor_name(int id) {
  if (id < kMaxWarps) return "warp " + std::to_string(id);
  if (id == kAsyncProxy) return "a TMA transfer";
  if (id >= bulk_store_unit(0)) {
    return "a TMA store of warp group " + std::to_string(id - bulk_store_unit(0)) +
           " (it reads its source until cp.async.bulk.wait_group.read retires it)";
  }
  return "the wgmma.mma_async of warp group " + std::to_string(id - wgmma_unit(0)) +
         " (its operand reads last until wgmma.wait_group retires it)";
}

void SharedHazards::reset(uint32_t bytes, int warps) {
  // Words are reset when first touched by the new CTA (their stamp is
  // older): a CTA that uses a little of a large shared memory pays for that.
  if (words_.size() != (bytes + 3) / 4 || ++stamp_ == 0) {
    words_.assign((bytes + 3) / 4, Word{});
    stamp_ = 1;
  }
  clocks_.assign(VectorClock{}.size(), VectorClock{});
  for (int w = 0; w <= kMaxWarps; ++w) clocks_[w][w] = 1;
  unfenced_.assign(kMaxWarps, {});
  (void)warps;
  read_sets_.clear();
  free_sets_.clear();
  watches_ = {};
  watched_lo_ = UINT32_MAX;
  watched_hi_ = 0;
}

void SharedHazards::watch(int group, uint32_t lo, uint32_t hi) {
  Watch& w = watches_[group];
  w.lo = lo / 4;
  w.hi = (hi + 3) / 4;
  w.active = true;
  watched_lo_ = std::min(watched_lo_, w.lo);
  watched_hi_ = std::max(watched_hi_, w.hi);
}

Hazard SharedHazards::check_write(int warp, Word& w, bool strong) const {
  const VectorClock& vc = clocks_[warp];
  Hazard h;
  if (w.write != kNone && w.write != kPending) {
    const int other = epoch_warp(w.write);
    if (other != warp && epoch_clock(w.write) > vc[other] && !(strong && epoch_strong(w.write))) {
      return {Hazard::Kind::kRace, other, w.write_line, true};
    }
  }
  if (w.reads == kNone) return h;
  if (w.reads & kShared) {
    const ReadSet& set = read_sets_[w.reads & ~kShared];
    uint64_t others = set.members & ~(uint64_t(1) << warp);
    if (strong) others &= ~set.strong;
    for (uint64_t m = others; m != 0; m &= m - 1) {
      const int other = __builtin_ctzll(m);
      if (set.clock[other] > vc[other]) return {Hazard::Kind::kRace, other, w.read_line, false};
    }
  } else {
    const int other = epoch_warp(w.reads);
    if (other != warp && epoch_clock(w.reads) > vc[other] && !(strong && epoch_strong(w.reads))) {
      return {Hazard::Kind::kRace, other, w.read_line, false};
    }
  }
  return h;
}

Hazard SharedHazards::access(int warp, uint32_t address, uint32_t bytes, uint32_t line, int kind, bool strong,
                             int reader, uint32_t reader_clock, VectorClock* writers) {
  const VectorClock& vc = clocks_[warp];
  const uint32_t first = address / 4, last = (address + bytes - 1) / 4;
  if (kind != kRead) written(first, last);
  for (uint32_t i = first; i <= last && i < words_.size(); ++i) {
    Word& w = word(i);
    if (w.write == kPending) return {Hazard::Kind::kUndelivered, -1, w.write_line, true};
    if (kind == kRead) {
      if (w.write != kNone) {
        const int other = epoch_warp(w.write);
        if (other != warp && epoch_clock(w.write) > vc[other] && !(strong && epoch_strong(w.write))) {
          return {Hazard::Kind::kRace, other, w.write_line, true};
        }
        if (writers != nullptr) (*writers)[other] = std::max((*writers)[other], epoch_clock(w.write));
      }
      const uint32_t mine = epoch(reader, reader_clock, strong);
      if (w.reads == kNone) {
        w.reads = mine;
      } else if (w.reads & kShared) {
        ReadSet& set = read_sets_[w.reads & ~kShared];
        const uint64_t bit = uint64_t(1) << reader;
        uint32_t& known = set.clock[reader];
        known = (set.members & bit) && known > reader_clock ? known : reader_clock;
        // Strong only while every unordered read of this accessor was.
        const bool all_strong = strong && (!(set.members & bit) || (set.strong & bit));
        set.strong = all_strong ? set.strong | bit : set.strong & ~bit;
        set.members |= bit;
      } else {
        const int other = epoch_warp(w.reads);
        if ((other == reader && epoch_clock(w.reads) <= reader_clock) ||
            (other != reader && epoch_clock(w.reads) <= vc[other])) {
          // The earlier read is ordered before this one, so whatever is
          // ordered after this one is after it too; a strong write need not
          // be, so the record stays weak if the earlier read was.
          w.reads = epoch(reader, reader_clock, strong && epoch_strong(w.reads));
        } else {
          const uint32_t index = new_read_set();
          ReadSet& set = read_sets_[index];
          set.members = (uint64_t(1) << other) | (uint64_t(1) << reader);
          set.strong = (epoch_strong(w.reads) ? uint64_t(1) << other : 0) | (strong ? uint64_t(1) << reader : 0);
          set.clock[other] = epoch_clock(w.reads);
          set.clock[reader] = reader_clock;
          w.reads = kShared | index;
        }
      }
      w.read_line = line;
    } else {
      const Hazard h = check_write(warp, w, strong);
      if (h.kind != Hazard::Kind::kNone) return h;
      if (w.reads & kShared && w.reads != kNone) free_sets_.push_back(w.reads & ~kShared);
      w.reads = kNone;
      w.write = epoch(warp, vc[warp], strong);
      w.write_line = line;
      mark_unfenced(warp, i);
    }
  }
  return {};
}

uint32_t SharedHazards::new_read_set() {
  if (free_sets_.empty()) {
    read_sets_.emplace_back();
    return uint32_t(read_sets_.size() - 1);
  }
  const uint32_t index = free_sets_.back();
  free_sets_.pop_back();
  return index;
}

void SharedHazards::mark_unfenced(int warp, uint32_t index) {
  if (warp >= kMaxWarps || word(index).unfenced == warp) return;
  word(index).unfenced = int8_t(warp);
  unfenced_[warp].push_back(index);
}

Hazard SharedHazards::async_read(int warp, uint32_t address, uint32_t bytes, uint32_t line, int unit,
                                 uint32_t epoch, VectorClock* writers) {
  for (uint32_t i = address / 4; i <= (address + bytes - 1) / 4 && i < words_.size(); ++i) {
    if (word(i).write != kPending && word(i).unfenced >= 0) {
      return {Hazard::Kind::kUnfenced, word(i).unfenced, word(i).write_line, true};
    }
  }
  if (unit < 0) return access(warp, address, bytes, line, kRead, false, warp, clocks_[warp][warp], writers);
  return access(warp, address, bytes, line, kRead, false, unit, epoch, writers);
}

void SharedHazards::proxy_fence(int warp) {
  for (uint32_t index : unfenced_[warp]) {
    if (word(index).unfenced == warp) word(index).unfenced = -1;
  }
  unfenced_[warp].clear();
}

Hazard SharedHazards::read(int warp, uint32_t address, uint32_t bytes, uint32_t line, bool strong) {
  return access(warp, address, bytes, line, kRead, strong, warp, clocks_[warp][warp]);
}
Hazard SharedHazards::write(int warp, uint32_t address, uint32_t bytes, uint32_t line, bool strong) {
  return access(warp, address, bytes, line, kWrite, strong, warp, clocks_[warp][warp]);
}
Hazard SharedHazards::atomic(int warp, uint32_t address, uint32_t bytes, uint32_t line) {
  return write(warp, address, bytes, line, true);  // an atomic is a strong write to the check
}

Hazard SharedHazards::pend(int warp, uint32_t address, uint32_t bytes, uint32_t line) {
  const Hazard h = write(warp, address, bytes, line);
  if (h.kind != Hazard::Kind::kNone) return h;
  for (uint32_t i = address / 4; i <= (address + bytes - 1) / 4 && i < words_.size(); ++i) {
    word(i).write = kPending;
    word(i).write_line = line;
  }
  return {};
}

void SharedHazards::delivered(int warp, uint32_t address, uint32_t bytes, uint32_t line) {
  written(address / 4, (address + bytes - 1) / 4);
  for (uint32_t i = address / 4; i <= (address + bytes - 1) / 4 && i < words_.size(); ++i) {
    word(i).write = epoch(warp, clocks_[warp][warp], false);
    word(i).write_line = line;
    if (warp == kAsyncProxy) {
      word(i).unfenced = -1;  // written by the async proxy itself
    } else {
      mark_unfenced(warp, i);
    }
  }
}

}  // namespace quorl::sim
