// The 32-byte sectors of one allocation that a launch touched, for its
// distinct-bytes counters: a bitmap in pages of 2 MiB of memory, each made
// when first touched (a launch touches a little of large allocations, and
// the maps are made afresh for each launch).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/isa/integer_ops.h"

namespace quorl::sim {

class SectorMap {
 public:
  // Marks sectors [first, end), counted from the allocation's start.
  void mark(uint64_t first, uint64_t end) {
    for (uint64_t i = first; i < end; ++i) {
      const uint64_t page = i / kPageSectors;
      if (page >= pages_.size()) pages_.resize(page + 1);
      if (!pages_[page]) pages_[page] = std::make_unique<Page>();
      (*pages_[page])[i % kPageSectors / 64] |= uint64_t(1) << (i % 64);
    }
  }
  // Adds `other`'s sectors, taking its pages where this map has none.
  void merge(SectorMap&& other) {
    if (pages_.size() < other.pages_.size()) pages_.resize(other.pages_.size());
    for (size_t p = 0; p < other.pages_.size(); ++p) {
      if (!other.pages_[p]) continue;
      if (!pages_[p]) {
        pages_[p] = std::move(other.pages_[p]);
        continue;
      }
      for (size_t w = 0; w < pages_[p]->size(); ++w) (*pages_[p])[w] |= (*other.pages_[p])[w];
    }
  }
  bool empty() const { return pages_.empty(); }
  uint64_t count() const {
    uint64_t n = 0;
    for (const auto& page : pages_) {
      if (page) {
        for (uint64_t bits : *page) n += isa::popc(bits);
      }
    }
    return n;
  }

 private:
  static constexpr uint64_t kPageSectors = 65536;
  using Page = std::array<uint64_t, kPageSectors / 64>;
  std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace quorl::sim
