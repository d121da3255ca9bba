/*
 * Runs a warp's decoded PTX in the simulator. `run` spends a budget of instructions on one warp,
 * and `step` executes the instruction at the pc of the leading lane group. Registers live in
 * `w.regs` as one row of 32 `uint64_t` per slot, indexed `slot * 32 + lane`. Divergence is kept as
 * groups of (pc, mask): branches split groups, `regroup` merges groups that reach one pc and puts
 * the lowest runnable pc first, and `park` lets a partial collective step aside until the missing
 * lanes arrive. Memory, barrier and async work goes through the owning `CtaRunner` (`cta_`), which
 * checks addresses and hazards, counts traffic and records faults.
 */
#include "sim/exec/warp_executor.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "sim/exec/lane_ops.h"
#include "sim/exec/lanes.h"
#include "sim/isa/integer_ops.h"
#include "sim/isa/warp_matrix.h"

namespace quorl::sim {
namespace {

// Short name for the lane loop used throughout: its body runs with `l` bound to each lane set in
// the mask it is given.
#define FOR_LANES QK_SIM_FOR_LANES

// Maps each integer type to one of twice its width and the same signedness, so that `mul.hi`,
// `.wide` and `madc` products do not overflow. The 64-bit types use the compiler's 128-bit
// integers.
template <typename T> struct Wider;
template <> struct Wider<uint8_t> { using type = uint16_t; };
template <> struct Wider<int8_t> { using type = int16_t; };
template <> struct Wider<uint16_t> { using type = uint32_t; };
template <> struct Wider<int16_t> { using type = int32_t; };
template <> struct Wider<uint32_t> { using type = uint64_t; };
template <> struct Wider<int32_t> { using type = int64_t; };
template <> struct Wider<uint64_t> { using type = unsigned __int128; };
template <> struct Wider<int64_t> { using type = __int128; };

// Calls f(T{}) with the C++ integer type of `t`.
template <typename F>
void with_type(Type t, F&& f) {
  // Predicates and the 8-bit bit types map to `uint8_t`, and `F32` is handled as its raw 32-bit
  // pattern. Any type not named here falls to `uint64_t`.
  switch (t) {
    case Type::kPred: case Type::kB8: case Type::kU8: return f(uint8_t{});
    case Type::kS8: return f(int8_t{});
    case Type::kB16: case Type::kU16: return f(uint16_t{});
    case Type::kS16: return f(int16_t{});
    case Type::kB32: case Type::kU32: case Type::kF32: return f(uint32_t{});
    case Type::kS32: return f(int32_t{});
    case Type::kS64: return f(int64_t{});
    default: return f(uint64_t{});
  }
}

// The orderings `kLt` through `kGe` use the signedness of T, while `kLo`, `kLs`, `kHi` and `kHs`
// always compare as unsigned. For `int8_t`, a = -1 and b = 1 gives `kLt` true but `kLo` false,
// because -1 becomes 255.
template <typename T>
bool compare(Cmp c, T a, T b) {
  using U = std::make_unsigned_t<T>;
  switch (c) {
    case Cmp::kEq: return a == b;
    case Cmp::kNe: return a != b;
    case Cmp::kLt: return a < b;
    case Cmp::kLe: return a <= b;
    case Cmp::kGt: return a > b;
    case Cmp::kGe: return a >= b;
    case Cmp::kLo: return U(a) < U(b);
    case Cmp::kLs: return U(a) <= U(b);
    case Cmp::kHi: return U(a) > U(b);
    case Cmp::kHs: return U(a) >= U(b);
  }
  // Reached only for a `Cmp` value outside the enumerators.
  return false;
}

// Copies `bytes` bytes into the low end of a zeroed 64-bit value, so the upper bytes read as zero;
// `bytes` must be at most 8.
uint64_t read_bytes(const uint8_t* p, uint32_t bytes) {
  uint64_t v = 0;
  std::memcpy(&v, p, bytes);  // little-endian host, as the device
  return v;
}

// Truncates `raw` to the C++ type of `t` and passes it through `widen` to fill a 64-bit register.
// For example, `raw` = 0x1FF with `kU8` keeps only 0xFF.
uint64_t extend(uint64_t raw, Type t) {
  uint64_t v = 0;
  with_type(t, [&](auto tag) { v = widen(decltype(tag)(raw)); });
  return v;
}

}  // namespace

// Every lane of a constant's slot row gets the same value, so later code can read constants like
// any other register.
void WarpExecutor::fill_constants(const Kernel& k, Warp& w) {
  for (const ConstantSlot& c : k.constants) std::fill_n(w.regs + size_t(c.slot) * 32, 32, c.value);
}

// Fills each special register lane by lane. `t` is the thread's linear index in the CTA, split
// into x, y and z by the block dimensions. For example, with block (16, 4, 1), warp 1 lane 3 has t
// = 35, giving tid.x = 35 % 16 = 3, tid.y = 35 / 16 % 4 = 2 and tid.z = 35 / 64 = 0.
void WarpExecutor::start(CtaRunner& cta, Warp& w) {
  const Kernel& k = cta.kernel_;
  const Dim3& block = cta.request_.block;
  const Dim3& grid = cta.request_.grid;
  for (const SpecialSlot& s : k.specials) {
    uint64_t* r = w.regs + size_t(s.slot) * 32;
    for (uint32_t l = 0; l < 32; ++l) {
      const uint32_t t = uint32_t(w.id) * 32 + l;
      uint64_t v = 0;
      switch (s.which) {
        case Special::kTidX: v = t % block.x; break;
        case Special::kTidY: v = t / block.x % block.y; break;
        case Special::kTidZ: v = t / (block.x * block.y); break;
        case Special::kNtidX: v = block.x; break;
        case Special::kNtidY: v = block.y; break;
        case Special::kNtidZ: v = block.z; break;
        case Special::kCtaidX: v = cta.cta_.x; break;
        case Special::kCtaidY: v = cta.cta_.y; break;
        case Special::kCtaidZ: v = cta.cta_.z; break;
        case Special::kNctaidX: v = grid.x; break;
        case Special::kNctaidY: v = grid.y; break;
        case Special::kNctaidZ: v = grid.z; break;
        case Special::kLaneid: v = l; break;
        case Special::kWarpid: v = uint32_t(w.id); break;
        case Special::kNwarpid: v = cta.warps_.size(); break;
        case Special::kSmid: v = 0; break;
        case Special::kNsmid: v = cta.request_.model ? cta.request_.model->sm_count : 1; break;
        // The lane masks are built from the lane index. For lane 3, lt = 0b111 and le = 0b1111.
        // For lane 31, `(2ull << 31) - 1` is 0xFFFFFFFF, so le is the full mask and gt truncates
        // to 0.
        case Special::kLanemaskLt: v = (1ull << l) - 1; break;
        case Special::kLanemaskLe: v = (2ull << l) - 1; break;
        case Special::kLanemaskEq: v = 1ull << l; break;
        case Special::kLanemaskGe: v = uint32_t(~((1ull << l) - 1)); break;
        case Special::kLanemaskGt: v = uint32_t(~((2ull << l) - 1)); break;
        // Every CTA is its own cluster of one: the rank is 0 and the count 1, the cluster ids
        // equal the CTA ids, and the cluster counts equal the grid dimensions.
        case Special::kClusterCtarank: v = 0; break;
        case Special::kClusterNctarank: v = 1; break;
        case Special::kDynamicSmemSize: v = cta.request_.dynamic_shared_bytes; break;
        case Special::kClusterCtaidX: case Special::kClusterCtaidY: case Special::kClusterCtaidZ: v = 0; break;
        case Special::kClusterNctaidX: case Special::kClusterNctaidY: case Special::kClusterNctaidZ: v = 1; break;
        case Special::kClusteridX: v = cta.cta_.x; break;
        case Special::kClusteridY: v = cta.cta_.y; break;
        case Special::kClusteridZ: v = cta.cta_.z; break;
        case Special::kNclusteridX: v = grid.x; break;
        case Special::kNclusteridY: v = grid.y; break;
        case Special::kNclusteridZ: v = grid.z; break;
      }
      r[l] = v;
    }
  }
}

// Executes at most `budget` instructions. It stops early when `step` returns false, which happens
// when the warp blocks, parks, exits or faults. Warp-level and per-active-lane instruction counts
// are accumulated locally and added to the outcome and the CTA counters once, after the loop.
void WarpExecutor::run(Warp& w, int budget) {
  uint64_t warp_count = 0, lane_count = 0;
  uint64_t* const by_class = cta_.counters_.instructions;
  const uint8_t* const class_of = cta_.instr_class_.data();
  const uint8_t* const latency = cta_.latency_.data();
  // The budget is decremented even on the iteration that ends the loop. A warp that is waiting,
  // has no live lanes, or belongs to a failed CTA executes nothing.
  while (budget-- > 0 && w.live != 0 && !w.waiting && !cta_.failed()) {
    // The pc and mask are captured before `step`, which may move or replace `groups[0]`. The lane
    // count uses the group mask, before the guard predicate narrows it.
    const uint32_t pc = w.groups[0].pc;
    const uint32_t mask = w.groups[0].mask;
    ++warp_count;
    lane_count += isa::popc(mask);
    // Memory accesses are classed once their space is known (count_memory).
    if (class_of[pc] != uint8_t(InstrClass::kCount)) ++by_class[class_of[pc]];
    // The instruction enters the warp's dependency chain with its per-pc latency before it
    // executes.
    w.chain.issue(code_[pc], latency[pc]);
    if (!step(w)) break;
  }
  cta_.outcome_->warp_instructions += warp_count;
  cta_.outcome_->lane_instructions += lane_count;
  cta_.counters_.lane_instructions += lane_count;
}

// After the pc moves, it may equal another group's pc, or no longer be the lowest, so groups are
// regrouped whenever more than one exists.
void WarpExecutor::advance(Warp& w) {
  ++w.groups[0].pc;
  if (w.groups.size() > 1) regroup(w);
}

// Brings the group that should run next to index 0. A single group needs no work.
void WarpExecutor::regroup(Warp& w) {
  auto& g = w.groups;
  if (g.size() < 2) return;
  // Merge groups at one PC, then let the lowest PC run.
  for (size_t i = 0; i < g.size(); ++i) {
    for (size_t j = i + 1; j < g.size();) {
      if (g[j].pc == g[i].pc) {
        g[i].mask |= g[j].mask;
        // The merged group holds lanes from both groups, so any lanes a parked group was waiting
        // for at this pc may now be present. The flag is cleared so the instruction is tried
        // again.
        g[i].parked = false;
        // The erase shifts later groups down, so `j` is not incremented and the shifted group is
        // examined next.
        g.erase(g.begin() + long(j));
      } else {
        ++j;
      }
    }
  }
  // Parked groups wait while any other can run.
  size_t lowest = 0;
  for (size_t i = 1; i < g.size(); ++i) {
    // When exactly one of the two groups is parked, the unparked one wins; otherwise the lower pc
    // wins. With {pc 10 parked, pc 20 unparked}, pc 20 runs first.
    if (g[i].parked != g[lowest].parked ? g[lowest].parked : g[i].pc < g[lowest].pc) lowest = i;
  }
  std::swap(g[0], g[lowest]);
}

// Succeeds only when both the guarded mask and the running group cover every live lane. If the
// group covers them all but the guard turns some lanes off, nothing is awaited, so `park` fails
// and the instruction faults. If lanes outside the group can still run, the group parks and
// returns false without advancing, so the instruction is executed again later.
bool WarpExecutor::whole_warp(Warp& w, uint32_t mask, const Instr& in, const char* what) {
  if (mask == w.live && w.groups[0].mask == w.live) return true;
  if (park(w, w.live & ~w.groups[0].mask)) return false;
  cta_.fault(LaunchOutcome::Fault::kBadCollective, in, &w, -1,
             std::string(what) + " executed by lanes " + std::to_string(mask) + " of a warp whose live lanes are " +
                 std::to_string(w.live) + ": it needs every lane of the warp");
  return false;
}

// A collective reached by some of the lanes it waits for: while another
// group holding awaited lanes can still run (and exit, or arrive here), this
// group steps aside. False when none can: the collective is really partial.
bool WarpExecutor::park(Warp& w, uint32_t awaited) {
  // No missing lanes means there is nothing to wait for. Only unparked groups count as able to
  // run: if every holder of awaited lanes is parked too, waiting could never end, so false is
  // returned and the caller treats the collective as partial.
  if (awaited == 0) return false;
  for (size_t i = 1; i < w.groups.size(); ++i) {
    if (!w.groups[i].parked && (w.groups[i].mask & awaited) != 0) {
      w.groups[0].parked = true;
      regroup(w);
      return true;
    }
  }
  return false;
}

bool WarpExecutor::step(Warp& w) {
  // The leading group is running again, so it is no longer parked.
  Warp::Group& g = w.groups[0];
  g.parked = false;
  const Instr& in = code_[g.pc];
  uint64_t* const R = w.regs;
  uint32_t mask = g.mask;
  // A guard narrows `mask` to the lanes whose predicate, XOR the negation flag, is set. Lanes
  // switched off still move past the instruction with their group, because the pc belongs to the
  // group.
  if (in.guard >= 0) {
    const uint64_t* p = R + size_t(in.guard) * 32;
    uint32_t on = 0;
    const bool neg = in.guard_negated;
    FOR_LANES(mask, if ((p[l] != 0) != neg) on |= 1u << l);
    mask = on;
  }
  auto reg = [&](uint32_t slot) { return R + size_t(slot) * 32; };
  // While accumulators are held, an instruction other than wgmma that `touches_accumulators`
  // reports on stops `step` without advancing. The pc stays put, so the instruction is met again
  // on a later step.
  if (!w.accumulators.empty() && in.op != Op::kWgmma && touches_accumulators(w, in)) return false;
  // A per-pc precomputed lane handler, when present, replaces the whole switch below.
  if (const LaneOp lane_op = lane_ops_[g.pc]) {
    lane_op(in, R, mask);
    advance(w);
    return true;
  }
  // Operand rows are taken for every opcode up front; each case reads only the ones it uses.
  uint64_t* d = reg(in.dst[0]);
  const uint64_t* a = reg(in.src[0]);
  const uint64_t* b = reg(in.src[1]);
  const uint64_t* c = reg(in.src[2]);

  switch (in.op) {
    case Op::kNop:
    case Op::kFence:
      // A strong fence is ordered through `order_globally`, and a false result means the step must
      // stop there.
      if (in.strong && !cta_.order_globally(in, mask, nullptr)) return false;
      break;
    case Op::kMov:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        FOR_LANES(mask, d[l] = widen(T(a[l])));
      });
      break;
    case Op::kMovPack: {
      const uint32_t bits = in.mod;
      // The width comes from `mod`. The 64-bit case is separate because `1ull << 64` is undefined.
      // With bits = 16 and two sources, v = (s0 & 0xFFFF) | (s1 & 0xFFFF) << 16.
      const uint64_t field = bits == 64 ? ~0ull : ((1ull << bits) - 1);
      FOR_LANES(mask, {
        uint64_t v = 0;
        for (int i = 0; i < in.nsrc; ++i) v |= (reg(in.src[i])[l] & field) << (bits * i);
        d[l] = v;
      });
      break;
    }
    case Op::kMovUnpack: {
      const uint32_t bits = in.mod;
      // Uses the same field mask as pack. Destination i receives bits [bits*i, bits*(i+1)) of the
      // source.
      const uint64_t field = bits == 64 ? ~0ull : ((1ull << bits) - 1);
      FOR_LANES(mask, {
        const uint64_t v = a[l];
        for (int i = 0; i < in.ndst; ++i) reg(in.dst[i])[l] = (v >> (bits * i)) & field;
      });
      break;
    }
    case Op::kAdd:
    case Op::kSub:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        using U = std::make_unsigned_t<T>;
        // Arithmetic is done in the unsigned type so it wraps in T's width without signed
        // overflow.
        if (in.op == Op::kAdd) {
          FOR_LANES(mask, d[l] = widen(T(U(a[l]) + U(b[l]))));
        } else {
          FOR_LANES(mask, d[l] = widen(T(U(a[l]) - U(b[l]))));
        }
      });
      break;
    case Op::kMul:
    case Op::kMad:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        using U = std::make_unsigned_t<T>;
        using W = typename Wider<T>::type;
        const bool mad = in.op == Op::kMad;
        // In all three modes the factors are first truncated to T, then extended to W with T's
        // signedness.
        switch (MulMode(in.mod)) {
          case MulMode::kLo:
            FOR_LANES(mask, d[l] = widen(T(U(a[l]) * U(b[l]) + (mad ? U(c[l]) : U(0)))));
            break;
          case MulMode::kHi:
            // The high half is the W product shifted right by T's width. For `uint32_t` with a = b
            // = 0x80000000, the product is 0x4000000000000000 and the high word is 0x40000000. The
            // mad addend is added afterwards, in T's width.
            FOR_LANES(mask, d[l] = widen(T(U(T(W(T(a[l])) * W(T(b[l])) >> (8 * sizeof(T)))) +
                                           (mad ? U(c[l]) : U(0)))));
            break;
          case MulMode::kWide:
            FOR_LANES(mask, {
              W p = W(T(a[l])) * W(T(b[l]));
              if (mad) p = W(std::make_unsigned_t<W>(p) + std::make_unsigned_t<W>(W(c[l])));
              d[l] = widen(W(p));
            });
            break;
        }
      });
      break;
    case Op::kDiv:
    case Op::kRem:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        FOR_LANES(mask, {
          const T x = T(a[l]), y = T(b[l]);
          T r;
          if (y == 0) {
            r = in.op == Op::kDiv ? T(~T(0)) : x;  // the ISA leaves it unspecified; the hardware's value
          } else if (std::is_signed_v<T> && y == T(-1)) {
            r = in.op == Op::kDiv ? T(std::make_unsigned_t<T>(0) - std::make_unsigned_t<T>(x)) : T(0);
          } else {
            r = in.op == Op::kDiv ? T(x / y) : T(x % y);
          }
          d[l] = widen(r);
        });
      });
      break;
    case Op::kMin:
    case Op::kMax:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        if (in.op == Op::kMin) {
          FOR_LANES(mask, d[l] = widen(std::min(T(a[l]), T(b[l]))));
        } else {
          FOR_LANES(mask, d[l] = widen(std::max(T(a[l]), T(b[l]))));
        }
      });
      break;
    case Op::kAbs:
    case Op::kNeg:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        using U = std::make_unsigned_t<T>;
        if (in.op == Op::kNeg) {
          FOR_LANES(mask, d[l] = widen(T(U(0) - U(a[l]))));
        } else {
          // Negation goes through the unsigned type, so the absolute value of the minimum stays
          // the minimum: int8 -128 gives -128. For unsigned T the test `< 0` never holds, so the
          // value is copied unchanged.
          FOR_LANES(mask, d[l] = widen(T(a[l]) < 0 ? T(U(0) - U(a[l])) : T(a[l])));
        }
      });
      break;
    case Op::kAnd:
    case Op::kOr:
    case Op::kXor:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        if (in.op == Op::kAnd) FOR_LANES(mask, d[l] = widen(T(T(a[l]) & T(b[l]))));
        if (in.op == Op::kOr) FOR_LANES(mask, d[l] = widen(T(T(a[l]) | T(b[l]))));
        if (in.op == Op::kXor) FOR_LANES(mask, d[l] = widen(T(T(a[l]) ^ T(b[l]))));
      });
      break;
    case Op::kNot:
      // A predicate is 0 or 1, so `not` is logical here; a bitwise complement would give 0xFE or
      // 0xFF for `kPred`'s `uint8_t`.
      if (in.type == Type::kPred) {
        FOR_LANES(mask, d[l] = a[l] == 0 ? 1 : 0);
      } else {
        with_type(in.type, [&](auto tag) {
          using T = decltype(tag);
          FOR_LANES(mask, d[l] = widen(T(~T(a[l]))));
        });
      }
      break;
    case Op::kCnot:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        // The result is 1 or 0 and is stored directly, without passing through `widen`.
        FOR_LANES(mask, d[l] = T(a[l]) == 0 ? 1 : 0);
      });
      break;
    case Op::kPopc:
      // Below 64 bits only the low 32 bits are counted, so stray upper bits of a register slot are
      // ignored.
      FOR_LANES(mask, d[l] = isa::popc(type_bits(in.type) == 64 ? a[l] : uint32_t(a[l])));
      break;
    case Op::kClz:
      if (type_bits(in.type) == 64) {
        // Zero is handled explicitly because `__builtin_clzll` and `__builtin_clz` are undefined
        // for 0; the results are 64 and 32.
        FOR_LANES(mask, d[l] = a[l] == 0 ? 64 : uint64_t(__builtin_clzll(a[l])));
      } else {
        FOR_LANES(mask, d[l] = uint32_t(a[l]) == 0 ? 32 : uint64_t(__builtin_clz(uint32_t(a[l]))));
      }
      break;
    case Op::kBrev:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        FOR_LANES(mask, {
          const T x = T(a[l]);
          T r = 0;
          for (size_t i = 0; i < 8 * sizeof(T); ++i) r |= T((x >> i) & 1) << (8 * sizeof(T) - 1 - i);
          d[l] = widen(r);
        });
      });
      break;
    case Op::kShl:
    case Op::kShr:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        if (in.op == Op::kShl) {
          FOR_LANES(mask, d[l] = widen(isa::shl(T(a[l]), uint32_t(b[l]))));
        } else {
          FOR_LANES(mask, d[l] = widen(isa::shr(T(a[l]), uint32_t(b[l]))));
        }
      });
      break;
    case Op::kShf: {
      // Bit 0 of `mod` selects a left funnel shift, and bit 1 selects wrap rather than clamp of
      // the shift amount.
      const bool left = in.mod & 1, wrap = in.mod & 2;
      FOR_LANES(mask, d[l] = isa::shf(uint32_t(a[l]), uint32_t(b[l]), uint32_t(c[l]), left, wrap));
      break;
    }
    case Op::kPrmt: {
      const auto mode = isa::PrmtMode(in.mod);
      FOR_LANES(mask, d[l] = isa::prmt(uint32_t(a[l]), uint32_t(b[l]), uint32_t(c[l]), mode));
      break;
    }
    case Op::kBfe:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        using U = std::make_unsigned_t<T>;
        const bool s = std::is_signed_v<T>;
        FOR_LANES(mask, d[l] = widen(T(isa::bfe<U>(U(a[l]), uint32_t(b[l]), uint32_t(c[l]), s))));
      });
      break;
    case Op::kBfi: {
      const uint64_t* e = reg(in.src[3]);
      if (type_bits(in.type) == 64) {
        FOR_LANES(mask, d[l] = isa::bfi<uint64_t>(a[l], b[l], uint32_t(c[l]), uint32_t(e[l])));
      } else {
        FOR_LANES(mask, d[l] = isa::bfi<uint32_t>(uint32_t(a[l]), uint32_t(b[l]), uint32_t(c[l]), uint32_t(e[l])));
      }
      break;
    }
    case Op::kLop3: {
      // The truth table of `lop3` is carried in `offset`.
      const uint32_t lut = uint32_t(in.offset);
      FOR_LANES(mask, d[l] = isa::lop3(uint32_t(a[l]), uint32_t(b[l]), uint32_t(c[l]), lut));
      break;
    }
    case Op::kSetp: {
      // `mod` holds the comparison, `offset` the boolean combiner, and a nonzero `target` negates
      // c; the comparison uses `type2`. The second destination combines the complement: p = t op c
      // and q = !t op c. With `kAnd`, t = true and cv = false, both p and q are false.
      const Cmp cmp = Cmp(in.mod);
      const BoolOp bop = BoolOp(in.offset);
      const bool c_negated = in.target != 0;
      uint64_t* q = in.ndst > 1 ? reg(in.dst[1]) : nullptr;
      with_type(in.type2, [&](auto tag) {
        using T = decltype(tag);
        FOR_LANES(mask, {
          const bool t = compare(cmp, T(a[l]), T(b[l]));
          bool p = t, nq = !t;
          if (bop != BoolOp::kNone) {
            const bool cv = (c[l] != 0) != c_negated;
            if (bop == BoolOp::kAnd) { p = t && cv; nq = !t && cv; }
            if (bop == BoolOp::kOr) { p = t || cv; nq = !t || cv; }
            if (bop == BoolOp::kXor) { p = t != cv; nq = (!t) != cv; }
          }
          d[l] = p;
          if (q) q[l] = nq;
        });
      });
      break;
    }
    case Op::kSelp:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        // A nonzero c selects a; zero selects b.
        FOR_LANES(mask, d[l] = widen(c[l] != 0 ? T(a[l]) : T(b[l])));
      });
      break;
    case Op::kCvt: {
      const Type from = in.type2, to = in.type;
      // The first `extend` reads a as the source type. The second fits that value to the
      // destination type.
      FOR_LANES(mask, d[l] = extend(extend(a[l], from), to));
      break;
    }
    case Op::kCvtSat: {
      const Type from = in.type2, to = in.type;
      const int from_bits = type_bits(from), to_bits = type_bits(to);
      const bool from_signed = type_signed(from), to_signed = type_signed(to);
      // Saturation clamps the source value to the destination's range using both types' widths and
      // signedness, and then `extend` fills the register.
      FOR_LANES(mask, d[l] = extend(isa::cvt_sat(a[l], from_bits, from_signed, to_bits, to_signed), to));
      break;
    }
    case Op::kAddCc:
    case Op::kSubCc:
    case Op::kMadCc: {
      // src[nsrc - 1] is the carry flag in, dst[1] the carry flag out.
      const bool carry_in = in.mod & 1, hi = in.mod & 4;
      const uint64_t* cf = reg(in.src[in.nsrc - 1]);
      uint64_t* cf_out = reg(in.dst[1]);
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        using U = std::make_unsigned_t<T>;
        using W = typename Wider<T>::type;
        FOR_LANES(mask, {
          const uint32_t cin = carry_in ? uint32_t(cf[l]) : 0;
          uint32_t cout = 0;
          U r;
          if (in.op == Op::kAddCc) {
            r = isa::add_carry<U>(U(a[l]), U(b[l]), cin, &cout);
          } else if (in.op == Op::kSubCc) {
            r = isa::sub_borrow<U>(U(a[l]), U(b[l]), cin, &cout);
          } else {
            // The product of the T-extended factors is computed in W; its low or high half is then
            // added to c with the carry.
            const W p = W(T(a[l])) * W(T(b[l]));
            const U part = hi ? U(std::make_unsigned_t<W>(p) >> (8 * sizeof(T))) : U(p);
            r = isa::add_carry<U>(part, U(c[l]), cin, &cout);
          }
          d[l] = widen(T(r));
          cf_out[l] = cout;
        });
      });
      break;
    }
    case Op::kAddSat:
      // Saturating add and subtract work on 32-bit signed values only.
      FOR_LANES(mask, d[l] = widen(isa::add_sat(int32_t(a[l]), int32_t(b[l]))));
      break;
    case Op::kSubSat:
      FOR_LANES(mask, d[l] = widen(isa::sub_sat(int32_t(a[l]), int32_t(b[l]))));
      break;
    case Op::kMul24:
    case Op::kMad24: {
      // For s32 the 32-bit result is sign-extended into the register; otherwise it is
      // zero-extended.
      const bool is_signed = in.type == Type::kS32, hi = in.mod & 1, mad = in.op == Op::kMad24;
      FOR_LANES(mask, {
        const uint32_t r = isa::mul24(uint32_t(a[l]), uint32_t(b[l]), is_signed, hi) + (mad ? uint32_t(c[l]) : 0);
        d[l] = is_signed ? widen(int32_t(r)) : uint64_t(r);
      });
      break;
    }
    case Op::kBfind:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        FOR_LANES(mask, d[l] = isa::bfind(T(a[l]), in.mod & 1));
      });
      break;
    case Op::kBmsk:
      FOR_LANES(mask, d[l] = isa::bmsk(uint32_t(a[l]), uint32_t(b[l]), in.mod & 1));
      break;
    case Op::kSzext: {
      const bool is_signed = in.type == Type::kS32;
      FOR_LANES(mask, {
        const uint32_t r = isa::szext(uint32_t(a[l]), uint32_t(b[l]), is_signed, in.mod & 1);
        d[l] = is_signed ? widen(int32_t(r)) : uint64_t(r);
      });
      break;
    }
    case Op::kSlct:
      with_type(in.type, [&](auto tag) {
        using T = decltype(tag);
        // c is read as a signed 32-bit value, and c >= 0 selects a.
        FOR_LANES(mask, d[l] = widen(int32_t(c[l]) >= 0 ? T(a[l]) : T(b[l])));
      });
      break;
    case Op::kCvta: {
      // Spaces other than shared, local and param keep a window of 0, so the address is unchanged.
      // A nonzero `mod` converts a generic address to the state space by subtracting the window;
      // otherwise the window is added. The 32-bit forms truncate the result.
      uint64_t window = 0;
      if (in.space == Space::kShared) window = kSharedWindow;
      if (in.space == Space::kLocal) window = kLocalWindow;
      if (in.space == Space::kParam) window = kParamWindow;
      const bool narrow = type_bits(in.type) == 32;
      if (in.mod) {  // generic to the state space
        FOR_LANES(mask, d[l] = narrow ? uint32_t(a[l] - window) : a[l] - window);
      } else {
        FOR_LANES(mask, d[l] = narrow ? uint32_t(a[l] + window) : a[l] + window);
      }
      break;
    }
    case Op::kLd:
      load(w, in, mask);
      break;
    case Op::kSt:
      store(w, in, mask);
      break;
    case Op::kAtom:
    case Op::kRed:
      atomic(w, in, mask);
      break;
    case Op::kLdmatrix:
      if (!whole_warp(w, mask, in, "ldmatrix.sync.aligned")) return false;
      ldmatrix(w, in);
      break;
    case Op::kCpAsync:
      cp_async(w, in, mask);
      break;
    case Op::kCpAsyncCommit:
      FOR_LANES(mask, ++w.committed[l]);
      break;
    case Op::kCpAsyncWait:
      // Waits until at most `offset` of this warp's committed copy groups remain outstanding.
      cta_.copy_wait(w, mask, int(in.offset), in);
      break;
    case Op::kCpAsyncWaitAll:
      // Bumping the committed count first closes a group around any copies not yet committed, so
      // that -1 waits for all of them.
      FOR_LANES(mask, ++w.committed[l]);
      cta_.copy_wait(w, mask, -1, in);
      break;
    case Op::kMma:
      if (!whole_warp(w, mask, in, "mma.sync.aligned")) return false;
      // `whole_warp` only demands every live lane, which passes when some lanes have exited. `mma`
      // also needs all 32 lanes to be present.
      if (w.live != kFullWarp) {
        cta_.fault(LaunchOutcome::Fault::kBadCollective, in, &w, -1, "mma.sync needs all 32 lanes");
        return false;
      }
      mma(w, in);
      break;
    case Op::kBarSync:
    case Op::kBarArrive: {
      // A barrier with every lane guarded off is simply stepped over.
      if (mask == 0) break;
      if (!whole_warp(w, mask, in, "bar.sync")) return false;
      // The barrier id and thread count are taken from the first active lane. The warp advances
      // before arriving, so that when the barrier releases it resumes after the instruction. A
      // false return stops the run while the warp waits.
      const int first = __builtin_ctz(mask);
      advance(w);
      cta_.barrier_arrive(w, uint32_t(a[first]), uint32_t(b[first]), in.op == Op::kBarSync, in);
      return !w.waiting && !cta_.failed();
    }
    case Op::kShfl:
    case Op::kVote:
    case Op::kWarpSync:
      // `member_collective` advances or parks the warp itself.
      return member_collective(w, in, mask);
    case Op::kActivemask:
      // Each active lane receives the guarded mask itself.
      FOR_LANES(mask, d[l] = mask);
      break;
    case Op::kClock:
      // The CTA's own count: the same whichever CTAs ran beside it.
      FOR_LANES(mask, d[l] = cta_.outcome_->warp_instructions);
      break;
    case Op::kBra: {
      // If every lane of the group takes the branch, the group jumps; if none do, it falls
      // through. Otherwise the group keeps the lanes not taken at pc + 1, and a new group with the
      // taken lanes starts at the target. For example, group 0xF at pc 5 with lanes 0–1 taken
      // becomes {pc 6, 0xC} and {pc 9, 0x3} for a target of 9, and `regroup` runs pc 6 first.
      const uint32_t taken = mask;
      if (taken == g.mask) {
        g.pc = in.target;
      } else if (taken == 0) {
        ++g.pc;
      } else {
        g.mask &= ~taken;
        ++g.pc;
        const uint32_t target = in.target;
        w.groups.push_back(Warp::Group{target, taken});
      }
      regroup(w);
      return true;
    }
    case Op::kExit: {
      // Exited lanes leave both the live set and their group. A group left empty is dropped, and
      // the run stops once no lanes are live.
      w.live &= ~mask;
      g.mask &= ~mask;
      if (g.mask == 0) {
        w.groups.erase(w.groups.begin());
        if (w.groups.empty()) return false;
        regroup(w);
      } else {
        advance(w);
      }
      return w.live != 0;
    }
    case Op::kWgmmaFence:
      if (!whole_warp(w, mask, in, "wgmma.fence.sync.aligned")) return false;
      break;
    case Op::kWgmma:
      if (!whole_warp(w, mask, in, "wgmma.mma_async.sync.aligned")) return false;
      wgmma(w, in);
      break;
    case Op::kWgmmaCommit:
      if (!whole_warp(w, mask, in, "wgmma.commit_group.sync.aligned")) return false;
      wgmma_commit(w);
      break;
    case Op::kWgmmaWait:
      if (!whole_warp(w, mask, in, "wgmma.wait_group.sync.aligned")) return false;
      if (!wgmma_wait(w, in)) return false;
      break;
    case Op::kMbarInit:
      mbarrier_init(w, in, mask);
      break;
    case Op::kMbarArrive:
      mbarrier_arrive(w, in, mask);
      break;
    case Op::kMbarTryWait:
      if (!mbarrier_try_wait(w, in, mask)) return false;
      break;
    case Op::kTmaLoad:
      tma_load(w, in, mask);
      break;
    case Op::kTmaStore:
      tma_store(w, in, mask);
      break;
    case Op::kBulkCommit:
      FOR_LANES(mask, ++w.bulk_committed[l]);
      break;
    case Op::kBulkWait:
      bulk_wait(w, in, mask);
      break;
    case Op::kFenceProxyAsync:
      // Nothing is fenced when every lane is guarded off.
      if (mask != 0) cta_.hazards_.proxy_fence(w.id);
      break;
    case Op::kSetmaxnreg:
      if (!whole_warp(w, mask, in, "setmaxnreg.sync.aligned")) return false;
      if (!setmaxnreg(w, in)) return false;
      break;
    case Op::kGriddepWait:
      // Launches run one after another, so the primary has finished; what
      // this warp touched before here was checked against its tail.
      if (mask != 0) w.grid_waited = true;
      break;
    case Op::kGriddepLaunch:
      if (mask != 0) cta_.cta_triggered_ = true;
      break;
    case Op::kElect: {
      // The member mask is read from the first active lane and restricted to active lanes, and the
      // leader is its lowest lane. With mask 0xF0 and members 0xFFFFFFFF, the leader is lane 4.
      // Every active lane gets the leader's index, or 0 when there is none, and only the leader
      // gets a true predicate.
      const uint32_t members = uint32_t(a[mask ? __builtin_ctz(mask) : 0]) & mask;
      const int leader = members ? __builtin_ctz(members) : -1;
      uint64_t* p = reg(in.dst[1]);
      FOR_LANES(mask, {
        d[l] = uint64_t(leader < 0 ? 0 : leader);
        p[l] = l == leader;
      });
      break;
    }
    case Op::kTrap: {
      if (mask == 0) break;
      // `mod` indexes the message, and the fault is charged to the first active lane.
      static const char* kWhat[] = {"trap", "assertion failed (__assertfail)", "breakpoint (brkpt)"};
      cta_.fault(LaunchOutcome::Fault::kTrap, in, &w, __builtin_ctz(mask), kWhat[in.mod]);
      return false;
    }
    case Op::kMapa: {
      // Every cluster is one CTA: rank 0 is the CTA itself, the address unchanged.
      const uint64_t* rank = reg(in.src[1]);
      // Any rank but 0 names a CTA that does not exist, so it faults. The u32 form truncates the
      // address.
      FOR_LANES(mask, {
        if (uint32_t(rank[l]) != 0) {
          cta_.fault(LaunchOutcome::Fault::kIllegalAddress, in, &w, l,
                     "mapa to CTA rank " + std::to_string(uint32_t(rank[l])) + " of a cluster of one CTA");
          return false;
        }
        d[l] = in.type == Type::kU32 ? uint64_t(uint32_t(a[l])) : a[l];
      });
      break;
    }
  }
  // A fault raised inside a case stops the step without advancing the pc.
  if (cta_.failed()) return false;
  advance(w);
  return true;
}

