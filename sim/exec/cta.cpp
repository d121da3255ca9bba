#include "sim/exec/cta.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/exec/access_model.h"
#include "sim/exec/cta_sequence.h"
#include "sim/exec/warp_executor.h"
#include "sim/isa/integer_ops.h"
#include "sim/switches.h"

namespace quorl::sim {
namespace {

std::string hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// Poison that an async copy's destination holds until the data lands.
constexpr uint8_t kPoison = 0xA5;

}  // namespace

CtaRunner::CtaRunner(const LaunchRequest& request, const std::vector<GlobalMemory::Block>& blocks,
                     CtaSequence& sequence)
    : request_(request), kernel_(*request.kernel), sequence_(sequence), blocks_(blocks) {
  if (const char* limit = switch_value(Switch::kInstructionLimit)) instruction_limit_ = std::strtoull(limit, nullptr, 10);
  if (request.module != nullptr && request.module->target().rfind("sm_", 0) == 0) {
    independent_threads_ = std::atoi(request.module->target().c_str() + 3) >= 70;
  }
  threads_ = request.block.x * request.block.y * request.block.z;
  const int warps = int((threads_ + 31) / 32);
  shared_bytes_ = (kernel_.static_shared_bytes + kernel_.dynamic_shared_align - 1) / kernel_.dynamic_shared_align *
                      kernel_.dynamic_shared_align +
                  request.dynamic_shared_bytes;
  // The register file of the thread's previous launch, not freed and
  // faulted in afresh: short launches spent most of their time there.
  static thread_local std::vector<uint64_t> register_file;
  const size_t slots = size_t(warps) * kernel_.slot_count * 32;
  if (register_file.size() < slots) register_file.resize(slots);
  regs_ = register_file.data();
  shared_.assign(shared_bytes_, 0);
  local_.assign(size_t(threads_) * kernel_.local_bytes, 0);
  warps_.resize(warps);
  for (int w = 0; w < warps; ++w) {
    warps_[w].id = w;
    warps_[w].regs = regs_ + size_t(w) * kernel_.slot_count * 32;
  }
  instr_class_.reserve(kernel_.code.size());
  latency_.reserve(kernel_.code.size());
  lane_ops_.reserve(kernel_.code.size());
  for (const Instr& in : kernel_.code) {
    instr_class_.push_back(uint8_t(static_class(in.op)));
    latency_.push_back(uint8_t(floor_latency(in)));
    lane_ops_.push_back(bind_lane_op(in));
  }
  read_sectors_.resize(blocks_.size());
  written_sectors_.resize(blocks_.size());
}

std::string CtaRunner::thread_name(const Warp& w, int lane) const {
  const uint32_t t = uint32_t(w.id) * 32 + uint32_t(lane);
  const uint32_t x = t % request_.block.x, y = t / request_.block.x % request_.block.y,
                 z = t / (request_.block.x * request_.block.y);
  return "block (" + std::to_string(cta_.x) + "," + std::to_string(cta_.y) + "," + std::to_string(cta_.z) +
         ") thread (" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + ")";
}

void CtaRunner::fault(LaunchOutcome::Fault kind, const Instr& in, const Warp* w, int lane, const std::string& what) {
  if (failed()) return;
  outcome_->fault = kind;
  std::string where = "kernel " + kernel_.name + ", PTX line " + std::to_string(in.line) + " (" +
                      (request_.module ? request_.module->line_text(in.line) : std::string()) + ")";
  if (w != nullptr) where += ", " + (lane >= 0 ? thread_name(*w, lane) : thread_name(*w, 0) + " (warp " +
                                                                            std::to_string(w->id) + ")");
  outcome_->report = where + ": " + what;
}

void CtaRunner::cancel() {
  if (failed()) return;
  outcome_->fault = LaunchOutcome::Fault::kDeadlock;
  outcome_->report = "cancelled: a CTA before it in the launch order faulted";
}

bool CtaRunner::pass_turnstile() {
  if (!sequence_.wait_for_earlier(position_)) {
    cancel();
    return false;
  }
  ordered_ = true;
  return true;
}

bool CtaRunner::order_globally(const Instr& in, uint32_t mask, const uint64_t* base) {
  if (ordered_ || mask == 0) return true;
  if (base == nullptr) return pass_turnstile();  // a fence
  if (in.space != Space::kGlobal && in.space != Space::kGeneric) return true;
  if (in.space == Space::kGeneric) {
    // Only generic addresses outside the CTA's and threads' windows are global.
    bool global = false;
    for (uint32_t m = mask; m != 0; m &= m - 1) {
      const uint64_t a = base[__builtin_ctz(m)] + uint64_t(in.offset);
      global |= a < kSharedWindow || a >= kParamWindow + kParamWindowSize;
    }
    if (!global) return true;
  }
  return pass_turnstile();
}

bool CtaRunner::check_overlap(uint64_t address, uint32_t bytes, bool write, const Warp& w, int lane, uint32_t line) {
  if (request_.record_overlap && cta_triggered_) outcome_->overlap.record(address, bytes, write, line);
  if (request_.primary_overlap == nullptr || w.grid_waited) return true;
  const OverlapLog::Access* other = request_.primary_overlap->conflict(address, bytes, write);
  if (other == nullptr) return true;
  const Instr& in = kernel_.code[w.groups.empty() ? 0 : w.groups[0].pc];
  fault(LaunchOutcome::Fault::kRace, in, &w, lane,
        std::string(write ? "write" : "read") + " of global address " + hex(address) +
            " before griddepcontrol.wait conflicts with kernel " + request_.primary_overlap->kernel +
            " (PTX line " + std::to_string(other->line) + "), which may still run: programmatic dependent launch");
  (void)line;
  return false;
}

uint8_t* CtaRunner::global_at(uint64_t address, uint32_t bytes, const Warp& w, int lane, uint32_t line, bool write) {
  if ((request_.record_overlap || request_.primary_overlap) && !check_overlap(address, bytes, write, w, lane, line)) {
    return nullptr;
  }
  auto inside = [&](const GlobalMemory::Block& b) {
    return address >= b.base && address - b.base <= b.size && bytes <= b.size - (address - b.base);
  };
  if (last_block_ < blocks_.size() && inside(blocks_[last_block_])) {
    const GlobalMemory::Block& b = blocks_[last_block_];
    return b.host + (address - b.base);
  }
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), address,
                             [](uint64_t a, const GlobalMemory::Block& b) { return a < b.base; });
  if (it == blocks_.begin()) return nullptr;
  --it;
  if (!inside(*it)) return nullptr;
  if (it->device != -1 && it->device != request_.device) return nullptr;
  last_block_ = size_t(it - blocks_.begin());
  return it->host + (address - it->base);
}

