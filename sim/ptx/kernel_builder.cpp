#include "sim/ptx/kernel_builder.h"

#include "sim/ptx/unwritten_reads.h"

namespace quorl::sim {
namespace {

struct SpecialName {
  const char* name;
  Special which;
};
constexpr SpecialName kSpecials[] = {
    {"%tid.x", Special::kTidX},         {"%tid.y", Special::kTidY},
    {"%tid.z", Special::kTidZ},         {"%ntid.x", Special::kNtidX},
    {"%ntid.y", Special::kNtidY},       {"%ntid.z", Special::kNtidZ},
    {"%ctaid.x", Special::kCtaidX},     {"%ctaid.y", Special::kCtaidY},
    {"%ctaid.z", Special::kCtaidZ},     {"%nctaid.x", Special::kNctaidX},
    {"%nctaid.y", Special::kNctaidY},   {"%nctaid.z", Special::kNctaidZ},
    {"%laneid", Special::kLaneid},      {"%warpid", Special::kWarpid},
    {"%nwarpid", Special::kNwarpid},    {"%smid", Special::kSmid},
    {"%nsmid", Special::kNsmid},        {"%lanemask_lt", Special::kLanemaskLt},
    {"%lanemask_le", Special::kLanemaskLe}, {"%lanemask_eq", Special::kLanemaskEq},
    {"%lanemask_ge", Special::kLanemaskGe}, {"%lanemask_gt", Special::kLanemaskGt},
    {"%cluster_ctarank", Special::kClusterCtarank}, {"%cluster_nctarank", Special::kClusterNctarank},
    {"%dynamic_smem_size", Special::kDynamicSmemSize},
    {"%cluster_ctaid.x", Special::kClusterCtaidX}, {"%cluster_ctaid.y", Special::kClusterCtaidY},
    {"%cluster_ctaid.z", Special::kClusterCtaidZ}, {"%cluster_nctaid.x", Special::kClusterNctaidX},
    {"%cluster_nctaid.y", Special::kClusterNctaidY}, {"%cluster_nctaid.z", Special::kClusterNctaidZ},
    {"%clusterid.x", Special::kClusteridX},       {"%clusterid.y", Special::kClusteridY},
    {"%clusterid.z", Special::kClusteridZ},       {"%nclusterid.x", Special::kNclusteridX},
    {"%nclusterid.y", Special::kNclusteridY},     {"%nclusterid.z", Special::kNclusteridZ},
};

}  // namespace

void KernelBuilder::fail(const Statement& s, const std::string& why) const {
  throw PtxError("kernel " + kernel_.name + ", line " + std::to_string(s.line) + ": " + why);
}

uint32_t KernelBuilder::new_slot(const std::string& name) {
  kernel_.slot_names.push_back(name);
  return kernel_.slot_count++;
}

void KernelBuilder::declare_register(const std::string& name, bool predicate) {
  const uint32_t slot = new_slot(name);
  scopes_.back().registers[name] = slot;
  if (predicate) {
    predicates_.resize(slot + 1);
    predicates_[slot] = true;
  }
}

uint32_t KernelBuilder::reg(const Statement& s, const std::string& name) {
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    auto found = it->registers.find(name);
    if (found != it->registers.end()) return found->second;
  }
  for (const SpecialName& sp : kSpecials) {
    if (name == sp.name) {
      const uint32_t slot = new_slot(name);
      scopes_.front().registers[name] = slot;
      kernel_.specials.push_back({slot, sp.which});
      return slot;
    }
  }
  fail(s, "unknown register " + name);
}

uint32_t KernelBuilder::constant(uint64_t value) {
  auto found = constants_.find(value);
  if (found != constants_.end()) return found->second;
  const uint32_t slot = new_slot("imm");
  constants_[value] = slot;
  kernel_.constants.push_back({slot, value});
  return slot;
}

const Symbol* KernelBuilder::symbol(const std::string& name) const {
  auto local = local_symbols_.find(name);
  if (local != local_symbols_.end()) return &local->second;
  auto global = module_symbols_.find(name);
  return global != module_symbols_.end() ? &global->second : nullptr;
}

uint32_t KernelBuilder::value(const Statement& s, const Operand& op) {
  switch (op.kind) {
    case Operand::Kind::kRegister:
      if (op.negated) fail(s, "negated operand where a value is expected");
      return reg(s, op.name);
    case Operand::Kind::kImmediate:
      return constant(op.value);
    case Operand::Kind::kSymbol: {
      const Symbol* sym = symbol(op.name);
      if (sym == nullptr) fail(s, "unknown symbol " + op.name);
      return constant(sym->address + op.value);
    }
    default:
      fail(s, "register or immediate expected");
  }
}

void KernelBuilder::close_scope(const Statement& s) {
  Scope inner = std::move(scopes_.back());
  scopes_.pop_back();
  for (Fixup& f : inner.fixups) {
    auto found = inner.labels.find(f.label);
    if (found != inner.labels.end()) {
      kernel_.code[f.instr].target = found->second;
    } else if (!scopes_.empty()) {
      scopes_.back().fixups.push_back(std::move(f));
    } else {
      fail(s, "unknown label " + f.label);
    }
  }
}

void KernelBuilder::finish(const Statement& end) {
  while (scopes_.size() > 1) close_scope(end);
  close_scope(end);
  // Falling off the end exits, as ret does.
  Instr exit;
  exit.op = Op::kExit;
  exit.line = end.line;
  kernel_.code.push_back(exit);
  kernel_.unwritten_reads = unwritten_reads(kernel_);
}

}  // namespace quorl::sim
