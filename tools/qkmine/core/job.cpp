#include "tools/qkmine/core/job.h"

#include <algorithm>

namespace qkmine {
namespace {

using quorl::ref::Cv;

int log2_floor(int64_t x) {
  int bits = 0;
  while (x > 1) x >>= 1, ++bits;
  return bits;
}

}  // namespace

Cv target_for_difficulty(int bits) {
  Cv t{};
  for (int w = 0; w < 8; ++w) {
    const int low = 32 * w, ones = 256 - bits;  // bits below `ones` are set
    if (ones >= low + 32) t[w] = ~0u;
    else if (ones > low) t[w] = (1u << (ones - low)) - 1;
  }
  return t;
}

int default_difficulty(const quorl::ref::Dims& d, int extra) {
  return std::min(256, log2_floor(int64_t(d.m / 2) * (d.n / 64)) + extra);
}

void put(const Cv& cv, uint32_t out[8]) { std::copy(cv.begin(), cv.end(), out); }

QvRecord record_base(const Job& job, uint64_t prepare_seed, int64_t attempt) {
  QvRecord r{};
  r.mode = job.mode;
  r.m = job.dims.m, r.n = job.dims.n, r.k = job.dims.k;
  put(job.key, r.key);
  put(job.target, r.target);
  if (job.mode == QV_MODE_FULL) {
    r.seed_a = job.seed_a + uint64_t(attempt);
    r.seed_b = job.seed_b + uint64_t(attempt);
  } else {
    r.prepare_seed = prepare_seed;
    r.first_nonce = job.first_nonce;
    r.nonce = job.first_nonce + uint64_t(attempt);
  }
  r.found = -1;
  return r;
}

}  // namespace qkmine