uint8_t* CtaRunner::shared_at(uint32_t offset, uint32_t bytes, Warp& w, int lane, const Instr& in, int kind) {
  if (uint64_t(offset) + bytes > shared_bytes_) {
    fault(LaunchOutcome::Fault::kIllegalAddress, in, &w, lane,
          "shared access of " + std::to_string(bytes) + " bytes at offset " + hex(offset) + " outside the CTA's " +
              std::to_string(shared_bytes_) + " bytes");
    return nullptr;
  }
  Hazard h;
  switch (kind) {
    case 0: h = hazards_.read(w.id, offset, bytes, in.line, in.strong); break;
    case 1: h = hazards_.write(w.id, offset, bytes, in.line, in.strong); break;
    default: h = hazards_.atomic(w.id, offset, bytes, in.line); break;
  }
  if (h.kind == Hazard::Kind::kUndelivered) {
    fault(LaunchOutcome::Fault::kUndeliveredRead, in, &w, lane,
          "shared offset " + hex(offset) + " is the destination of an async copy (PTX line " +
              std::to_string(h.other_line) + ": " + request_.module->line_text(h.other_line) +
              ") not yet waited for");
    return nullptr;
  }
  if (h.kind == Hazard::Kind::kRace) {
    fault(LaunchOutcome::Fault::kRace, in, &w, lane,
          std::string(kind == 0 ? "read" : "write") + " of shared offset " + hex(offset) + " races with the " +
              (h.other_wrote ? "write" : "read") + " by " + accessor_name(h.other_warp) + " at PTX line " +
              std::to_string(h.other_line) + " (" + request_.module->line_text(h.other_line) +
              "): nothing orders them");
    return nullptr;
  }
  return shared_.data() + offset;
}