void WarpExecutor::load(Warp& w, const Instr& in, uint32_t mask) {
  // `elem` is the size of one element in bytes, and `n`, taken from `mod`, is the vector length. A
  // strong load is ordered before any lane reads.
  const uint32_t elem = uint32_t(type_bits(in.type) / 8), n = in.mod;
  const uint64_t* base = w.regs + size_t(in.src[0]) * 32;
  if (in.strong && !cta_.order_globally(in, mask, base)) return;
  // Only lanes in `mask` fill `addresses`, and `count_memory` receives the same mask. The last
  // argument distinguishes loads (0), stores (1) and atomics (2).
  uint64_t addresses[32];
  FOR_LANES(mask, {
    addresses[l] = base[l] + uint64_t(in.offset);
    const uint8_t* p = cta_.access(in.space, addresses[l], elem * n, false, false, w, l, in);
    if (p == nullptr) return;
    for (uint32_t i = 0; i < n; ++i) w.regs[size_t(in.dst[i]) * 32 + l] = extend(read_bytes(p + i * elem, elem), in.type);
  });
  cta_.count_memory(in, mask, addresses, elem * n, 0);
}

void WarpExecutor::store(Warp& w, const Instr& in, uint32_t mask) {
  // Each element stores the low `elem` bytes of its source register, in host byte order.
  const uint32_t elem = uint32_t(type_bits(in.type) / 8), n = in.mod;
  const uint64_t* base = w.regs + size_t(in.src[0]) * 32;
  if (in.strong && !cta_.order_globally(in, mask, base)) return;
  uint64_t addresses[32];
  FOR_LANES(mask, {
    addresses[l] = base[l] + uint64_t(in.offset);
    uint8_t* p = cta_.access(in.space, addresses[l], elem * n, true, false, w, l, in);
    if (p == nullptr) return;
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t v = w.regs[size_t(in.src[1 + i]) * 32 + l];
      std::memcpy(p + i * elem, &v, elem);
    }
  });
  cta_.count_memory(in, mask, addresses, elem * n, 1);
}

