// The simulator's environment switches, read here and nowhere else in sim/.
// Each is documented in sim/runtime/README.md ("Switches"); the readers of a
// value (the runtime, the memory, the launch) give it its meaning.
#pragma once

namespace quorl::sim {

enum class Switch {
  kDevice,            // QK_SIM_DEVICE
  kDevices,           // QK_SIM_DEVICES
  kSeed,              // QK_SIM_SEED
  kMemoryMib,         // QK_SIM_MEMORY_MIB
  kInstructionLimit,  // QK_SIM_INSTRUCTION_LIMIT
  kPtxManifest,       // QK_SIM_PTX_MANIFEST
  kTrace,             // QK_SIM_TRACE
  kCounters,          // QK_SIM_COUNTERS
  kThreads,           // QK_SIM_THREADS
  kTrapDevice,        // QK_SIM_TRAP_DEVICE (tests only)
  kTrapAfter,         // QK_SIM_TRAP_AFTER (tests only)
};

// The variable's name, for messages.
const char* switch_name(Switch s);
// Its value, or nullptr when it is unset or empty.
const char* switch_value(Switch s);

}  // namespace quorl::sim
