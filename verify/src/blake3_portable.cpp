// One chunk or parent at a time: the fallback for any x86-64 (or other) CPU,
// and the tail of the wide kernels.
#include <cstring>

#include "verify/src/blake3_kernels.h"
#include "verify/src/blake3_wide.h"

namespace quorl::verify::blake3 {

const uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

namespace {

// One lane: the wide kernels' compression on plain words.
struct Scalar {
  using V = uint32_t;
  static V add(V a, V b) { return a + b; }
  static V xor_(V a, V b) { return a ^ b; }
  static V set1(uint32_t x) { return x; }
  template <int n>
  static V rotr(V x) { return (x >> n) | (x << (32 - n)); }
};

inline uint32_t load_le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void chunks_portable(const uint32_t key[8], const uint8_t* data, size_t count,
                     uint64_t first_chunk, uint32_t* out) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t cv[8];
    std::memcpy(cv, key, sizeof cv);
    const uint8_t* chunk = data + i * kChunkLen;
    for (size_t b = 0; b < kChunkLen / kBlockLen; ++b) {
      uint32_t block[16];
      for (int w = 0; w < 16; ++w) block[w] = load_le(chunk + b * kBlockLen + 4 * w);
      const uint32_t flags = kKeyedHash | (b == 0 ? kChunkStart : 0) |
                             (b == kChunkLen / kBlockLen - 1 ? kChunkEnd : 0);
      compress(cv, block, first_chunk + i, flags, cv);
    }
    std::memcpy(out + 8 * i, cv, sizeof cv);
  }
}

void parents_portable(const uint32_t key[8], const uint32_t* in, size_t count,
                      uint32_t extra_flags, uint32_t* out) {
  for (size_t i = 0; i < count; ++i) {
    compress(key, in + 16 * i, 0, kParent | kKeyedHash | extra_flags, out + 8 * i);
  }
}

}  // namespace

void compress(const uint32_t cv[8], const uint32_t block[16], uint64_t counter, uint32_t flags,
              uint32_t out[8]) {
  uint32_t h[8];  // out may be cv
  std::memcpy(h, cv, sizeof h);
  Wide<Scalar>::compress(h, block, uint32_t(counter), uint32_t(counter >> 32), flags);
  std::memcpy(out, h, sizeof h);
}

const Kernels& portable_kernels() {
  static const Kernels k{"portable", 1, chunks_portable, parents_portable};
  return k;
}

std::vector<const Kernels*> supported_kernels() {
  std::vector<const Kernels*> sets;
  for (const Kernels* k : {avx512_kernels(), avx2_kernels()}) {
    if (k != nullptr) sets.push_back(k);
  }
  sets.push_back(&portable_kernels());
  return sets;
}

const Kernels& best_kernels() {
  static const Kernels& k = *supported_kernels().front();
  return k;
}

}  // namespace quorl::verify::blake3