void WarpExecutor::atomic(Warp& w, const Instr& in, uint32_t mask) {
  // The address comes from `src[0]` and the operand from `src[1]`; the compare-and-swap value
  // comes from `src[2]`. `d` is null for `red`, which returns nothing.
  const uint64_t* base = w.regs + size_t(in.src[0]) * 32;
  const uint64_t* b = w.regs + size_t(in.src[1]) * 32;
  const uint64_t* c = w.regs + size_t(in.src[2]) * 32;
  uint64_t* d = in.ndst ? w.regs + size_t(in.dst[0]) * 32 : nullptr;
  if (!cta_.order_globally(in, mask, base)) return;  // every atomic is strong
  uint64_t addresses[32];
  with_type(in.type, [&](auto tag) {
    using T = decltype(tag);
    FOR_LANES(mask, {
      addresses[l] = base[l] + uint64_t(in.offset);
      uint8_t* p = cta_.access(in.space, addresses[l], sizeof(T), true, true, w, l, in);
      if (p == nullptr) return;
      T old;
      std::memcpy(&old, p, sizeof(T));
      const T x = T(b[l]);
      T r = old;
      switch (AtomOp(in.mod)) {
        // Add wraps through the unsigned type.
        case AtomOp::kAdd: r = T(std::make_unsigned_t<T>(old) + std::make_unsigned_t<T>(x)); break;
        // Inc wraps to 0 once old reaches x: with x = 3 the sequence is 0, 1, 2, 3, 0.
        case AtomOp::kInc: r = old >= x ? T(0) : T(old + 1); break;
        // Dec reloads x when old is 0 or greater than x.
        case AtomOp::kDec: r = (old == 0 || old > x) ? x : T(old - 1); break;
        case AtomOp::kMin: r = std::min(old, x); break;
        case AtomOp::kMax: r = std::max(old, x); break;
        case AtomOp::kAnd: r = T(old & x); break;
        case AtomOp::kOr: r = T(old | x); break;
        case AtomOp::kXor: r = T(old ^ x); break;
        case AtomOp::kExch: r = x; break;
        // Compare-and-swap compares old with b and writes c only on a match. Min and max above use
        // the signedness of T.
        case AtomOp::kCas: r = old == x ? T(c[l]) : old; break;
      }
      std::memcpy(p, &r, sizeof(T));
      if (d) d[l] = widen(old);
    });
  });
  // Traffic is counted only when no lane faulted.
  if (!cta_.failed()) cta_.count_memory(in, mask, addresses, uint32_t(type_bits(in.type) / 8), 2);
}

