// A PTX module decoded once into the form the interpreter runs: per kernel,
// a flat instruction array whose operands are all register slots (registers,
// immediates and special registers alike), so a warp executes an
// instruction as tight loops over its lanes.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ptx/opcode.h"

namespace quorl::sim {

// State spaces an address can name.
enum class Space : uint8_t { kGeneric, kGlobal, kShared, kLocal, kParam, kConst };

// One decoded instruction. Operand slots index the warp's register file
// (slot * 32 + lane); which operands an opcode uses is fixed per opcode.
struct Instr {
  Op op = Op::kNop;
  Type type = Type::kB32;    // the instruction's (first) type
  Type type2 = Type::kB32;   // cvt's source type, setp's/selp's compared type, ...
  Space space = Space::kGeneric;
  uint8_t mod = 0;           // opcode-specific: compare, atomic op, prmt mode, vector width, ...
  uint8_t ndst = 0, nsrc = 0;
  int32_t guard = -1;        // predicate slot, -1 when unguarded
  bool guard_negated = false;
  // ld/st .volatile/.relaxed/.acquire/.release/.mmio, membar/fence beyond
  // the CTA: ordered with other CTAs (sim/exec/cta_sequence.h), as atomics are.
  bool strong = false;
  uint32_t target = 0;       // branch target (instruction index)
  int64_t offset = 0;        // address offset, or an immediate the opcode needs
  uint32_t dst[4] = {};
  uint32_t src[10] = {};     // mma: a0..a3, b0..b1, c0..c3
  uint32_t line = 0;         // line in the PTX text
  uint32_t list = 0;         // operand lists longer than dst/src (wgmma accumulators):
  uint16_t list_size = 0;    //   Kernel::operand_lists[list, list + list_size)
};

// How many of src[] `in` reads: ld and ldmatrix keep their address in
// src[0] without counting it in nsrc.
inline uint32_t source_count(const Instr& in) {
  if ((in.op == Op::kLd || in.op == Op::kLdmatrix) && in.nsrc == 0) return 1;
  return in.nsrc;
}

struct KernelParam {
  std::string name;
  uint32_t offset = 0, size = 0, align = 1;
};

// A slot that holds the same value in every lane (immediates, symbol
// addresses), filled when a warp starts.
struct ConstantSlot {
  uint32_t slot;
  uint64_t value;
};

enum class Special : uint8_t {
  kTidX, kTidY, kTidZ, kNtidX, kNtidY, kNtidZ, kCtaidX, kCtaidY, kCtaidZ,
  kNctaidX, kNctaidY, kNctaidZ, kLaneid, kWarpid, kNwarpid, kSmid, kNsmid,
  kLanemaskLt, kLanemaskLe, kLanemaskEq, kLanemaskGe, kLanemaskGt,
  kClusterCtarank, kClusterNctarank, kDynamicSmemSize,
  // clusters of one CTA: each CTA is its own cluster
  kClusterCtaidX, kClusterCtaidY, kClusterCtaidZ, kClusterNctaidX, kClusterNctaidY, kClusterNctaidZ,
  kClusteridX, kClusteridY, kClusteridZ, kNclusteridX, kNclusteridY, kNclusteridZ,
};
struct SpecialSlot {
  uint32_t slot;
  Special which;
};

struct Kernel {
  std::string name;
  std::vector<KernelParam> params;
  uint32_t param_bytes = 0;
  uint32_t static_shared_bytes = 0;   // .shared variables, dynamic shared starts after them
  uint32_t dynamic_shared_align = 16;
  uint32_t local_bytes = 0;           // per thread
  uint32_t maxntid[3] = {0, 0, 0};    // 0: not declared
  uint32_t slot_count = 0;            // register file size per lane
  std::vector<ConstantSlot> constants;
  std::vector<SpecialSlot> specials;
  std::vector<Instr> code;
  std::vector<uint32_t> operand_lists;
  std::vector<std::string> slot_names;  // for reports
  // The slots a lane may read before writing them (sim/ptx/unwritten_reads.h):
  // each CTA zeroes these.
  std::vector<uint32_t> unwritten_reads;
  // Why the kernel cannot run ("line N: text: reason"), empty when it can:
  // its first instruction the simulator does not implement.
  std::string unsupported;
};

struct GlobalVariable {
  std::string name;
  Space space = Space::kGlobal;  // kGlobal or kConst
  uint32_t size = 0, align = 1;
  std::vector<uint8_t> init;     // initial bytes (zeros when not initialised)
  uint64_t address = 0;          // set by the loader before any kernel is decoded
};

class Module {
 public:
  // Parses PTX text; throws PtxError (file:line: text) on anything it cannot decode.
  // `place_global` gives each module-scope .global/.const variable its device address.
  using PlaceGlobal = uint64_t (*)(const GlobalVariable&, void* user);
  static std::unique_ptr<Module> parse(std::string_view text, std::string source_name,
                                       PlaceGlobal place_global = nullptr, void* user = nullptr);

  const Kernel* find_kernel(std::string_view name) const;
  const std::string& source_name() const { return source_name_; }
  const std::string& target() const { return target_; }  // e.g. "sm_80", "sm_90a"
  const std::vector<Kernel>& kernels() const { return kernels_; }
  const std::vector<GlobalVariable>& globals() const { return globals_; }
  // Line `n` (from 1) of the PTX text, for reports.
  std::string line_text(uint32_t n) const;

 private:
  friend class Parser;
  std::string source_name_, target_, text_;
  std::vector<Kernel> kernels_;
  std::vector<GlobalVariable> globals_;
};

struct PtxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quorl::sim
