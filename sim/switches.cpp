#include "sim/switches.h"

#include <cstdlib>

namespace quorl::sim {

const char* switch_name(Switch s) {
  switch (s) {
    case Switch::kDevice: return "QK_SIM_DEVICE";
    case Switch::kDevices: return "QK_SIM_DEVICES";
    case Switch::kSeed: return "QK_SIM_SEED";
    case Switch::kMemoryMib: return "QK_SIM_MEMORY_MIB";
    case Switch::kInstructionLimit: return "QK_SIM_INSTRUCTION_LIMIT";
    case Switch::kPtxManifest: return "QK_SIM_PTX_MANIFEST";
    case Switch::kTrace: return "QK_SIM_TRACE";
    case Switch::kCounters: return "QK_SIM_COUNTERS";
    case Switch::kThreads: return "QK_SIM_THREADS";
    case Switch::kTrapDevice: return "QK_SIM_TRAP_DEVICE";
    case Switch::kTrapAfter: return "QK_SIM_TRAP_AFTER";
  }
  return "";
}

const char* switch_value(Switch s) {
  const char* v = std::getenv(switch_name(s));
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace quorl::sim
