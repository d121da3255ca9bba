// Global memory that two launches may touch at the same time under
// programmatic dependent launch: the primary's accesses after its CTAs
// signal griddepcontrol.launch_dependents, and the dependent's before its
// threads pass griddepcontrol.wait. A write in one of them to bytes the
// other reads or writes is a conflict nothing orders.
#pragma once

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

  // The recorded access that conflicts with this one (nullptr if none): a
  // write overlapping any recorded access, or any access overlapping a
  // recorded write.
  const Access* conflict(uint64_t address, uint64_t bytes, bool write) const {
    if (const Access* a = overlap(writes_, address, address + bytes)) return a;
    return write ? overlap(reads_, address, address + bytes) : nullptr;
  }
  bool empty() const { return reads_.empty() && writes_.empty(); }
  std::string kernel;  // the launch that recorded it, for reports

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