void WarpExecutor::ldmatrix(Warp& w, const Instr& in) {
  // The low three bits of `mod` give the matrix count, and bit 3 requests the transposed layout.
  // Lanes 0 to 8*num − 1 each supply one row address of 16 bytes.
  const int num = in.mod & 7;
  const bool trans = in.mod & 8;
  const uint64_t* base = w.regs + size_t(in.src[0]) * 32;
  // Each matrix row once: 16 bytes from the address its lane gives.
  uint8_t rows[32][16];
  uint32_t offsets[32];
  for (int r = 0; r < 8 * num; ++r) {
    offsets[r] = uint32_t(base[r] + uint64_t(in.offset));
    const uint8_t* p = cta_.access(Space::kShared, base[r] + uint64_t(in.offset), 16, false, false, w, r, in);
    if (p == nullptr) return;
    std::memcpy(rows[r], p, 16);
  }
  // One phase per matrix: its 8 rows of 16 bytes.
  cta_.count_shared(SharedKind::kLdmatrix, offsets, num == 4 ? 0xFFFFFFFFu : (1u << (8 * num)) - 1, 16);
  for (int i = 0; i < num; ++i) {
    uint64_t* d = w.regs + size_t(in.dst[i]) * 32;
    for (int l = 0; l < 32; ++l) {
      uint32_t v = 0;
      // Without transposition, each lane's register is 4 contiguous bytes of one row. With
      // transposition, it is assembled from two 16-bit elements that may come from different rows,
      // as `ldmatrix_trans_source` picks them.
      if (!trans) {
        const isa::LdmatrixSource s = isa::ldmatrix_source(i, l);
        std::memcpy(&v, rows[s.row_lane] + s.byte, 4);
      } else {
        for (int half = 0; half < 2; ++half) {
          const isa::LdmatrixSource s = isa::ldmatrix_trans_source(i, l, half);
          uint16_t e;
          std::memcpy(&e, rows[s.row_lane] + s.byte, 2);
          v |= uint32_t(e) << (16 * half);
        }
      }
      d[l] = v;
    }
  }
}

