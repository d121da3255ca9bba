#include "sim/ptx/unwritten_reads.h"

namespace quorl::sim {
namespace {

class SlotSet {
 public:
  SlotSet(uint32_t slots, bool full) : words_((slots + 63) / 64, full ? ~uint64_t(0) : 0) {}
  bool has(uint32_t s) const { return (words_[s / 64] >> (s % 64)) & 1; }
  void add(uint32_t s) { words_[s / 64] |= uint64_t(1) << (s % 64); }
  void unite(const SlotSet& other) {
    for (size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
  }
  // Keeps only what `other` holds too; whether anything was dropped.
  bool intersect(const SlotSet& other) {
    bool changed = false;
    for (size_t i = 0; i < words_.size(); ++i) {
      const uint64_t w = words_[i] & other.words_[i];
      changed |= w != words_[i];
      words_[i] = w;
    }
    return changed;
  }

 private:
  std::vector<uint64_t> words_;
};

// What one lane that runs `in` reads, and what it surely writes: a guarded
// instruction whose guard fails writes nothing. wgmma's accumulators are
// read at issue and written when its group completes.
template <class Visit>
void for_reads(const Kernel& k, const Instr& in, Visit visit) {
  if (in.guard >= 0) visit(uint32_t(in.guard));
  for (uint32_t i = 0, n = source_count(in); i < n; ++i) visit(in.src[i]);
  for (uint32_t i = 0; i < in.list_size; ++i) visit(k.operand_lists[in.list + i]);
}
template <class Visit>
void for_writes(const Kernel& k, const Instr& in, Visit visit) {
  if (in.guard >= 0) return;
  for (uint32_t i = 0; i < in.ndst; ++i) visit(in.dst[i]);
  for (uint32_t i = 0; i < in.list_size; ++i) visit(k.operand_lists[in.list + i]);
}

bool ends_block(const Instr& in) { return in.op == Op::kBra || in.op == Op::kExit || in.op == Op::kTrap; }

}  // namespace

// A forward "surely written" analysis over the basic blocks: a slot is
// surely written on entry to a block when it is on the way out of every
// block that leads there. Unreachable blocks keep "everything" and flag
// nothing.
std::vector<uint32_t> unwritten_reads(const Kernel& k) {
  const uint32_t n = uint32_t(k.code.size());
  if (n == 0) return {};
  std::vector<bool> leader(n, false);
  leader[0] = true;
  for (uint32_t i = 0; i < n; ++i) {
    const Instr& in = k.code[i];
    if (in.op == Op::kBra && in.target < n) leader[in.target] = true;
    if (ends_block(in) && i + 1 < n) leader[i + 1] = true;
  }
  std::vector<uint32_t> first;  // each block's first instruction
  std::vector<uint32_t> block_of(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (leader[i]) first.push_back(i);
    block_of[i] = uint32_t(first.size() - 1);
  }
  const uint32_t blocks = uint32_t(first.size());
  auto end_of = [&](uint32_t b) { return b + 1 < blocks ? first[b + 1] : n; };
  // Where a lane may go after block b: the branch target, and the next
  // block unless the block ends in an unguarded branch, exit or trap.
  auto successors = [&](uint32_t b, auto visit) {
    const Instr& last = k.code[end_of(b) - 1];
    if (last.op == Op::kBra && last.target < n) visit(block_of[last.target]);
    if ((!ends_block(last) || last.guard >= 0) && end_of(b) < n) visit(b + 1);
  };

  SlotSet at_start(k.slot_count, false);
  for (const ConstantSlot& c : k.constants) at_start.add(c.slot);
  for (const SpecialSlot& s : k.specials) at_start.add(s.slot);
  std::vector<SlotSet> in_sets(blocks, SlotSet(k.slot_count, true));
  in_sets[0] = at_start;
  // What each block surely writes, found once: a sweep only unites it with the block's entry set.
  std::vector<SlotSet> writes(blocks, SlotSet(k.slot_count, false));
  for (uint32_t b = 0; b < blocks; ++b) {
    for (uint32_t i = first[b]; i < end_of(b); ++i) for_writes(k, k.code[i], [&](uint32_t s) { writes[b].add(s); });
  }
  auto written_after = [&](uint32_t b) {
    SlotSet set = in_sets[b];
    set.unite(writes[b]);
    return set;
  };
  // Blocks mostly lead forward: sweeping in order converges in a few passes.
  // The entry block's set starts from the kernel's start and meets any
  // branch back to it like the others.
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t b = 0; b < blocks; ++b) {
      const SlotSet out = written_after(b);
      successors(b, [&](uint32_t next) { changed |= in_sets[next].intersect(out); });
    }
  }

  std::vector<bool> flagged(k.slot_count, false);
  for (uint32_t b = 0; b < blocks; ++b) {
    SlotSet written = in_sets[b];
    for (uint32_t i = first[b]; i < end_of(b); ++i) {
      for_reads(k, k.code[i], [&](uint32_t s) {
        if (!written.has(s)) flagged[s] = true;
      });
      for_writes(k, k.code[i], [&](uint32_t s) { written.add(s); });
    }
  }
  std::vector<uint32_t> out;
  for (uint32_t s = 0; s < k.slot_count; ++s) {
    if (flagged[s]) out.push_back(s);
  }
  return out;
}

}  // namespace quorl::sim