uint8_t* CtaRunner::access(Space space, uint64_t address, uint32_t bytes, bool write, bool atomic, Warp& w, int lane,
                           const Instr& in) {
  if (address % bytes != 0) {
    fault(LaunchOutcome::Fault::kMisalignedAddress, in, &w, lane,
          "misaligned " + std::to_string(bytes) + "-byte access at address " + hex(address));
    return nullptr;
  }
  const int kind = atomic ? 2 : write ? 1 : 0;
  if (space == Space::kGeneric) {
    if (address >= kSharedWindow && address - kSharedWindow < kSharedWindowSize) {
      space = Space::kShared;
      address -= kSharedWindow;
    } else if (address >= kLocalWindow && address - kLocalWindow < kLocalWindowSize) {
      space = Space::kLocal;
      address -= kLocalWindow;
    } else if (address >= kParamWindow && address - kParamWindow < kParamWindowSize) {
      space = Space::kParam;
      address -= kParamWindow;
    } else {
      space = Space::kGlobal;
    }
  }
  switch (space) {
    case Space::kShared:
      return shared_at(uint32_t(address), bytes, w, lane, in, kind);
    case Space::kLocal: {
      if (address + bytes > kernel_.local_bytes) break;
      return local_.data() + size_t(w.id * 32 + lane) * kernel_.local_bytes + address;
    }
    case Space::kParam: {
      if (write || address + bytes > request_.params.size()) break;
      return const_cast<uint8_t*>(request_.params.data()) + address;
    }
    default: {
      if (uint8_t* p = global_at(address, bytes, w, lane, in.line, write)) return p;
      if (failed()) return nullptr;
      break;
    }
  }
  static const char* kSpaces[] = {"generic", "global", "shared", "local", "param", "const"};
  fault(LaunchOutcome::Fault::kIllegalAddress, in, &w, lane,
        std::string(write ? "write" : "read") + " of " + std::to_string(bytes) + " bytes at " +
            kSpaces[int(space)] + " address " + hex(address) + " outside every allocation of device " +
            std::to_string(request_.device));
  return nullptr;
}

void CtaRunner::barrier_arrive(Warp& w, uint32_t id, uint32_t count, bool wait, const Instr& in) {
  if (id >= barriers_.size()) {
    fault(LaunchOutcome::Fault::kIllegalAddress, in, &w, -1, "barrier " + std::to_string(id) + " out of range");
    return;
  }
  Barrier& b = barriers_[id];
  const uint32_t expected = count != 0 ? count : uint32_t(live_warps_) * 32;
  if (count % 32 != 0 || expected > threads_ + 31) {
    fault(LaunchOutcome::Fault::kBadCollective, in, &w, -1, "barrier thread count not a multiple of 32");
    return;
  }
  if (b.arrived == 0) {
    b.expected = expected;
    b.whole_cta = count == 0;
  }
  if (b.whole_cta != (count == 0) || (count != 0 && b.expected != expected)) {
    fault(LaunchOutcome::Fault::kBadCollective, in, &w, -1,
          "barrier " + std::to_string(id) + " reached with thread count " + std::to_string(expected) +
              " while it counts " + std::to_string(b.expected));
    return;
  }
  b.arrived += 32;
  // Every arrival but the one that completes the barrier waits.
  if (wait && b.arrived < (b.whole_cta ? uint32_t(live_warps_) * 32 : b.expected)) ++counters_.barrier_waits;
  VectorClock& mine = hazards_.clock(w.id);
  join(b.released, mine);
  hazards_.tick(w.id);
  if (wait) {
    w.waiting = true;
    w.waits_at = &in;
    b.waiters.push_back(w.id);
  }
  if (b.arrived >= (b.whole_cta ? uint32_t(live_warps_) * 32 : b.expected)) {
    for (int waiter : b.waiters) {
      VectorClock& vc = hazards_.clock(waiter);
      join(vc, b.released);
      warps_[waiter].waiting = false;
      warps_[waiter].waits_at = nullptr;
    }
    b = Barrier{};
  }
}

