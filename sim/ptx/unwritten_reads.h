// The register slots some path through a kernel may read before anything
// writes them. A CTA starts by zeroing just these (sim/exec/cta.cpp): every
// other slot is written before it is read on every path, so what the
// thread's previous CTA left there is never seen. Kernels with thousands of
// registers whose CTAs mostly exit at once (a persistent grid larger than
// its tiles) would otherwise spend their time clearing register files.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/ptx/module.h"

namespace quorl::sim {

// Sorted. Constant and special-register slots, which a warp's start fills,
// are never in it.
std::vector<uint32_t> unwritten_reads(const Kernel& kernel);

}  // namespace quorl::sim
