// Instruction text to Instr, one opcode family at a time, each form as the
// PTX ISA defines it. Anything else is refused with its line and text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/ptx/kernel_builder.h"

namespace quorl::sim {
namespace {

std::vector<std::string> split_dots(const std::string& opcode) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= opcode.size()) {
    size_t dot = opcode.find('.', start);
    if (dot == std::string::npos) dot = opcode.size();
    parts.push_back(opcode.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// The value `name` stands for in a table of opcode suffixes, or nothing.
template <class T, size_t N>
std::optional<T> lookup(const std::pair<const char*, T> (&table)[N], const std::string& name) {
  for (const auto& [key, value] : table) {
    if (name == key) return value;
  }
  return std::nullopt;
}

std::optional<Type> parse_type(const std::string& p) {
  static const std::pair<const char*, Type> kTypes[] = {
      {"pred", Type::kPred}, {"b8", Type::kB8},   {"b16", Type::kB16}, {"b32", Type::kB32},
      {"b64", Type::kB64},   {"u8", Type::kU8},   {"u16", Type::kU16}, {"u32", Type::kU32},
      {"u64", Type::kU64},   {"s8", Type::kS8},   {"s16", Type::kS16}, {"s32", Type::kS32},
      {"s64", Type::kS64},   {"f32", Type::kF32}, {"f64", Type::kF64},
  };
  return lookup(kTypes, p);
}

std::optional<Cmp> parse_cmp(const std::string& p) {
  static const std::pair<const char*, Cmp> kCmps[] = {
      {"eq", Cmp::kEq}, {"ne", Cmp::kNe}, {"lt", Cmp::kLt}, {"le", Cmp::kLe}, {"gt", Cmp::kGt},
      {"ge", Cmp::kGe}, {"lo", Cmp::kLo}, {"ls", Cmp::kLs}, {"hi", Cmp::kHi}, {"hs", Cmp::kHs},
  };
  return lookup(kCmps, p);
}

std::optional<AtomOp> parse_atom_op(const std::string& p) {
  static const std::pair<const char*, AtomOp> kOps[] = {
      {"add", AtomOp::kAdd}, {"inc", AtomOp::kInc}, {"dec", AtomOp::kDec},   {"min", AtomOp::kMin},
      {"max", AtomOp::kMax}, {"and", AtomOp::kAnd}, {"or", AtomOp::kOr},     {"xor", AtomOp::kXor},
      {"exch", AtomOp::kExch}, {"cas", AtomOp::kCas},
  };
  return lookup(kOps, p);
}

std::optional<Space> parse_space(const std::string& p) {
  if (p == "global") return Space::kGlobal;
  if (p == "shared" || p == "shared::cta") return Space::kShared;
  if (p == "local") return Space::kLocal;
  if (p == "param") return Space::kParam;
  if (p == "const") return Space::kConst;
  return std::nullopt;
}

bool is_float(Type t) { return t == Type::kF32 || t == Type::kF64; }

class Decoder {
 public:
  Decoder(KernelBuilder& b, const Statement& s) : b_(b), s_(s) {}

  void run() {
    size_t first = 0;
    if (s_.tokens[0] == "@") {
      size_t t = 1;
      if (s_.tokens.at(t) == "!") {
        in_.guard_negated = true;
        ++t;
      }
      in_.guard = int32_t(b_.reg(s_, s_.tokens.at(t)));
      first = t + 1;
    }
    opcode_ = s_.tokens.at(first);
    parts_ = split_dots(opcode_);
    in_.line = s_.line;
    if (parts_[0] == "call") {
      call(first + 1);
      b_.kernel().code.push_back(in_);
      return;
    }
    ops_ = parse_operands(s_, first + 1);
    for (Operand& op : ops_) mark_registers(op);
    in_.line = s_.line;
    decode();
    b_.kernel().code.push_back(in_);
  }

 private:
  void mark_registers(Operand& op) const {
    if (op.kind == Operand::Kind::kSymbol && op.value == 0 && b_.is_register(op.name)) {
      op.kind = Operand::Kind::kRegister;
    }
    for (Operand& e : op.elements) mark_registers(e);
  }
  [[noreturn]] void refuse(const std::string& why = "not implemented") {
    std::string text;
    for (const std::string& t : s_.tokens) text += (text.empty() ? "" : " ") + t;
    b_.fail(s_, text + ": " + why);
  }
  bool has(const char* part) const {
    for (size_t i = 1; i < parts_.size(); ++i) {
      if (parts_[i] == part) return true;
    }
    return false;
  }
  Type last_type() {
    auto t = parse_type(parts_.back());
    if (!t) refuse("no operand type");
    return *t;
  }
  void arity(size_t n) {
    if (ops_.size() != n) refuse("expects " + std::to_string(n) + " operands");
  }
  uint32_t value(size_t i) { return b_.value(s_, ops_.at(i)); }
  uint32_t dest(size_t i) {
    const Operand& op = ops_.at(i);
    if (op.kind != Operand::Kind::kRegister) refuse("destination must be a register");
    return b_.reg(s_, op.name);
  }
  // [base + offset]: the base slot goes to src[at], the offset to `offset`.
  void address(size_t i, int at) {
    const Operand& op = ops_.at(i);
    if (op.kind != Operand::Kind::kAddress) refuse("address expected");
    if (op.base_is_immediate) {
      in_.src[at] = b_.constant(0);
      in_.offset = int64_t(op.value);
      return;
    }
    if (b_.is_register(op.name) || op.name[0] == '%') {
      in_.src[at] = b_.reg(s_, op.name);
      in_.offset = int64_t(op.value);
      return;
    }
    const Symbol* sym = b_.symbol(op.name);
    if (sym == nullptr) refuse("unknown symbol " + op.name);
    in_.src[at] = b_.constant(sym->address + op.value);
    in_.offset = 0;
  }
  // A register or a vector of registers into dst[].
  void dests(size_t i) {
    const Operand& op = ops_.at(i);
    if (op.kind == Operand::Kind::kVector) {
      if (op.elements.size() > 4) refuse("vector too long");
      for (const Operand& e : op.elements) {
        in_.dst[in_.ndst++] = e.kind == Operand::Kind::kSink ? sink() : b_.reg(s_, e.name);
      }
    } else {
      in_.dst[in_.ndst++] = dest(i);
    }
  }
  void values(size_t i, size_t expected) {
    const Operand& op = ops_.at(i);
    if (op.kind == Operand::Kind::kVector) {
      if (op.elements.size() != expected) refuse("vector of " + std::to_string(expected) + " expected");
      for (const Operand& e : op.elements) in_.src[in_.nsrc++] = b_.value(s_, e);
    } else {
      if (expected != 1) refuse("vector of " + std::to_string(expected) + " expected");
      in_.src[in_.nsrc++] = value(i);
    }
  }
  uint32_t sink() { return b_.sink(); }
  int vector_width() const {
    if (has("v2")) return 2;
    if (has("v4")) return 4;
    return 1;
  }

  void simple(Op op, size_t sources) {
    in_.op = op;
    in_.type = last_type();
    if (is_float(in_.type)) refuse("floating-point arithmetic is not implemented");
    arity(1 + sources);
    in_.dst[in_.ndst++] = dest(0);
    for (size_t i = 0; i < sources; ++i) in_.src[in_.nsrc++] = value(1 + i);
  }

  // add.cc, addc, sub.cc, subc, mad.cc, madc: the carry flag in src[nsrc]
  // (carry-in) and dst[1] (carry-out, or a sink without .cc). mod bit 0:
  // carry-in, bit 1: carry-out (bit 2, mad: .hi).
  void carry_chain(Op op, size_t sources, bool carry_in) {
    simple(op, sources);
    if (in_.type != Type::kU32 && in_.type != Type::kS32 && in_.type != Type::kU64 && in_.type != Type::kS64) {
      refuse("carry arithmetic takes .u32, .s32, .u64 or .s64");
    }
    const bool carry_out = has("cc");
    in_.mod = uint8_t((carry_in ? 1 : 0) | (carry_out ? 2 : 0));
    in_.src[in_.nsrc++] = b_.condition_code();
    in_.dst[in_.ndst++] = carry_out ? b_.condition_code() : sink();
  }

  void decode() {
    const std::string& base = parts_[0];
    if (base == "mov") return mov();
    if (base == "add" || base == "sub" || base == "addc" || base == "subc") {
      const bool carry_in = base.back() == 'c';
      if (carry_in || has("cc")) return carry_chain(base[0] == 'a' ? Op::kAddCc : Op::kSubCc, 2, carry_in);
      if (has("sat")) {
        simple(base == "add" ? Op::kAddSat : Op::kSubSat, 2);
        if (in_.type != Type::kS32) refuse(".sat is defined for .s32 only");
        return;
      }
      return simple(base == "add" ? Op::kAdd : Op::kSub, 2);
    }
    if (base == "madc" || (base == "mad" && has("cc"))) {
      if (!has("lo") && !has("hi")) refuse("mad.cc/madc need .lo or .hi");
      carry_chain(Op::kMadCc, 3, base == "madc");
      in_.mod |= uint8_t(has("hi") ? 4 : 0);
      return;
    }
    if (base == "mul24" || base == "mad24") {
      // mul24.{lo,hi}.{u32,s32} d, a, b / mad24.{lo,hi}.{u32,s32} d, a, b, c
      if (has("sat")) refuse("mad24.sat is not implemented");
      if (!has("lo") && !has("hi")) refuse("mul24/mad24 need .lo or .hi");
      simple(base == "mul24" ? Op::kMul24 : Op::kMad24, base == "mul24" ? 2 : 3);
      if (in_.type != Type::kU32 && in_.type != Type::kS32) refuse("mul24/mad24 take .u32 or .s32");
      in_.mod = has("hi") ? 1 : 0;
      return;
    }
    if (base == "bfind") {
      simple(Op::kBfind, 1);
      if (type_bits(in_.type) < 32 || (!type_signed(in_.type) && in_.type != Type::kU32 && in_.type != Type::kU64)) {
        refuse("bfind takes .u32, .s32, .u64 or .s64");
      }
      in_.mod = has("shiftamt") ? 1 : 0;
      return;
    }
    if (base == "bmsk" || base == "szext") {
      // bmsk.{clamp,wrap}.b32 d, a, b / szext.{clamp,wrap}.{u32,s32} d, a, b
      if (parts_.size() != 3 || (parts_[1] != "clamp" && parts_[1] != "wrap")) refuse();
      simple(base == "bmsk" ? Op::kBmsk : Op::kSzext, 2);
      const bool typed = base == "bmsk" ? in_.type == Type::kB32 : (in_.type == Type::kU32 || in_.type == Type::kS32);
      if (!typed) refuse(base == "bmsk" ? "bmsk takes .b32" : "szext takes .u32 or .s32");
      in_.mod = parts_[1] == "wrap" ? 1 : 0;
      return;
    }
    if (base == "slct") {
      // slct.dtype.s32 d, a, b, c: a where c >= 0, else b.
      if (parts_.size() != 3 || parts_[2] != "s32") refuse("slct with an .f32 selector is not implemented");
      auto t = parse_type(parts_[1]);
      if (!t || is_float(*t) || *t == Type::kPred) refuse();
      simple(Op::kSlct, 3);
      in_.type = *t;
      in_.type2 = Type::kS32;
      return;
    }
    if (base == "mul" || base == "mad") {
      if (has("cc") || has("sat")) refuse();
      in_.mod = uint8_t(has("hi") ? MulMode::kHi : has("wide") ? MulMode::kWide : MulMode::kLo);
      if (!has("lo") && !has("hi") && !has("wide")) refuse("integer mul/mad needs .lo, .hi or .wide");
      return simple(base == "mul" ? Op::kMul : Op::kMad, base == "mul" ? 2 : 3);
    }
    if (base == "div") return simple(Op::kDiv, 2);
    if (base == "rem") return simple(Op::kRem, 2);
    if (base == "min") return simple(Op::kMin, 2);
    if (base == "max") return simple(Op::kMax, 2);
    if (base == "abs") return simple(Op::kAbs, 1);
    if (base == "neg") return simple(Op::kNeg, 1);
    if (base == "and") return simple(Op::kAnd, 2);
    if (base == "or") return simple(Op::kOr, 2);
    if (base == "xor") return simple(Op::kXor, 2);
    if (base == "not") return simple(Op::kNot, 1);
    if (base == "cnot") return simple(Op::kCnot, 1);
    if (base == "popc") return simple(Op::kPopc, 1);
    if (base == "clz") return simple(Op::kClz, 1);
    if (base == "brev") return simple(Op::kBrev, 1);
    if (base == "shl") return simple(Op::kShl, 2);
    if (base == "shr") return simple(Op::kShr, 2);
    if (base == "bfe") return simple(Op::kBfe, 3);
    if (base == "bfi") return simple(Op::kBfi, 4);
    if (base == "shf") {
      // mod bit 0: left, bit 1: wrap (else clamp)
      if (parts_.size() != 4) refuse();
      in_.mod = uint8_t((parts_[1] == "l" ? 1 : 0) | (parts_[2] == "wrap" ? 2 : 0));
      if ((parts_[1] != "l" && parts_[1] != "r") || (parts_[2] != "wrap" && parts_[2] != "clamp")) refuse();
      return simple(Op::kShf, 3);
    }
    if (base == "prmt") {
      static const char* kModes[] = {"", "f4e", "b4e", "rc8", "ecl", "ecr", "rc16"};
      in_.mod = 0;
      if (parts_.size() == 3) {
        bool known = false;
        for (uint8_t m = 1; m < 7; ++m) {
          if (parts_[2] == kModes[m]) {
            in_.mod = m;
            known = true;
          }
        }
        if (!known) refuse();
      }
      // prmt.b32{.mode}: the type comes before the mode, so not last_type().
      if (parts_[1] != "b32") refuse();
      const uint8_t mode = in_.mod;
      in_.op = Op::kPrmt;
      in_.type = Type::kB32;
      arity(4);
      in_.dst[in_.ndst++] = dest(0);
      for (size_t i = 1; i < 4; ++i) in_.src[in_.nsrc++] = value(i);
      in_.mod = mode;
      return;
    }
    if (base == "lop3") {
      arity(5);
      in_.op = Op::kLop3;
      in_.type = last_type();
      in_.dst[in_.ndst++] = dest(0);
      for (int i = 1; i <= 3; ++i) in_.src[in_.nsrc++] = value(i);
      if (ops_[4].kind != Operand::Kind::kImmediate) refuse("lop3 needs an immediate lookup table");
      in_.offset = int64_t(ops_[4].value & 0xFF);
      return;
    }
    if (base == "setp") return setp();
    if (base == "selp") return simple(Op::kSelp, 3);
    if (base == "cvt") return cvt();
    if (base == "cvta") return cvta();
    if (base == "ld" || base == "st") return load_store(base == "ld");
    if (base == "atom" || base == "red") return atom(base == "atom");
    if (base == "ldmatrix") return ldmatrix();
    if (base == "cp" && parts_.size() > 1 && parts_[1] == "async") return cp_async();
    if (base == "mma") return mma();
    if (base == "bar" && parts_.size() == 3 && parts_[1] == "warp" && parts_[2] == "sync") {
      // bar.warp.sync membermask: waits for the member lanes.
      arity(1);
      in_.op = Op::kWarpSync;
      in_.src[in_.nsrc++] = value(0);
      return;
    }
    if (base == "bar" || base == "barrier") return barrier();
    if (base == "bra") {
      arity(1);
      if (ops_[0].kind != Operand::Kind::kSymbol) refuse("branch target expected");
      in_.op = Op::kBra;
      b_.branch_to(ops_[0].name);
      return;
    }
    if (base == "ret" || base == "exit") {
      in_.op = Op::kExit;
      return;
    }
    if (base == "trap" || base == "brkpt") {
      in_.op = Op::kTrap;
      in_.mod = uint8_t(base == "trap" ? TrapKind::kTrap : TrapKind::kBreakpoint);
      return;
    }
    if (base == "prefetch" || base == "prefetchu") {
      // prefetch{.space}.level [a] / prefetch.tensormap [a] / prefetchu.L1 [a]:
      // hints only; an address the kernel never uses otherwise cannot fault.
      arity(1);
      if (ops_[0].kind != Operand::Kind::kAddress) refuse("address expected");
      in_.op = Op::kNop;
      return;
    }
    if (base == "mapa") {
      // mapa{.shared::cluster}.{u32,u64} d, a, rank: a's variable in the
      // shared memory of the cluster's CTA `rank`.
      if (parts_.size() != 2 && !(parts_.size() == 3 && parts_[1] == "shared::cluster")) refuse();
      in_.op = Op::kMapa;
      in_.type = last_type();
      if (in_.type != Type::kU32 && in_.type != Type::kU64) refuse();
      in_.space = parts_.size() == 3 ? Space::kShared : Space::kGeneric;
      arity(3);
      in_.dst[in_.ndst++] = dest(0);
      in_.src[in_.nsrc++] = value(1);
      in_.src[in_.nsrc++] = value(2);
      return;
    }
    if (base == "shfl") return shfl();
    if (base == "vote") return vote();
    if (base == "activemask") {
      arity(1);
      in_.op = Op::kActivemask;
      in_.dst[in_.ndst++] = dest(0);
      return;
    }
    if (base == "fence" && has("proxy")) {
      if (!has("async") || !(has("shared::cta") || has("shared::cluster"))) refuse();
      in_.op = Op::kFenceProxyAsync;
      return;
    }
    if (base == "membar" || base == "fence") {
      in_.op = Op::kFence;  // warps run one at a time: every write is visible at once
      in_.strong = has("gl") || has("gpu") || has("sys");
      return;
    }
    if (base == "mbarrier") return mbarrier();
    if (base == "cp" && parts_.size() > 2 && parts_[1] == "async" && parts_[2] == "bulk") return tma_load();
    if (base == "wgmma") return wgmma();
    if (base == "setmaxnreg") {
      // setmaxnreg.{inc,dec}.sync.aligned.u32 imm
      if (!has("sync") || !has("aligned") || (!has("inc") && !has("dec"))) refuse();
      arity(1);
      if (ops_[0].kind != Operand::Kind::kImmediate) refuse("register count must be an immediate");
      in_.op = Op::kSetmaxnreg;
      in_.mod = has("inc") ? 1 : 0;
      in_.offset = int64_t(ops_[0].value);
      if (in_.offset < 24 || in_.offset > 256 || in_.offset % 8 != 0) refuse("register count outside 24..256 or not a multiple of 8");
      return;
    }
    if (base == "griddepcontrol") {
      if (parts_.size() != 2 || (parts_[1] != "wait" && parts_[1] != "launch_dependents")) refuse();
      in_.op = parts_[1] == "wait" ? Op::kGriddepWait : Op::kGriddepLaunch;
      return;
    }
    if (base == "elect") {
      // elect.sync d|p, membermask
      if (!has("sync")) refuse();
      arity(2);
      in_.op = Op::kElect;
      in_.dst[in_.ndst++] = ops_[0].kind == Operand::Kind::kSink ? sink() : dest(0);
      in_.dst[in_.ndst++] = ops_[0].pair.empty() ? sink() : b_.reg(s_, ops_[0].pair);
      in_.src[in_.nsrc++] = value(1);
      return;
    }
    refuse();
  }

  void call(size_t callee) {
    // call{.uni} [(ret),] func, (args): CUDA's device-side assert is the
    // one callee; it reports and ends the kernel, as the hardware does.
    if (callee >= s_.tokens.size() || s_.tokens[callee] != "__assertfail") {
      refuse("calls to device functions are not implemented");
    }
    in_.op = Op::kTrap;
    in_.mod = uint8_t(TrapKind::kAssert);
  }

  void mbarrier() {
    // mbarrier.init.shared{::cta}.b64 [addr], count
    // mbarrier.arrive{.expect_tx}.shared{::cta}.b64 state|_, [addr]{, tx}
    // mbarrier.try_wait.parity.shared{::cta}.b64 p, [addr], parity{, suspend-hint}
    // mbarrier.arrive{.release.cluster}.shared::cluster.b64 _, [addr]
    // A cluster is one CTA: its shared::cluster window is the CTA's own.
    const bool cluster_window = has("shared::cluster");
    if (!has("b64") || !(has("shared") || has("shared::cta") || cluster_window)) refuse();
    if (cluster_window && parts_[1] != "arrive") refuse();
    if (parts_[1] == "init") {
      arity(2);
      in_.op = Op::kMbarInit;
      address(0, 0);
      in_.src[1] = value(1);
      in_.nsrc = 2;
      return;
    }
    if (parts_[1] == "arrive") {
      const bool expect_tx = has("expect_tx");
      if (has("release") && !has("cta") && !has("cluster")) refuse();
      arity(expect_tx ? 3 : 2);
      if (cluster_window && ops_[0].kind != Operand::Kind::kSink) refuse("a remote arrival returns no state");
      in_.op = Op::kMbarArrive;
      in_.mod = expect_tx ? 1 : 0;
      in_.dst[in_.ndst++] = ops_[0].kind == Operand::Kind::kSink ? sink() : dest(0);
      address(1, 0);
      in_.src[1] = expect_tx ? value(2) : b_.constant(0);
      in_.nsrc = 2;
      return;
    }
    if (parts_[1] == "expect_tx") {
      // mbarrier.expect_tx{.relaxed.cta}.shared{::cta}.b64 [addr], tx: more
      // transaction bytes for the current phase, no arrival.
      arity(2);
      in_.op = Op::kMbarArrive;
      in_.mod = 2;
      in_.dst[in_.ndst++] = sink();
      address(0, 0);
      in_.src[1] = value(1);
      in_.nsrc = 2;
      return;
    }
    if (parts_[1] == "try_wait" && has("parity")) {
      if (ops_.size() != 3 && ops_.size() != 4) refuse("wrong operand count");
      in_.op = Op::kMbarTryWait;
      in_.dst[in_.ndst++] = dest(0);
      address(1, 0);
      in_.src[1] = value(2);
      in_.nsrc = 2;
      return;
    }
    refuse();
  }

  void tma_load() {
    // cp.async.bulk.tensor.{1..5}d.shared::cluster.global{.tile}.mbarrier::complete_tx::bytes{.L2::cache_hint}
    //   [dst], [tensor-map, {c0, .., c(rank-1)}], [mbar]{, policy}
    if (parts_.size() < 5 || parts_[3] != "tensor" || !has("shared::cluster") || !has("global") ||
        !has("mbarrier::complete_tx::bytes")) {
      refuse();
    }
    const std::string& dims = parts_[4];
    const unsigned rank = dims.size() == 2 && dims[1] == 'd' && dims[0] >= '1' && dims[0] <= '5' ? dims[0] - '0' : 0;
    if (rank == 0) refuse();
    for (size_t i = 5; i < parts_.size(); ++i) {
      const std::string& p = parts_[i];
      if (p != "shared::cluster" && p != "global" && p != "tile" && p != "mbarrier::complete_tx::bytes" &&
          p != "L2::cache_hint") {
        refuse();
      }
    }
    const size_t expected = has("L2::cache_hint") ? 4 : 3;
    arity(expected);
    const Operand& map = ops_[1];
    if (map.kind != Operand::Kind::kAddress || map.elements.size() != 1 ||
        map.elements[0].kind != Operand::Kind::kVector || map.elements[0].elements.size() != rank) {
      refuse("tensor map and one coordinate per dimension expected");
    }
    in_.op = Op::kTmaLoad;
    in_.mod = uint8_t(rank);
    address(0, 0);  // destination (shared::cluster of this CTA)
    if (in_.offset != 0) refuse("destination offsets are not implemented");
    address(2, 2);  // mbarrier
    if (in_.offset != 0) refuse("mbarrier offsets are not implemented");
    if (map.name.empty() || map.name[0] != '%' || map.value != 0) refuse("tensor map must be a register");
    in_.src[1] = b_.reg(s_, map.name);
    in_.nsrc = 3;
    for (const Operand& c : map.elements[0].elements) in_.src[in_.nsrc++] = b_.value(s_, c);
  }

  // cp.async.bulk.tensor.{1..5}d.global.shared::cta.bulk_group{.L2::cache_hint}
  //   [tensor-map, {c0, .., c(rank-1)}], [src]{, policy}
  void tma_store() {
    if (parts_.size() < 8 || parts_[3] != "tensor" || parts_[5] != "global" ||
        (parts_[6] != "shared::cta" && parts_[6] != "shared") || parts_[7] != "bulk_group") {
      refuse();
    }
    const std::string& dims = parts_[4];
    const unsigned rank = dims.size() == 2 && dims[1] == 'd' && dims[0] >= '1' && dims[0] <= '5' ? dims[0] - '0' : 0;
    if (rank == 0) refuse();
    for (size_t i = 8; i < parts_.size(); ++i) {
      if (parts_[i] != "L2::cache_hint") refuse();
    }
    arity(has("L2::cache_hint") ? 3 : 2);
    const Operand& map = ops_[0];
    if (map.kind != Operand::Kind::kAddress || map.elements.size() != 1 ||
        map.elements[0].kind != Operand::Kind::kVector || map.elements[0].elements.size() != rank) {
      refuse("tensor map and one coordinate per dimension expected");
    }
    if (map.name.empty() || map.name[0] != '%' || map.value != 0) refuse("tensor map must be a register");
    in_.op = Op::kTmaStore;
    in_.mod = uint8_t(rank);
    address(1, 0);  // source (shared::cta)
    if (in_.offset != 0) refuse("source offsets are not implemented");
    in_.src[1] = b_.reg(s_, map.name);
    in_.src[2] = b_.constant(0);
    in_.nsrc = 3;
    for (const Operand& c : map.elements[0].elements) in_.src[in_.nsrc++] = b_.value(s_, c);
  }

  void wgmma() {
    if (!has("sync") || !has("aligned")) refuse();
    if (parts_[1] == "fence") {
      in_.op = Op::kWgmmaFence;
      return;
    }
    if (parts_[1] == "commit_group") {
      in_.op = Op::kWgmmaCommit;
      return;
    }
    if (parts_[1] == "wait_group") {
      arity(1);
      if (ops_[0].kind != Operand::Kind::kImmediate) refuse("wait_group needs an immediate");
      in_.op = Op::kWgmmaWait;
      in_.offset = int64_t(ops_[0].value);
      return;
    }
    // wgmma.mma_async.sync.aligned.m64nNk32.s32.{s8,u8}.{s8,u8} d, a-desc, b-desc, scale-d
    if (parts_[1] != "mma_async" || parts_.size() != 8 || parts_[5] != "s32") refuse();
    const std::string& shape = parts_[4];
    unsigned n = 0;
    if (std::sscanf(shape.c_str(), "m64n%uk32", &n) != 1 || n < 8 || n > 256 || n % 8 != 0) refuse();
    if ((parts_[6] != "s8" && parts_[6] != "u8") || (parts_[7] != "s8" && parts_[7] != "u8")) refuse();
    arity(4);
    const Operand& d = ops_[0];
    if (d.kind != Operand::Kind::kVector || d.elements.size() != n / 2) refuse("N/2 accumulators expected");
    in_.op = Op::kWgmma;
    in_.mod = uint8_t((parts_[6] == "s8" ? 1 : 0) | (parts_[7] == "s8" ? 2 : 0));
    in_.offset = int64_t(n);
    Kernel& k = b_.kernel();
    in_.list = uint32_t(k.operand_lists.size());
    in_.list_size = uint16_t(d.elements.size());
    for (const Operand& e : d.elements) k.operand_lists.push_back(b_.reg(s_, e.name));
    if (ops_[1].kind != Operand::Kind::kRegister || ops_[2].kind != Operand::Kind::kRegister) {
      refuse("matrix descriptors expected (A from registers is not implemented)");
    }
    in_.src[0] = value(1);
    in_.src[1] = value(2);
    in_.src[2] = ops_[3].kind == Operand::Kind::kRegister ? b_.reg(s_, ops_[3].name) : value(3);
    in_.target = ops_[3].negated ? 1 : 0;
    in_.nsrc = 3;
  }

  void mov() {
    arity(2);
    in_.type = last_type();
    const Operand& d = ops_[0];
    const Operand& a = ops_[1];
    if (a.kind == Operand::Kind::kVector) {
      in_.op = Op::kMovPack;
      in_.dst[in_.ndst++] = dest(0);
      for (const Operand& e : a.elements) in_.src[in_.nsrc++] = b_.value(s_, e);
      in_.mod = uint8_t(type_bits(in_.type) / int(a.elements.size()));  // bits per element
      return;
    }
    if (d.kind == Operand::Kind::kVector) {
      in_.op = Op::kMovUnpack;
      for (const Operand& e : d.elements) {
        in_.dst[in_.ndst++] = e.kind == Operand::Kind::kSink ? sink() : b_.reg(s_, e.name);
      }
      in_.src[in_.nsrc++] = value(1);
      in_.mod = uint8_t(type_bits(in_.type) / int(d.elements.size()));
      return;
    }
    in_.op = Op::kMov;
    in_.dst[in_.ndst++] = dest(0);
    in_.src[in_.nsrc++] = value(1);
  }

  void setp() {
    // setp.CmpOp[.ftz][.BoolOp].type p[|q], a, b[, {!}c]
    if (parts_.size() < 3) refuse();
    auto cmp = parse_cmp(parts_[1]);
    if (!cmp) refuse();
    in_.op = Op::kSetp;
    in_.type2 = last_type();
    if (is_float(in_.type2)) refuse("floating-point compares are not implemented");
    in_.mod = uint8_t(*cmp);
    BoolOp bop = BoolOp::kNone;
    if (has("and")) bop = BoolOp::kAnd;
    if (has("or")) bop = BoolOp::kOr;
    if (has("xor")) bop = BoolOp::kXor;
    in_.offset = int64_t(bop);
    if (ops_.size() != (bop == BoolOp::kNone ? 3u : 4u)) refuse("wrong operand count");
    in_.dst[in_.ndst++] = dest(0);
    if (!ops_[0].pair.empty()) in_.dst[in_.ndst++] = b_.reg(s_, ops_[0].pair);
    in_.src[in_.nsrc++] = value(1);
    in_.src[in_.nsrc++] = value(2);
    if (bop != BoolOp::kNone) {
      in_.src[in_.nsrc++] = b_.reg(s_, ops_[3].name);
      in_.target = ops_[3].negated ? 1 : 0;  // c negated
    }
  }

  void cvt() {
    // cvt[.rnd][.ftz][.sat].dtype.stype
    if (parts_.size() < 3) refuse();
    auto d = parse_type(parts_[parts_.size() - 2]);
    auto a = parse_type(parts_.back());
    if (!d || !a) refuse();
    if (is_float(*d) || is_float(*a)) refuse("floating-point conversions are not implemented");
    arity(2);
    in_.op = has("sat") ? Op::kCvtSat : Op::kCvt;
    in_.type = *d;
    in_.type2 = *a;
    in_.dst[in_.ndst++] = dest(0);
    in_.src[in_.nsrc++] = value(1);
  }

  void cvta() {
    // cvta[.to].space.size d, a
    in_.op = Op::kCvta;
    const bool to = has("to");
    auto space = parse_space(parts_[to ? 2 : 1]);
    if (!space || *space == Space::kConst) refuse();
    in_.space = *space;
    in_.mod = to ? 1 : 0;
    in_.type = last_type();
    arity(2);
    in_.dst[in_.ndst++] = dest(0);
    in_.src[in_.nsrc++] = value(1);
  }

  void load_store(bool load) {
    in_.op = load ? Op::kLd : Op::kSt;
    in_.space = Space::kGeneric;
    for (size_t i = 1; i < parts_.size(); ++i) {
      if (auto sp = parse_space(parts_[i])) in_.space = *sp;
      if (parts_[i] == "L2::cache_hint") refuse("cache-policy operands are not implemented");
    }
    in_.type = last_type();
    in_.mod = uint8_t(vector_width());
    in_.strong = has("volatile") || has("relaxed") || has("acquire") || has("release") || has("mmio");
    if (ops_.size() != 2) refuse("wrong operand count");
    // A call's argument (.param in a body) lives beside the thread's locals.
    const Operand& where = ops_[load ? 1 : 0];
    if (in_.space == Space::kParam && where.kind == Operand::Kind::kAddress && !where.name.empty() &&
        where.name[0] != '%') {
      if (const Symbol* sym = b_.symbol(where.name); sym != nullptr && sym->space == Space::kLocal) {
        in_.space = Space::kLocal;
      }
    }
    if (load) {
      dests(0);
      if (in_.ndst != in_.mod) refuse("vector width and destinations differ");
      address(1, 0);
    } else {
      address(0, 0);
      in_.nsrc = 1;
      values(1, in_.mod);
      // src[0] is the address; values follow in src[1..]
    }
  }

  void atom(bool returns) {
    in_.op = returns ? Op::kAtom : Op::kRed;
    in_.space = Space::kGeneric;
    std::optional<AtomOp> aop;
    for (size_t i = 1; i < parts_.size(); ++i) {
      if (auto sp = parse_space(parts_[i])) in_.space = *sp;
      if (auto o = parse_atom_op(parts_[i])) aop = o;
    }
    if (!aop) refuse("atomic operation expected");
    in_.mod = uint8_t(*aop);
    in_.type = last_type();
    if (is_float(in_.type)) refuse("floating-point atomics are not implemented");
    const size_t first = returns ? 1 : 0;
    const size_t sources = *aop == AtomOp::kCas ? 2 : 1;
    arity(first + 1 + sources);
    if (returns) in_.dst[in_.ndst++] = dest(0);
    address(first, 0);
    in_.nsrc = 1;
    for (size_t i = 0; i < sources; ++i) in_.src[in_.nsrc++] = value(first + 1 + i);
  }

  void ldmatrix() {
    // ldmatrix.sync.aligned.m8n8.x{1,2,4}[.trans].shared{::cta}.b16 d, [a]
    if (!has("sync") || !has("aligned") || !has("m8n8") || !has("b16")) refuse();
    int num = has("x1") ? 1 : has("x2") ? 2 : has("x4") ? 4 : 0;
    if (num == 0) refuse();
    in_.op = Op::kLdmatrix;
    in_.mod = uint8_t(num | (has("trans") ? 8 : 0));
    arity(2);
    dests(0);
    if (in_.ndst != num) refuse("one destination per matrix expected");
    address(1, 0);
  }

  void cp_async() {
    if (parts_.size() >= 4 && parts_[2] == "bulk" && parts_[3] == "commit_group") {
      in_.op = Op::kBulkCommit;
      return;
    }
    if (parts_.size() >= 4 && parts_[2] == "bulk" && parts_[3] == "wait_group") {
      // cp.async.bulk.wait_group{.read} N
      arity(1);
      if (ops_[0].kind != Operand::Kind::kImmediate) refuse("wait_group needs an immediate");
      in_.op = Op::kBulkWait;
      in_.offset = int64_t(ops_[0].value);
      return;
    }
    if (parts_.size() >= 6 && parts_[2] == "bulk" && parts_[5] == "global") return tma_store();
    if (parts_.size() >= 3 && parts_[2] == "bulk") return tma_load();
    if (parts_.size() >= 3 && parts_[2] == "commit_group") {
      in_.op = Op::kCpAsyncCommit;
      return;
    }
    if (parts_.size() >= 3 && parts_[2] == "wait_group") {
      arity(1);
      if (ops_[0].kind != Operand::Kind::kImmediate) refuse("wait_group needs an immediate");
      in_.op = Op::kCpAsyncWait;
      in_.offset = int64_t(ops_[0].value);
      return;
    }
    if (parts_.size() >= 3 && parts_[2] == "wait_all") {
      in_.op = Op::kCpAsyncWaitAll;
      return;
    }
    // cp.async.{ca,cg}.shared{::cta}.global[.L2::{64B,128B,256B}] [d], [s], cp-size[, src-size]
    if (parts_.size() < 5 || (parts_[2] != "ca" && parts_[2] != "cg") || !has("global")) refuse();
    for (size_t i = 5; i < parts_.size(); ++i) {
      if (parts_[i].rfind("L2::", 0) != 0 || parts_[i] == "L2::cache_hint") refuse();
    }
    if (ops_.size() != 3 && ops_.size() != 4) refuse("wrong operand count");
    in_.op = Op::kCpAsync;
    address(0, 0);
    const int64_t dst_offset = in_.offset;
    address(1, 1);
    in_.target = uint32_t(in_.offset);  // source offset (addresses here are register + small offset)
    in_.offset = dst_offset;
    if (ops_[2].kind != Operand::Kind::kImmediate) refuse("cp-size must be an immediate");
    in_.mod = uint8_t(ops_[2].value);
    if (in_.mod != 4 && in_.mod != 8 && in_.mod != 16) refuse("cp-size must be 4, 8 or 16");
    if (parts_[2] == "cg" && in_.mod != 16) refuse("cp.async.cg copies 16 bytes");
    // The fourth operand is src-size, or, a predicate, ignore-src (true:
    // nothing is read and the destination is zero-filled); in_.type says which.
    in_.type = Type::kU32;
    in_.src[2] = ops_.size() == 4 ? value(3) : b_.constant(in_.mod);
    if (ops_.size() == 4 && ops_[3].kind == Operand::Kind::kRegister && b_.is_predicate(in_.src[2])) {
      in_.type = Type::kPred;
    }
    in_.nsrc = 3;
  }

  void mma() {
    // mma.sync.aligned.m16n8k32.row.col{.satfinite}.s32.atype.btype.s32 d, a, b, c, with
    // .satfinite also accepted after the types, where CUTLASS's inline assembly puts it.
    std::vector<std::string> parts = parts_;
    const auto sat = std::find(parts.begin() + 1, parts.end(), "satfinite");
    const bool saturate = sat != parts.end();
    if (saturate) {
      if (sat != parts.begin() + 6 && sat != parts.end() - 1) refuse(".satfinite out of place");
      parts.erase(sat);
    }
    const bool int8_form = parts.size() == 10 && parts[1] == "sync" && parts[2] == "aligned" &&
                           parts[3] == "m16n8k32" && parts[4] == "row" && parts[5] == "col" &&
                           parts[6] == "s32" && (parts[7] == "s8" || parts[7] == "u8") &&
                           (parts[8] == "s8" || parts[8] == "u8") && parts[9] == "s32";
    if (!int8_form) refuse();
    arity(4);
    in_.op = Op::kMma;
    // signedness of A, B; whether the sums clamp to the s32 range instead of wrapping
    in_.mod = uint8_t((parts[7] == "s8" ? 1 : 0) | (parts[8] == "s8" ? 2 : 0) | (saturate ? 4 : 0));
    dests(0);
    if (in_.ndst != 4) refuse("four accumulators expected");
    values(1, 4);
    values(2, 2);
    values(3, 4);
  }

  void barrier() {
    // bar.sync a{, b} / barrier.sync{.aligned} a{, b} / bar.arrive a, b
    const bool arrive = has("arrive");
    if (!arrive && !has("sync")) refuse();
    if (parts_[0] == "barrier" && !has("aligned")) refuse("non-aligned barriers are not implemented");
    if (ops_.empty() || ops_.size() > 2) refuse("wrong operand count");
    if (arrive && ops_.size() != 2) refuse("bar.arrive needs a thread count");
    in_.op = arrive ? Op::kBarArrive : Op::kBarSync;
    in_.src[in_.nsrc++] = value(0);
    in_.src[in_.nsrc++] = ops_.size() == 2 ? value(1) : b_.constant(0);  // 0: every thread of the CTA
  }

  // The mode of op.sync.mode.type (shfl, vote), from `modes`, into in_.mod.
  template <class Mode, size_t N>
  void sync_mode(const std::pair<const char*, Mode> (&modes)[N]) {
    if (!has("sync") || parts_.size() != 4) refuse();
    const std::optional<Mode> mode = lookup(modes, parts_[2]);
    if (!mode) refuse();
    in_.mod = uint8_t(*mode);
  }

  void shfl() {
    // shfl.sync.mode.b32 d[|p], a, b, c, membermask
    static const std::pair<const char*, ShflMode> kModes[] = {
        {"up", ShflMode::kUp}, {"down", ShflMode::kDown}, {"bfly", ShflMode::kBfly}, {"idx", ShflMode::kIdx}};
    sync_mode(kModes);
    arity(5);
    in_.op = Op::kShfl;
    in_.dst[in_.ndst++] = dest(0);
    if (!ops_[0].pair.empty()) in_.dst[in_.ndst++] = b_.reg(s_, ops_[0].pair);
    for (int i = 1; i <= 4; ++i) in_.src[in_.nsrc++] = value(i);
  }

  void vote() {
    // vote.sync.{all,any,uni}.pred d, {!}a, membermask / vote.sync.ballot.b32 d, {!}a, membermask
    static const std::pair<const char*, VoteMode> kModes[] = {
        {"all", VoteMode::kAll}, {"any", VoteMode::kAny}, {"uni", VoteMode::kUni}, {"ballot", VoteMode::kBallot}};
    sync_mode(kModes);
    arity(3);
    in_.op = Op::kVote;
    in_.dst[in_.ndst++] = dest(0);
    in_.src[in_.nsrc++] = b_.reg(s_, ops_[1].name);
    in_.target = ops_[1].negated ? 1 : 0;
    in_.src[in_.nsrc++] = value(2);
  }

  KernelBuilder& b_;
  const Statement& s_;
  std::string opcode_;
  std::vector<std::string> parts_;
  std::vector<Operand> ops_;
  Instr in_;
};

}  // namespace

void decode_instruction(KernelBuilder& b, const Statement& s) { Decoder(b, s).run(); }

}  // namespace quorl::sim