void CtaRunner::copy_wait(Warp& w, uint32_t lane_mask, int keep, const Instr& in) {
  // Complete every copy of the waiting threads except those of their `keep`
  // most recent committed groups (keep < 0: all, open group included).
  auto done = [&](const Warp::Copy& c) {
    if (!(lane_mask >> c.lane & 1)) return false;
    if (keep < 0) return true;
    return int64_t(c.group) < int64_t(w.committed[c.lane]) - keep;
  };
  for (const Warp::Copy& c : w.copies) {
    if (!done(c)) continue;
    std::memcpy(shared_.data() + c.dst, c.data.data(), c.size);
    hazards_.delivered(w.id, c.dst, c.size, c.line);
  }
  w.copies.erase(std::remove_if(w.copies.begin(), w.copies.end(), done), w.copies.end());
  (void)in;
}

Mbarrier* CtaRunner::mbarrier_at(uint32_t offset, Warp& w, const Instr& in, bool initialising) {
  if (offset % 8 != 0 || uint64_t(offset) + 8 > shared_bytes_) {
    fault(LaunchOutcome::Fault::kIllegalAddress, in, &w, -1,
          "mbarrier at shared offset " + hex(offset) + " is not an aligned 8-byte object of the CTA's shared memory");
    return nullptr;
  }
  auto it = mbarriers_.find(offset);
  if (initialising) return &mbarriers_[offset];
  if (it == mbarriers_.end()) {
    fault(LaunchOutcome::Fault::kBadCollective, in, &w, -1,
          "mbarrier at shared offset " + hex(offset) + " used before mbarrier.init");
    return nullptr;
  }
  Mbarrier& b = it->second;
  if (b.init_warp >= 0 && b.init_warp != w.id && hazards_.clock(w.id)[b.init_warp] < b.initialised[b.init_warp]) {
    fault(LaunchOutcome::Fault::kRace, in, &w, -1,
          "mbarrier at shared offset " + hex(offset) + " used by warp " + std::to_string(w.id) +
              " before its initialisation by warp " + std::to_string(b.init_warp) +
              " is ordered before the use (fence.mbarrier_init and a barrier)");
    return nullptr;
  }
  return &b;
}

void CtaRunner::mbarrier_arrive(Mbarrier& b, uint32_t offset, const VectorClock& releases, int64_t tx_done) {
  join(b.arrivals, releases);
  b.tx -= tx_done;
  if (b.pending != 0 || b.tx != 0) return;
  // The phase completes: its waiters acquire what every arrival released.
  b.completed = b.arrivals;
  b.arrivals = VectorClock{};
  ++b.phase;
  b.pending = b.count;
  for (Warp& w : warps_) {
    if (w.waiting && w.waits_on_mbarrier == offset) {
      w.waiting = false;
      w.waits_on_mbarrier = Warp::kNoMbarrier;
    }
  }
}

void CtaRunner::land_bulk_copy(size_t index) {
  BulkCopy copy = std::move(bulk_copies_[index]);
  bulk_copies_.erase(bulk_copies_.begin() + long(index));
  std::memcpy(shared_.data() + copy.dst, copy.data.data(), copy.data.size());
  hazards_.delivered(kAsyncProxy, copy.dst, uint32_t(copy.data.size()), copy.line);
  VectorClock releases = hazards_.clock(kAsyncProxy);
  hazards_.tick(kAsyncProxy);
  auto it = mbarriers_.find(copy.mbarrier);
  if (it != mbarriers_.end()) mbarrier_arrive(it->second, copy.mbarrier, releases, int64_t(copy.data.size()));
}