void WarpExecutor::cp_async(Warp& w, const Instr& in, uint32_t mask) {
  // The operands are the shared destination, the global source and the source size. The copy size
  // comes from `mod`, and the source address adds `target`, not `offset`.
  const uint64_t* dst = w.regs + size_t(in.src[0]) * 32;
  const uint64_t* src = w.regs + size_t(in.src[1]) * 32;
  const uint64_t* src_size = w.regs + size_t(in.src[2]) * 32;
  const uint32_t size = in.mod;
  uint64_t sources[32];
  uint32_t destinations[32], reading = 0;
  const bool ignore_src = in.type == Type::kPred;  // src[2] is ignore-src, not src-size
  FOR_LANES(mask, {
    const uint32_t from = ignore_src ? (src_size[l] != 0 ? 0 : size) : uint32_t(src_size[l]);
    destinations[l] = uint32_t(dst[l] + uint64_t(in.offset));
    sources[l] = src[l] + in.target;
    if (from > 0) reading |= 1u << l;
    if (from > size) {
      cta_.fault(LaunchOutcome::Fault::kIllegalAddress, in, &w, l, "cp.async src-size larger than cp-size");
      return;
    }
    Warp::Copy copy{w.committed[l], uint8_t(l), uint8_t(size), uint32_t(dst[l] + uint64_t(in.offset)), in.line, {}};
    if (from > 0) {
      const uint64_t address = src[l] + in.target;
      if (address % size != 0) {
        cta_.fault(LaunchOutcome::Fault::kMisalignedAddress, in, &w, l, "cp.async source not aligned to its size");
        return;
      }
      const uint8_t* p = cta_.global_at(address, from, w, l, in.line);
      if (p == nullptr) {
        // `global_at` only looks the address up; the call to `access` then reports the fault with
        // its full details.
        cta_.access(Space::kGlobal, address, from, false, false, w, l, in);  // records the fault
        return;
      }
      std::memcpy(copy.data.data(), p, from);
    }
    if (copy.dst % size != 0 || uint64_t(copy.dst) + size > cta_.shared_bytes_) {
      cta_.access(Space::kShared, copy.dst, size, true, false, w, l, in);  // records the fault
      if (cta_.failed()) return;
    }
    const Hazard h = cta_.hazards_.pend(w.id, copy.dst, size, in.line);
    if (h.kind != Hazard::Kind::kNone) {
      cta_.access(Space::kShared, copy.dst, size, true, false, w, l, in);  // reports the hazard
      return;
    }
    std::memset(cta_.shared_.data() + copy.dst, 0xA5, size);  // poison until the wait
    w.copies.push_back(copy);
  });
  // `reading` includes only lanes that read from global memory, so zero-filling lanes count as
  // shared traffic but not as global traffic.
  if (cta_.failed() || mask == 0) return;
  cta_.count_shared(SharedKind::kAsyncFill, destinations, mask, size);
  cta_.count_global(GlobalKind::kAsyncLoad, sources, reading, size);
}

