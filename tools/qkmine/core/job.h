// What a `qkmine mine` run mines (the command line's job or a pool's), how
// long and how loudly it runs, and the record of one attempt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorl_ref/attempt.hpp"
#include "quorl_ref/blake3.hpp"
#include "quorl_verify.h"

namespace qkmine {

struct Job {
  uint64_t id = 0;          // 0: the command line's; a source that switches jobs numbers them
  int mode = QV_MODE_FULL;  // enum QvMode
  quorl::ref::Dims dims{};
  quorl::ref::Cv key{}, target{};
  uint64_t seed_a = 0, seed_b = 0, prepare_seed = 0, first_nonce = 0;
  uint64_t max_nonces = 0;  // B-only: nonces one preparation may run (0: no limit)
};

// The run's limits and output, whichever jobs it mines.
struct RunOptions {
  int64_t attempts = -1;  // < 0: no limit
  double seconds = 0;     // <= 0: no limit
  int64_t shares = -1;    // stop once this many shares are recorded; < 0: no limit
  double device_lines_s = 30;  // a line per device in the log this often; <= 0: never
  bool all = false;       // a record for every attempt, not only shares
  bool json = false;      // the summary as one JSON object on stdout
  std::optional<unsigned> temp_limit_c;  // pause a device at this temperature (TemperatureLimit)
};

// 2^(256 - bits) - 1 as eight little-endian words.
quorl::ref::Cv target_for_difficulty(int bits);

// The default difficulty: about one share in 2^extra attempts, from the
// number of hash-grid cells an attempt hashes (m/2 x n/64).
int default_difficulty(const quorl::ref::Dims& d, int extra);

// The record of attempt `attempt` of a run that started at the job's seeds
// (full mode: both seeds + attempt; B-only: nonce first_nonce + attempt after
// preparing with `prepare_seed`); roots, seeds and the cell come later.
QvRecord record_base(const Job& job, uint64_t prepare_seed, int64_t attempt);

void put(const quorl::ref::Cv& cv, uint32_t out[8]);

}  // namespace qkmine