void CtaRunner::count_memory(const Instr& in, uint32_t mask, const uint64_t* addresses, uint32_t bytes, int kind) {
  // The space of the request: the instruction's, or for generic addresses
  // the window the first lane's address falls in.
  Space space = in.space;
  uint64_t window = 0;
  if (space == Space::kGeneric) {
    space = Space::kGlobal;
    if (mask != 0) {
      const uint64_t a = addresses[__builtin_ctz(mask)];
      if (a >= kSharedWindow && a - kSharedWindow < kSharedWindowSize) {
        space = Space::kShared;
        window = kSharedWindow;
      } else if (a >= kLocalWindow && a < kParamWindow + kParamWindowSize) {
        space = Space::kLocal;
      }
    }
  }
  static constexpr InstrClass kShared[] = {InstrClass::kSharedLoad, InstrClass::kSharedStore, InstrClass::kSharedAtomic};
  static constexpr InstrClass kGlobal[] = {InstrClass::kGlobalLoad, InstrClass::kGlobalStore, InstrClass::kGlobalAtomic};
  switch (space) {
    case Space::kShared: {
      ++counters_.instructions[int(kShared[kind])];
      if (mask == 0) return;
      uint32_t offsets[32];
      for (uint32_t m = mask; m != 0; m &= m - 1) {
        const int l = __builtin_ctz(m);
        offsets[l] = uint32_t(addresses[l] - window);
      }
      static constexpr SharedKind kKinds[] = {SharedKind::kLoad, SharedKind::kStore, SharedKind::kAtomic};
      count_shared(kKinds[kind], offsets, mask, bytes, kind == 2);
      return;
    }
    case Space::kGlobal: {
      ++counters_.instructions[int(kGlobal[kind])];
      static constexpr GlobalKind kKinds[] = {GlobalKind::kLoad, GlobalKind::kStore, GlobalKind::kAtomic};
      if (mask != 0) count_global(kKinds[kind], addresses, mask, bytes);
      return;
    }
    default:
      ++counters_.instructions[int(InstrClass::kLocal)];
      return;
  }
}

void CtaRunner::count_shared(SharedKind kind, const uint32_t* offsets, uint32_t mask, uint32_t bytes, bool atomic) {
  const SharedCost c = shared_cost(offsets, mask, bytes, atomic);
  ++counters_.shared_requests[int(kind)];
  counters_.shared_wavefronts[int(kind)] += c.wavefronts;
  counters_.shared_ideal[int(kind)] += c.ideal;
}

void CtaRunner::count_global_range(GlobalKind kind, uint64_t address, uint32_t bytes) {
  if (bytes == 0) return;
  const uint64_t first = address / 32, last = (address + bytes - 1) / 32;
  counters_.global_sectors[int(kind)] += last - first + 1;
  mark_sectors(first, last - first + 1, kind);
}

void CtaRunner::count_global(GlobalKind kind, const uint64_t* addresses, uint32_t mask, uint32_t bytes) {
  uint64_t sectors[64];
  const uint32_t n = global_sectors(addresses, mask, bytes, sectors);
  ++counters_.global_requests[int(kind)];
  counters_.global_sectors[int(kind)] += n;
  if (kind == GlobalKind::kLoad) load_sectors_.insert(load_sectors_.end(), sectors, sectors + n);
  // Runs of consecutive sectors at a time (coalesced requests are one run).
  for (uint32_t i = 0; i < n;) {
    uint32_t j = i + 1;
    while (j < n && sectors[j] == sectors[j - 1] + 1) ++j;
    mark_sectors(sectors[i], j - i, kind);
    i = j;
  }
}

