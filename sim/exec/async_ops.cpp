// Hopper's asynchronous machinery: mbarriers (arrivals, transaction bytes,
// phases), TMA tile loads that land when the seed says, warp-group MMAs
// whose accumulators are out of bounds until waited for, and setmaxnreg.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "sim/exec/warp_executor.h"
#include "sim/isa/int8_products.h"
#include "sim/isa/tensor_map.h"

namespace quorl::sim {
namespace {

std::string hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// One lane's box of a tensor copy (cp.async.bulk.tensor, either way): its
// rows lie densely in shared memory from `shared` on, innermost dimension
// first, one per index of the outer dimensions; in the tensor each row's part
// inside the innermost dimension, [first, last), sits at its own address.
struct TensorBox {
  TensorBox(const isa::TensorMap& tensor, uint32_t rank, const uint64_t* regs, const Instr& in, int lane)
      : map(tensor), rank(rank) {
    shared = uint32_t(regs[size_t(in.src[0]) * 32 + lane]);
    row_bytes = uint32_t(map.box[0]) * map.element_bytes;
    for (uint32_t i = 1; i < rank; ++i) rows *= map.box[i];
    bytes = row_bytes * rows;
    for (uint32_t i = 0; i < rank; ++i) origin[i] = int32_t(uint32_t(regs[size_t(in.src[3 + i]) * 32 + lane]));
    first = std::max<int64_t>(origin[0], 0);
    last = std::min<int64_t>(origin[0] + map.box[0], int64_t(map.dims[0]));
  }

  // Why the box cannot sit where it is in a CTA's `shared_bytes`, for a copy
  // whose shared side is `role`; none when it can. 128-byte alignment is all
  // it needs, swizzled or not: the pattern follows the shared address bits,
  // not the box's start (CUTLASS lands 32-byte-swizzled tiles at offsets like
  // 0x280).
  std::optional<std::string> misfit(const char* role, uint32_t shared_bytes) const {
    if (shared % 128 != 0) return std::string(role) + " " + hex(shared) + " not 128-byte aligned";
    if (uint64_t(shared) + bytes > shared_bytes) {
      return "box of " + std::to_string(bytes) + " bytes past the CTA's shared memory";
    }
    return std::nullopt;
  }

  // The bytes of a row inside the tensor, and where they sit in the box.
  uint32_t row_span() const { return uint32_t(last - first) * map.element_bytes; }
  uint32_t box_offset(uint32_t row) const { return row * row_bytes + uint32_t(first - origin[0]) * map.element_bytes; }

  // The global address of the row's part inside the tensor; none when the
  // row lies outside it in an outer dimension.
  std::optional<uint64_t> row_address(uint32_t row) const {
    uint64_t at = map.address + uint64_t(first) * map.element_bytes;
    for (uint32_t i = 1, rest = row; i < rank; rest /= map.box[i], ++i) {
      const int64_t c = origin[i] + rest % map.box[i];
      if (c < 0 || uint64_t(c) >= map.dims[i]) return std::nullopt;
      at += uint64_t(c) * map.strides[i - 1];
    }
    return at;
  }

