// What a device hands its run for the host's check: a record, and what the
// host still has to establish about it before the record stands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorl_verify.h"

namespace qkmine {

// What the host still has to establish about an outcome.
enum class Check {
  kNone,       // nothing: found on the host, or a non-hit whose roots came from the device
  kClaims,     // a hit with the device's roots and seeds: all of them and the cell are checked
  kHostRoots,  // a hit inside a B-only batch, whose roots only the host can give: the one
               // rebuild that checks the cell supplies them too
};

struct Outcome {
  QvRecord record;
  size_t device;  // place in the run's device list
  Check check;
  uint64_t job_id = 0;  // Job::id of the job it was mined on
};

}  // namespace qkmine