void CtaRunner::mark_sectors(uint64_t first, uint64_t count, GlobalKind kind) {
  const uint64_t address = first * 32;
  auto inside = [&](const GlobalMemory::Block& b) { return address >= b.base && address - b.base < b.size; };
  if (sector_block_ >= blocks_.size() || !inside(blocks_[sector_block_])) {
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), address,
                               [](uint64_t a, const GlobalMemory::Block& b) { return a < b.base; });
    if (it == blocks_.begin() || !inside(*std::prev(it))) return;  // a faulting access, reported elsewhere
    sector_block_ = size_t(std::prev(it) - blocks_.begin());
    if (std::find(touched_blocks_.begin(), touched_blocks_.end(), sector_block_) == touched_blocks_.end()) {
      touched_blocks_.push_back(sector_block_);
    }
  }
  const GlobalMemory::Block& b = blocks_[sector_block_];
  const uint64_t bit = (address - b.base) / 32;
  const uint64_t end = std::min<uint64_t>(bit + count, (b.size + 31) / 32);  // blocks are 256-byte aligned
  const bool read = kind != GlobalKind::kStore && kind != GlobalKind::kAsyncStore;
  const bool written = kind == GlobalKind::kStore || kind == GlobalKind::kAtomic || kind == GlobalKind::kAsyncStore;
  for (auto* maps : {read ? &read_sectors_ : nullptr, written ? &written_sectors_ : nullptr}) {
    if (maps == nullptr) continue;
    (*maps)[sector_block_].mark(bit, end);
  }
}