void WarpExecutor::mma(Warp& w, const Instr& in) {
  // Each lane supplies four 32-bit A registers, two B registers and four C registers, read as
  // signed 32-bit. The low three bits of `mod` are passed through unchanged.
  uint32_t A[32][4], B[32][2];
  int32_t C[32][4], D[32][4];
  for (int l = 0; l < 32; ++l) {
    for (int i = 0; i < 4; ++i) A[l][i] = uint32_t(w.regs[size_t(in.src[i]) * 32 + l]);
    for (int i = 0; i < 2; ++i) B[l][i] = uint32_t(w.regs[size_t(in.src[4 + i]) * 32 + l]);
    for (int i = 0; i < 4; ++i) C[l][i] = int32_t(w.regs[size_t(in.src[6 + i]) * 32 + l]);
  }
  isa::mma_m16n8k32(A, B, C, D, in.mod & 1, in.mod & 2, in.mod & 4);
  // One m16n8k32 instruction counts 16 × 8 × 32 = 4096 multiply-accumulates.
  cta_.counters_.tensor_macs += 16 * 8 * 32;
  for (int l = 0; l < 32; ++l) {
    for (int i = 0; i < 4; ++i) w.regs[size_t(in.dst[i]) * 32 + l] = widen(D[l][i]);
  }
}