  const isa::TensorMap& map;
  const uint32_t rank;
  int64_t origin[5] = {};
  uint32_t shared = 0, row_bytes = 0, rows = 1, bytes = 0;
  int64_t first = 0, last = 0;
};

}  // namespace

void WarpExecutor::mbarrier_init(Warp& w, const Instr& in, uint32_t mask) {
  const uint64_t* address = w.regs + size_t(in.src[0]) * 32;
  const uint64_t* count = w.regs + size_t(in.src[1]) * 32;
  for (uint32_t m = mask; m != 0; m &= m - 1) {
    const int l = __builtin_ctz(m);
    const uint32_t offset = uint32_t(address[l] + uint64_t(in.offset));
    Mbarrier* b = cta_.mbarrier_at(offset, w, in, true);
    if (b == nullptr) return;
    const uint32_t n = uint32_t(count[l]);
    if (n == 0 || n >= (1u << 20)) {
      cta_.fault(LaunchOutcome::Fault::kBadCollective, in, &w, l, "mbarrier.init count outside 1 .. 2^20 - 1");
      return;
    }
    *b = Mbarrier{};
    b->count = b->pending = n;
    b->init_warp = w.id;
    b->initialised = cta_.hazards_.clock(w.id);
  }
  cta_.hazards_.tick(w.id);
}

void WarpExecutor::mbarrier_arrive(Warp& w, const Instr& in, uint32_t mask) {
  const uint64_t* address = w.regs + size_t(in.src[0]) * 32;
  const uint64_t* tx = w.regs + size_t(in.src[1]) * 32;
  uint64_t* state = w.regs + size_t(in.dst[0]) * 32;
  const VectorClock releases = cta_.hazards_.clock(w.id);
  for (uint32_t m = mask; m != 0; m &= m - 1) {
    const int l = __builtin_ctz(m);
    const uint32_t offset = uint32_t(address[l] + uint64_t(in.offset));
    Mbarrier* b = cta_.mbarrier_at(offset, w, in, false);
    if (b == nullptr) return;
    if (b->pending == 0) {
      cta_.fault(LaunchOutcome::Fault::kBadCollective, in, &w, l,
                 "arrival beyond the expected count of the mbarrier at shared offset " + hex(offset) + " (phase " +
                     std::to_string(b->phase) + " counts " + std::to_string(b->count) + ")");
      return;
    }
    if (in.mod == 2) {  // expect_tx alone: no arrival
      b->tx += int64_t(uint32_t(tx[l]));
      continue;
    }
    state[l] = uint64_t(b->phase) << 63;
    if (in.mod) b->tx += int64_t(uint32_t(tx[l]));  // expect_tx before the arrival
    --b->pending;
    cta_.mbarrier_arrive(*b, offset, releases, 0);
  }
  cta_.hazards_.tick(w.id);
}

bool WarpExecutor::mbarrier_try_wait(Warp& w, const Instr& in, uint32_t mask) {
  const uint64_t* address = w.regs + size_t(in.src[0]) * 32;
  const uint64_t* parity = w.regs + size_t(in.src[1]) * 32;
  uint64_t* done = w.regs + size_t(in.dst[0]) * 32;
  for (uint32_t m = mask; m != 0; m &= m - 1) {
    const int l = __builtin_ctz(m);
    const uint32_t offset = uint32_t(address[l] + uint64_t(in.offset));
    Mbarrier* b = cta_.mbarrier_at(offset, w, in, false);
    if (b == nullptr) return false;
    // The phase of parity p is complete while the current phase's parity differs.
    if ((b->phase & 1) == (parity[l] & 1)) {
      // Not yet: the warp sleeps until the barrier moves to another phase,
      // then runs this try_wait again.
      w.waiting = true;
      w.waits_on_mbarrier = offset;
      ++cta_.counters_.mbarrier_waits;
      return false;
    }
    join(cta_.hazards_.clock(w.id), b->completed);
    done[l] = 1;
  }
  return true;
}

void WarpExecutor::refuse_map(Warp& w, const Instr& in, int lane, uint64_t address, const std::string& why) {
  cta_.fault(LaunchOutcome::Fault::kIllegalAddress, in, &w, lane, "tensor map at " + hex(address) + ": " + why);
}

std::optional<isa::TensorMap> WarpExecutor::tensor_map(Warp& w, const Instr& in, int lane, uint64_t address,
                                                       uint32_t rank) {
  const uint8_t* raw = cta_.access(Space::kGeneric, address, 64, false, false, w, lane, in);
  if (raw == nullptr) return std::nullopt;
  const isa::TensorMap map = isa::read_tensor_map(raw);
  if (map.magic != isa::TensorMap::kMagic) {
    refuse_map(w, in, lane, address, "not a tensor map the driver encoded");
    return std::nullopt;
  }
  if (map.rank != rank) {
    refuse_map(w, in, lane, address,
               "a rank-" + std::to_string(map.rank) + " map used by a " + std::to_string(rank) + "d copy");
    return std::nullopt;
  }
  return map;
}

void WarpExecutor::tma_load(Warp& w, const Instr& in, uint32_t mask) {
  const uint64_t* map_address = w.regs + size_t(in.src[1]) * 32;
  const uint64_t* mbar = w.regs + size_t(in.src[2]) * 32;
  for (uint32_t m = mask; m != 0; m &= m - 1) {
    const int l = __builtin_ctz(m);
    const std::optional<isa::TensorMap> map = tensor_map(w, in, l, map_address[l], in.mod);
    if (!map) return;
    auto refuse = [&](const std::string& why) { refuse_map(w, in, l, map_address[l], why); };
    const TensorBox box(*map, in.mod, w.regs, in, l);
    if (const std::optional<std::string> why = box.misfit("destination", cta_.shared_bytes_)) return refuse(*why);
    const uint32_t to = box.shared, bytes = box.bytes, span = map->swizzle_bytes;
    BulkCopy copy{to, uint32_t(mbar[l]), in.line, w.id, std::vector<uint8_t>(bytes, 0)};
    for (uint32_t row = 0; row < box.rows && box.first < box.last; ++row) {
      const std::optional<uint64_t> from = box.row_address(row);
      if (!from) continue;  // out of the tensor: zeros
      const uint32_t n = box.row_span();
      const uint8_t* src = cta_.global_at(*from, n, w, l, in.line);
      if (src == nullptr) return refuse("row " + std::to_string(row) + " of the box at global address " + hex(*from) + " outside every allocation");
      cta_.count_global_range(GlobalKind::kAsyncLoad, *from, n);
      const uint32_t at = to + box.box_offset(row);
      for (uint32_t b = 0; b < n; ++b) copy.data[isa::swizzle_address(at + b, span) - to] = src[b];
    }
    const Hazard h = cta_.hazards_.pend(w.id, to, bytes, in.line);
    if (h.kind != Hazard::Kind::kNone) {
      cta_.access(Space::kShared, to, 4, true, false, w, l, in);  // reports it
      return;
    }
    std::memset(cta_.shared_.data() + to, 0xA5, bytes);  // poison until it lands
    cta_.bulk_copies_.push_back(std::move(copy));
    ++cta_.counters_.global_requests[int(GlobalKind::kAsyncLoad)];
    cta_.counters_.async_shared_bytes += bytes;
  }
}

// A tensor store: the box read from shared memory through the async proxy
// (fence.proxy.async must order the generic writes before it), written to
// the tensor where it lies inside it. The bytes move at issue, but the reads
// of the source count until the thread's cp.async.bulk.wait_group(.read)
// retires the store's bulk group: a write to the source before that races.
void WarpExecutor::tma_store(Warp& w, const Instr& in, uint32_t mask) {
  const uint64_t* map_address = w.regs + size_t(in.src[1]) * 32;
  for (uint32_t m = mask; m != 0; m &= m - 1) {
    const int l = __builtin_ctz(m);
    const std::optional<isa::TensorMap> map = tensor_map(w, in, l, map_address[l], in.mod);
    if (!map) return;
    auto refuse = [&](const std::string& why) { refuse_map(w, in, l, map_address[l], why); };
    const TensorBox box(*map, in.mod, w.regs, in, l);
    if (const std::optional<std::string> why = box.misfit("source", cta_.shared_bytes_)) return refuse(*why);
    const uint32_t from = box.shared, bytes = box.bytes, span = map->swizzle_bytes;
    const uint32_t epoch = ++cta_.bulk_store_epochs_[size_t(w.id / 4)];
    w.bulk_stores.push_back({uint8_t(l), w.bulk_committed[size_t(l)], epoch});
    for (uint32_t at = 0; at < bytes; at += 16) {
      const uint32_t chunk = isa::swizzle_address(from + at, span);
      const Hazard h = cta_.hazards_.async_read(w.id, chunk, 16, in.line, bulk_store_unit(w.id / 4), epoch);
      if (h.kind == Hazard::Kind::kUnfenced) {
        cta_.fault(LaunchOutcome::Fault::kRace, in, &w, l,
                   "tensor store reads shared offset " + hex(chunk) + " written through the generic proxy by warp " +
                       std::to_string(h.other_warp) + " at PTX line " + std::to_string(h.other_line) + " (" +
                       cta_.request_.module->line_text(h.other_line) + ") with no fence.proxy.async since");
        return;
      }
      if (h.kind != Hazard::Kind::kNone) {
        cta_.access(Space::kShared, chunk, 16, false, false, w, l, in);  // reports it
        return;
      }
    }
    for (uint32_t row = 0; row < box.rows && box.first < box.last; ++row) {
      const std::optional<uint64_t> to = box.row_address(row);
      if (!to) continue;  // outside the tensor: not written
      const uint32_t n = box.row_span();
      uint8_t* dst = cta_.global_at(*to, n, w, l, in.line);
      if (dst == nullptr) return refuse("row " + std::to_string(row) + " of the box at global address " + hex(*to) + " outside every allocation");
      cta_.count_global_range(GlobalKind::kAsyncStore, *to, n);
      const uint32_t at = from + box.box_offset(row);
      for (uint32_t b = 0; b < n; ++b) dst[b] = cta_.shared_[isa::swizzle_address(at + b, span)];
    }
    ++cta_.counters_.global_requests[int(GlobalKind::kAsyncStore)];
    cta_.counters_.async_shared_bytes += bytes;
  }
}

// cp.async.bulk.wait_group(.read) N: the thread's stores of all but its N
// most recent bulk groups have read their source.
void WarpExecutor::bulk_wait(Warp& w, const Instr& in, uint32_t mask) {
  const int64_t keep = in.offset;
  uint32_t& reads_over = cta_.hazards_.clock(w.id)[size_t(bulk_store_unit(w.id / 4))];
  auto retired = [&](const Warp::BulkStore& s) {
    return (mask >> s.lane & 1) && int64_t(s.group) < int64_t(w.bulk_committed[s.lane]) - keep;
  };
  for (const Warp::BulkStore& s : w.bulk_stores) {
    if (retired(s)) reads_over = std::max(reads_over, s.epoch);
  }
  w.bulk_stores.erase(std::remove_if(w.bulk_stores.begin(), w.bulk_stores.end(), retired), w.bulk_stores.end());
}

void WarpExecutor::wgmma(Warp& w, const Instr& in) {
  const uint32_t n = uint32_t(in.offset);
  const uint64_t desc_a = w.regs[size_t(in.src[0]) * 32];
  const uint64_t desc_b = w.regs[size_t(in.src[1]) * 32];
  const bool accumulate = (w.regs[size_t(in.src[2]) * 32] != 0) != (in.target != 0);
  // One operation of the warp group's four warps: every thread of them runs it.
  const size_t first = size_t(w.id / 4 * 4);
  for (size_t i = first; i < first + 4; ++i) {
    const bool whole = i < cta_.warps_.size() && cta_.warps_[i].exists == 0xFFFFFFFFu && cta_.warps_[i].live == 0xFFFFFFFFu;
    if (!whole) {
      cta_.fault(LaunchOutcome::Fault::kBadCollective, in, &w, -1,
                 "wgmma.mma_async by part of warp group " + std::to_string(w.id / 4) + ": warp " + std::to_string(i) +
                     (i < cta_.warps_.size() ? " has exited threads" : " is not in the CTA") +
                     ", but every thread of the warp group must execute it");
      return;
    }
  }
  const isa::MatrixDescriptor da(desc_a), db(desc_b);
  for (const isa::MatrixDescriptor* d : {&da, &db}) {
    if (d->base_offset != 0) {
      cta_.fault(LaunchOutcome::Fault::kUnsupported, in, &w, -1, "wgmma descriptor base offsets are not implemented");
      return;
    }
  }
  // This warp's 16 rows of the warp group's 64, all n columns, 32 of k.
  const int warp_in_group = w.id % 4, group = w.id / 4;
  const uint32_t epoch = w.wgmma_committed + 1;
  auto read_rows = [&](const isa::MatrixDescriptor& d, int first_row, int rows, bool is_signed, int16_t (*out)[32],
                       VectorClock* writers, uint32_t* lo, uint32_t* hi) {
    for (int r = 0; r < rows; ++r) {
      uint8_t bytes[32];
      for (int k = 0; k < 32; k += 16) {
        const uint32_t at = d.k_major(first_row + r, k);
        const Hazard h = cta_.hazards_.async_read(w.id, at, 16, in.line, wgmma_unit(group), epoch, writers);
        if (h.kind == Hazard::Kind::kUnfenced) {
          cta_.fault(LaunchOutcome::Fault::kRace, in, &w, -1,
                     "wgmma reads shared offset " + hex(at) + " written through the generic proxy by warp " +
                         std::to_string(h.other_warp) + " at PTX line " + std::to_string(h.other_line) + " (" +
                         cta_.request_.module->line_text(h.other_line) + ") with no fence.proxy.async since");
          return false;
        }
        if (h.kind != Hazard::Kind::kNone || uint64_t(at) + 16 > cta_.shared_bytes_) {
          cta_.access(Space::kShared, at, 16, false, false, w, 0, in);  // reports it
          if (cta_.failed()) return false;
        }
        std::memcpy(bytes + k, cta_.shared_.data() + at, 16);
        if (lo != nullptr) {
          *lo = std::min(*lo, at);
          *hi = std::max(*hi, at + 16);
        }
      }
      isa::widen_k32(bytes, is_signed, out[r]);
    }
    return true;
  };
  const bool a_signed = in.mod & 1, b_signed = in.mod & 2;
  int16_t A[16][32];
  if (!read_rows(da, 16 * warp_in_group, 16, a_signed, A, nullptr, nullptr, nullptr)) return;
  // B is the warp group's: its first warp to issue this wgmma reads and
  // checks it; the others pass the same check by covering its writes.
  WgmmaOperandB& b = cta_.wgmma_b_[size_t(group)];
  const VectorClock& mine = cta_.hazards_.clock(w.id);
  bool reuse = cta_.hazards_.intact(group) && b.descriptor == desc_b && b.n == n && b.epoch == epoch &&
               b.is_signed == b_signed;
  for (int other = 0; reuse && other < int(mine.size()); ++other) {
    if (other != w.id && b.writers[size_t(other)] > mine[size_t(other)]) reuse = false;
  }
  if (!reuse) {
    b.writers = VectorClock{};
    uint32_t lo = UINT32_MAX, hi = 0;
    if (!read_rows(db, 0, int(n), b_signed, b.rows, &b.writers, &lo, &hi)) return;
    b.descriptor = desc_b;
    b.n = n;
    b.epoch = epoch;
    b.is_signed = b_signed;
    cta_.hazards_.watch(group, lo, hi);
  }
  // The warp group's B tile is read once for its four warps: a quarter each.
  cta_.counters_.tensor_macs += uint64_t(16) * n * 32;
  cta_.counters_.async_shared_bytes += 16 * 32 + n * 32 / 4;
  int32_t products[16 * 256];
  isa::products_k32(A, 16, b.rows, int(n), products);
  const uint32_t* slots = cta_.kernel_.operand_lists.data() + in.list;
  for (uint32_t i = 0; i < n / 2; ++i) {
    const uint32_t slot = slots[i];
    Warp::Accumulator* acc = nullptr;
    if (const uint32_t index = w.accumulator_slot[slot]) {
      acc = &w.accumulators[index - 1].second;
    } else {
      w.accumulators.push_back({slot, Warp::Accumulator{}});
      acc = &w.accumulators.back().second;
      for (int l = 0; l < 32; ++l) acc->values[l] = int32_t(w.regs[size_t(slot) * 32 + l]);
      w.accumulator_slot[slot] = uint32_t(w.accumulators.size());
    }
    acc->group = w.wgmma_committed;
    for (int l = 0; l < 32; ++l) {
      const int row = isa::wgmma_d_row(0, l, int(i)), col = isa::wgmma_d_col(l, int(i));
      const uint32_t sum = accumulate ? uint32_t(acc->values[l]) : 0;
      acc->values[l] = int32_t(sum + uint32_t(products[row * int(n) + col]));
    }
  }
}

void WarpExecutor::wgmma_commit(Warp& w) {
  auto& groups = cta_.wgmma_groups_[size_t(w.id / 4)];
  if (groups.size() <= w.wgmma_committed) groups.resize(w.wgmma_committed + 1);
  WgmmaGroup& g = groups[w.wgmma_committed];
  join(g.issued, cta_.hazards_.clock(w.id));
  ++g.warps;
  cta_.hazards_.tick(w.id);
  ++w.wgmma_committed;
  for (Warp& other : cta_.warps_) {
    if (other.waits_on_wgmma && other.id / 4 == w.id / 4) other.waiting = other.waits_on_wgmma = false;
  }
}

bool WarpExecutor::wgmma_wait(Warp& w, const Instr& in) {
  const uint32_t keep = uint32_t(in.offset);
  // The groups this wait completes are the warp group's: each completes
  // once every warp of the group has issued it, and then its operand reads
  // are done for the waiting warp too.
  const auto& groups = cta_.wgmma_groups_[size_t(w.id / 4)];
  int members = 0;
  for (int i = w.id / 4 * 4; i < w.id / 4 * 4 + 4 && i < int(cta_.warps_.size()); ++i) {
    if (cta_.warps_[size_t(i)].live != 0) ++members;
  }
  const uint32_t done = w.wgmma_committed > keep ? w.wgmma_committed - keep : 0;
  for (uint32_t g = w.wgmma_waited; g < done && g < groups.size(); ++g) {
    if (groups[g].warps < members) {
      w.waiting = true;
      w.waits_on_wgmma = true;
      return false;
    }
  }
  VectorClock& mine = cta_.hazards_.clock(w.id);
  for (uint32_t g = w.wgmma_waited; g < done && g < groups.size(); ++g) join(mine, groups[g].issued);
  // The operand reads of the groups retired here are over (epoch = group + 1).
  uint32_t& reads_over = mine[size_t(wgmma_unit(w.id / 4))];
  reads_over = std::max(reads_over, done);
  w.wgmma_waited = std::max(w.wgmma_waited, done);
  auto retired = [&](const std::pair<uint32_t, Warp::Accumulator>& e) {
    return int64_t(e.second.group) < int64_t(w.wgmma_committed) - int64_t(keep);
  };
  for (const auto& e : w.accumulators) {
    if (!retired(e)) continue;
    for (int l = 0; l < 32; ++l) w.regs[size_t(e.first) * 32 + l] = uint64_t(int64_t(e.second.values[l]));
    w.accumulator_slot[e.first] = 0;
  }
  w.accumulators.erase(std::remove_if(w.accumulators.begin(), w.accumulators.end(), retired), w.accumulators.end());
  for (size_t i = 0; i < w.accumulators.size(); ++i) w.accumulator_slot[w.accumulators[i].first] = uint32_t(i + 1);
  return true;
}

bool WarpExecutor::touches_accumulators(const Warp& w, const Instr& in) const {
  auto pending = [&](uint32_t slot) { return slot < w.accumulator_slot.size() && w.accumulator_slot[slot]; };
  int hit = -1;
  for (int i = 0; i < in.ndst && hit < 0; ++i) {
    if (pending(in.dst[i])) hit = int(in.dst[i]);
  }
  for (int i = 0; i < in.nsrc && hit < 0; ++i) {
    if (pending(in.src[i])) hit = int(in.src[i]);
  }
  if (hit < 0) return false;
  cta_.fault(LaunchOutcome::Fault::kRace, in, &w, -1,
             "touches " + cta_.kernel_.slot_names[size_t(hit)] +
                 ", an accumulator of a wgmma.mma_async not yet waited for (wgmma.wait_group)");
  return true;
}

bool WarpExecutor::setmaxnreg(Warp& w, const Instr& in) {
  const uint32_t wanted = uint32_t(in.offset);
  if (w.registers != 0) {
    if ((in.mod == 1 && wanted < w.registers) || (in.mod == 0 && wanted > w.registers)) {
      cta_.fault(LaunchOutcome::Fault::kBadCollective, in, &w, -1,
                 std::string("setmaxnreg.") + (in.mod ? "inc" : "dec") + " to " + std::to_string(wanted) +
                     " from " + std::to_string(w.registers) + " registers");
      return false;
    }
  }
  // The CTA's pool holds what the launch gave it; .inc takes from it and
  // blocks until enough is there, .dec gives back (and wakes those blocked).
  const uint32_t launch = cta_.request_.registers_per_thread;
  if (launch != 0 && in.mod == 1 && w.registers != 0) {
    uint64_t held = 0;
    for (const Warp& other : cta_.warps_) held += uint64_t(other.registers) * 32;
    const uint64_t budget = uint64_t(launch) * 32 * cta_.warps_.size();
    if (held + uint64_t(wanted - w.registers) * 32 > budget) {
      w.waiting = true;
      w.waits_on_registers = true;
      return false;
    }
  }
  w.registers = wanted;
  if (in.mod == 0) {
    for (Warp& other : cta_.warps_) {
      if (other.waits_on_registers) other.waiting = other.waits_on_registers = false;
    }
  }
  return true;
}

}  // namespace quorl::sim