void CtaRunner::run(uint64_t position) {
  CtaOutcome out;
  outcome_ = &out;
  position_ = position;
  ordered_ = position == 0;
  const uint64_t index = sequence_.cta_index(position);
  cta_ = Dim3{uint32_t(index % request_.grid.x), uint32_t(index / request_.grid.x % request_.grid.y),
              uint32_t(index / (uint64_t(request_.grid.x) * request_.grid.y))};
  // Each CTA's warp schedule from the seed and the CTA alone (splitmix64),
  // whichever thread runs it and whatever ran there before.
  uint64_t z = request_.seed + 0x9E3779B97F4A7C15ull * (index + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  rng_.seed(z ^ (z >> 31));
  counters_ = Counters{};
  load_sectors_.clear();
  // The sector maps start each CTA empty; a block's cache may point anywhere.
  sector_block_ = SIZE_MAX;
  touched_blocks_.clear();
  run_warps();
  std::sort(load_sectors_.begin(), load_sectors_.end());
  counters_.distinct_load_sectors =
      uint64_t(std::unique(load_sectors_.begin(), load_sectors_.end()) - load_sectors_.begin());
  for (const Warp& w : warps_) {
    counters_.busiest_warp_instructions = std::max(counters_.busiest_warp_instructions, w.chain.issued());
    counters_.dependency_cycles = std::max(counters_.dependency_cycles, w.chain.horizon());
  }
  out.counters = counters_;
  for (size_t block : touched_blocks_) {
    if (!read_sectors_[block].empty()) out.read_sectors.emplace_back(block, std::move(read_sectors_[block]));
    if (!written_sectors_[block].empty()) out.written_sectors.emplace_back(block, std::move(written_sectors_[block]));
    read_sectors_[block] = SectorMap{};
    written_sectors_[block] = SectorMap{};
  }
  outcome_ = nullptr;
  sequence_.finish(position, std::move(out));
}

bool CtaRunner::run_warps() {
  const int warps = int(warps_.size());
  // Every CTA starts from zeroes, whatever this thread ran before: a kernel
  // that reads a register or memory it never wrote reads the same for a seed.
  // Of the registers, only those a path reads before writing need it.
  for (const Warp& w : warps_) {
    for (const uint32_t slot : kernel_.unwritten_reads) std::fill_n(w.regs + size_t(slot) * 32, 32, 0);
  }
  for (Warp& w : warps_) WarpExecutor::fill_constants(kernel_, w);
  std::fill(shared_.begin(), shared_.end(), 0);
  std::fill(local_.begin(), local_.end(), 0);
  hazards_.reset(shared_bytes_, warps);
  barriers_ = {};
  mbarriers_.clear();
  bulk_copies_.clear();
  wgmma_groups_.assign((warps + 3) / 4, {});
  wgmma_b_.resize((warps + 3) / 4);  // each valid only while hazards_ (reset above) watches it
  bulk_store_epochs_ = {};
  cta_triggered_ = false;
  live_warps_ = warps;
  for (Warp& w : warps_) {
    const uint32_t first = uint32_t(w.id) * 32;
    const uint32_t n = std::min<uint32_t>(32, threads_ - first);
    w.exists = n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
    w.live = w.exists;
    w.groups.assign(1, Warp::Group{0, w.exists});
    w.waiting = false;
    w.waits_at = nullptr;
    w.copies.clear();
    w.committed = {};
    w.bulk_stores.clear();
    w.bulk_committed = {};
    w.waits_on_mbarrier = Warp::kNoMbarrier;
    w.registers = request_.registers_per_thread;
    w.waits_on_registers = false;
    // Only the slots a faulted CTA left pending need clearing.
    if (w.accumulator_slot.size() != kernel_.slot_count) w.accumulator_slot.assign(kernel_.slot_count, 0);
    for (const auto& pending : w.accumulators) w.accumulator_slot[pending.first] = 0;
    w.accumulators.clear();
    w.wgmma_committed = 0;
    w.waits_on_wgmma = false;
    w.wgmma_waited = 0;
    w.grid_waited = false;
    w.chain.reset(kernel_.slot_count);
    WarpExecutor::start(*this, w);
  }
  WarpExecutor exec(*this);
  std::vector<int> runnable;
  runnable.reserve(warps);
  std::uniform_int_distribution<int> quantum(16, 256);
  while (!failed()) {
    if (sequence_.cancelled(position_)) {
      cancel();
      return false;
    }
    runnable.clear();
    for (const Warp& w : warps_) {
      if (w.live != 0 && !w.waiting) runnable.push_back(w.id);
    }
    if (runnable.empty() && !bulk_copies_.empty()) {
      land_bulk_copy(0);  // the copy engine is never what a deadlock waits on
      continue;
    }
    if (runnable.empty()) {
      if (live_warps_ == 0) return true;
      // Every warp left waits on a barrier that no one else can complete.
      std::string waits;
      for (const Warp& w : warps_) {
        if (w.live == 0) continue;
        const Instr& at = w.waits_at != nullptr ? *w.waits_at : kernel_.code[w.groups[0].pc];
        waits += (waits.empty() ? "" : "; ") + std::string("warp ") + std::to_string(w.id) + " at PTX line " +
                 std::to_string(at.line);
        if (w.waits_on_wgmma) waits += " (wgmma-groups other warps of its warp group never issue)";
        if (w.waits_on_registers) waits += " (more registers than the CTA's pool of " +
                                           std::to_string(request_.registers_per_thread) + " per thread holds)";
      }
      for (Warp& w : warps_) {
        if (w.live != 0) {
          fault(LaunchOutcome::Fault::kDeadlock, w.waits_at != nullptr ? *w.waits_at : kernel_.code[w.groups[0].pc],
                &w, -1,
                "deadlock: every warp waits and none can complete what they wait for (" + waits + ")");
          break;
        }
      }
      return false;
    }
    // Transfers in flight land at points the seed picks.
    for (size_t i = 0; i < bulk_copies_.size();) {
      if (rng_() % 4 == 0) {
        land_bulk_copy(i);
      } else {
        ++i;
      }
    }
    Warp& w = warps_[runnable[std::uniform_int_distribution<size_t>(0, runnable.size() - 1)(rng_)]];
    exec.run(w, quantum(rng_));
    if (outcome_->warp_instructions > instruction_limit_) {
      fault(LaunchOutcome::Fault::kDeadlock, kernel_.code[w.groups.empty() ? 0 : w.groups[0].pc], &w, -1,
            "no progress: the CTA ran past " + std::to_string(instruction_limit_) +
                " warp-instructions (QK_SIM_INSTRUCTION_LIMIT), a spin that nothing releases");
      return false;
    }
    if (w.live == 0) --live_warps_;
    // A warp that exited may complete barriers the others wait at.
    if (w.live == 0) {
      for (uint32_t id = 0; id < barriers_.size(); ++id) {
        Barrier& b = barriers_[id];
        if (b.arrived != 0 && b.whole_cta && b.arrived >= uint32_t(live_warps_) * 32) {
          for (int waiter : b.waiters) {
            VectorClock& vc = hazards_.clock(waiter);
            join(vc, b.released);
            warps_[waiter].waiting = false;
            warps_[waiter].waits_at = nullptr;
          }
          b = Barrier{};
        }
      }
    }
  }
  return false;
}

}  // namespace quorl::sim