// The member mask an instruction's lane names: shfl's fifth operand, vote's
// and bar.warp.sync's last.
static uint32_t member_mask(const Warp& w, const Instr& in, int lane) {
  // Reads the named member mask from the given lane's own register row.
  const uint32_t slot = in.op == Op::kShfl ? in.src[3] : in.op == Op::kVote ? in.src[1] : in.src[0];
  return uint32_t(w.regs[size_t(slot) * 32 + size_t(lane)]);
}

bool WarpExecutor::member_collective(Warp& w, const Instr& in, uint32_t mask) {
  const Instr* at[32];
  // `at[l]` is the instruction that lane l executes, and `all` gathers every lane that takes part.
  // Both grow when parked groups join.
  uint32_t all = mask;
  FOR_LANES(mask, at[l] = &in);
  std::vector<size_t> joined;  // the parked groups that run it with this one
  if (mask != 0) {
    // The awaited lanes are live lanes named in the first active lane's member mask that are
    // outside this group. If any of them can still run, the group parks and the step ends.
    const uint32_t awaited = member_mask(w, in, __builtin_ctz(mask)) & w.live & ~w.groups[0].mask;
    if (park(w, awaited)) return false;
    // From sm_70 on, threads are scheduled independently: lanes that reached
    // the same kind of collective from other arms of a branch are waited for
    // and take part, each with its own instruction's operands.
    if (awaited != 0 && cta_.independent_threads_) {
      for (size_t i = 1; i < w.groups.size(); ++i) {
        const Warp::Group& other = w.groups[i];
        const Instr& their = code_[other.pc];
        if (!other.parked || (other.mask & awaited) == 0 || their.op != in.op) continue;
        uint32_t on = other.mask;
        if (their.guard >= 0) {
          const uint64_t* p = w.regs + size_t(their.guard) * 32;
          on = 0;
          // Each joining group's own guard narrows its lanes, in the same way `step` guards the
          // leading group.
          FOR_LANES(other.mask, if ((p[l] != 0) != their.guard_negated) on |= 1u << l);
        }
        FOR_LANES(on, at[l] = &their);
        all |= on;
        joined.push_back(i);
      }
    }
  }
  if (in.op == Op::kShfl) shfl(w, at, all);
  if (in.op == Op::kVote) vote(w, at, all);
  if (in.op == Op::kWarpSync) {
    FOR_LANES(all, {
      if ((member_mask(w, *at[l], l) & w.live & ~all) != 0) {
        cta_.fault(LaunchOutcome::Fault::kBadCollective, *at[l], &w, l, "bar.warp.sync member lanes not all executing");
        return false;
      }
    });
  }
  if (cta_.failed()) return false;
  // Joined groups have executed their own instruction, so they move past it and unpark. `regroup`
  // then merges any groups that now share a pc.
  for (size_t i : joined) {
    ++w.groups[i].pc;
    w.groups[i].parked = false;
  }
  advance(w);
  regroup(w);
  return true;
}

