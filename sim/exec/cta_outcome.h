// What one CTA of a launch did: its fault, its counts and what it recorded
// for a dependent launch. The launch merges these in its CTA order
// (cta_sequence.h), so the result is the same whichever thread ran a CTA.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/exec/counters.h"
#include "sim/exec/launch.h"
#include "sim/exec/overlap_log.h"
#include "sim/exec/sector_map.h"

namespace quorl::sim {

struct CtaOutcome {
  LaunchOutcome::Fault fault = LaunchOutcome::Fault::kOk;
  std::string report;
  uint64_t warp_instructions = 0;
  uint64_t lane_instructions = 0;
  Counters counters;
  OverlapLog overlap;  // when the launch records it
  // The 32-byte sectors it read and wrote, by index of the launch's blocks.
  std::vector<std::pair<size_t, SectorMap>> read_sectors, written_sectors;
};

}  // namespace quorl::sim
