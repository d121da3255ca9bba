// Global memory that two launches may touch at the same time under
// programmatic dependent launch: the primary's accesses after its CTAs
// signal griddepcontrol.launch_dependents, and the dependent's before its
// threads pass griddepcontrol.wait. A write in one of them to bytes the
// other reads or writes is a conflict nothing orders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

namespace quorl::sim {

class OverlapLog {
 public:
  struct Access {
    uint64_t end;   // one past the last byte
    uint32_t line;  // PTX line of the first access recorded in the range
  };

  void record(uint64_t address, uint64_t bytes, bool write, uint32_t line) {
    add(write ? writes_ : reads_, address, address + bytes, line);
  }

  // Adds `other`'s ranges. Absorbing the logs of a launch's CTAs in its CTA
  // order gives the log their accesses would have recorded one after
  // another: a range keeps the line of its lowest address, first recorded.
  void absorb(const OverlapLog& other) {
    for (const auto& [begin, a] : other.reads_) add(reads_, begin, a.end, a.line);
    for (const auto& [begin, a] : other.writes_) add(writes_, begin, a.end, a.line);
  }

  // The recorded access that conflicts with this one (nullptr if none): a
  // write overlapping any recorded access, or any access overlapping a
  // recorded write.
  const Access* conflict(uint64_t address, uint64_t bytes, bool write) const {
    if (const Access* a = overlap(writes_, address, address + bytes)) return a;
    return write ? overlap(reads_, address, address + bytes) : nullptr;
  }
  bool empty() const { return reads_.empty() && writes_.empty(); }
  std::string kernel;  // the launch that recorded it, for reports

  friend bool operator==(const OverlapLog& a, const OverlapLog& b) {
    auto same = [](const Ranges& x, const Ranges& y) {
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
        return p.first == q.first && p.second.end == q.second.end && p.second.line == q.second.line;
      });
    };
    return a.kernel == b.kernel && same(a.reads_, b.reads_) && same(a.writes_, b.writes_);
  }

 private:
  using Ranges = std::map<uint64_t, Access>;  // by first byte, disjoint

  static void add(Ranges& ranges, uint64_t begin, uint64_t end, uint32_t line) {
    auto it = ranges.upper_bound(begin);
    if (it != ranges.begin() && std::prev(it)->second.end >= begin) {
      --it;
      if (it->second.end >= end) return;  // already covered
      begin = it->first;
      line = it->second.line;
    }
    // Swallow every range that this one reaches.
    while (it != ranges.end() && it->first <= end) {
      if (it->second.end > end) end = it->second.end;
      it = ranges.erase(it);
    }
    ranges[begin] = Access{end, line};
  }
  static const Access* overlap(const Ranges& ranges, uint64_t begin, uint64_t end) {
    auto it = ranges.upper_bound(begin);
    if (it != ranges.begin() && std::prev(it)->second.end > begin) return &std::prev(it)->second;
    if (it != ranges.end() && it->first < end) return &it->second;
    return nullptr;
  }

  Ranges reads_, writes_;
};

}  // namespace quorl::sim