void WarpExecutor::shfl(Warp& w, const Instr* const* at, uint32_t mask) {
  uint64_t values[32];
  // All source values are captured before any lane writes, so a destination that aliases a source
  // cannot change what another lane reads.
  FOR_LANES(mask, values[l] = w.regs[size_t(at[l]->src[0]) * 32 + size_t(l)]);
  FOR_LANES(mask, {
    const Instr& in = *at[l];
    auto operand = [&](int i) { return uint32_t(w.regs[size_t(in.src[i]) * 32 + size_t(l)]); };
    // Members that exited are not waited for; live ones must be here.
    if ((operand(3) & w.live & ~mask) != 0) {
      cta_.fault(LaunchOutcome::Fault::kBadCollective, in, &w, l, "shfl.sync member lanes not all executing");
      return;
    }
    const uint32_t bval = operand(1) & 31, cval = operand(2) & 31, segmask = (operand(2) >> 8) & 31;
    const uint32_t lane = uint32_t(l);
    const uint32_t max_lane = (lane & segmask) | (cval & ~segmask), min_lane = lane & segmask;
    int32_t j = 0;
    bool pval = false;
    switch (ShflMode(in.mod)) {
      case ShflMode::kUp: j = int32_t(lane) - int32_t(bval); pval = j >= int32_t(max_lane); break;
      case ShflMode::kDown: j = int32_t(lane + bval); pval = j <= int32_t(max_lane); break;
      case ShflMode::kBfly: j = int32_t(lane ^ bval); pval = j <= int32_t(max_lane); break;
      case ShflMode::kIdx: j = int32_t(min_lane | (bval & ~segmask)); pval = j <= int32_t(max_lane); break;
    }
    if (!pval) j = int32_t(lane);
    if (!((mask >> j) & 1)) {
      cta_.fault(LaunchOutcome::Fault::kBadCollective, in, &w, l, "shfl.sync reads a lane that is not executing");
      return;
    }
    w.regs[size_t(in.dst[0]) * 32 + size_t(l)] = uint32_t(values[j]);
    if (in.ndst > 1) w.regs[size_t(in.dst[1]) * 32 + size_t(l)] = pval;
  });
}

// Each lane votes among the lanes of its own member mask (converged lanes
// may name different masks); a lane its mask leaves out is undefined.
void WarpExecutor::vote(Warp& w, const Instr* const* at, uint32_t mask) {
  uint32_t ballot = 0;
  // The ballot collects each participant's predicate, negated when `target` is nonzero, before any
  // lane's result is written.
  FOR_LANES(mask, {
    const Instr& in = *at[l];
    const bool negated = in.target != 0;
    if ((w.regs[size_t(in.src[0]) * 32 + size_t(l)] != 0) != negated) ballot |= 1u << l;
  });
  for (uint32_t m = mask; m != 0; m &= m - 1) {
    const int l = __builtin_ctz(m);
    if (!((member_mask(w, *at[l], l) >> l) & 1)) {
      cta_.fault(LaunchOutcome::Fault::kBadCollective, *at[l], &w, l,
                 "vote.sync executed by a lane its member mask leaves out");
      return;
    }
  }
  FOR_LANES(mask, {
    const Instr& in = *at[l];
    const uint32_t group = member_mask(w, in, l) & mask;
    const uint32_t votes = ballot & group;
    uint64_t& d = w.regs[size_t(in.dst[0]) * 32 + size_t(l)];
    switch (VoteMode(in.mod)) {
      case VoteMode::kAll: d = votes == group; break;
      case VoteMode::kAny: d = votes != 0; break;
      case VoteMode::kUni: d = votes == 0 || votes == group; break;
      case VoteMode::kBallot: d = votes; break;
    }
  });
}

}  // namespace quorl::sim
