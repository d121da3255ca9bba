// The BLAKE3 compression function, shared by every kernel that hashes.
// Fully unrolled: the message schedule is resolved at compile time and the
// sixteen state words stay in registers.
#pragma once

#include <cstdint>

#include "cuda/common/host_device.h"

namespace quorl::blake3 {

enum Flag : uint32_t {
  kChunkStart = 1,
  kChunkEnd = 2,
  kParent = 4,
  kRoot = 8,
  kKeyedHash = 16,
};

constexpr uint32_t kBlockLen = 64;

// Calling-mode flag sets.
constexpr uint32_t kFlagsPlainBlock = kChunkStart | kChunkEnd | kRoot;               // 11
constexpr uint32_t kFlagsKeyedBlock = kFlagsPlainBlock | kKeyedHash;                 // 27
constexpr uint32_t kFlagsParent = kParent | kKeyedHash;                              // 20
constexpr uint32_t kFlagsRootParent = kFlagsParent | kRoot;                          // 28

// The BLAKE3 IV (the SHA-256 IV), the chaining value of unkeyed hashing.
QK_HD void load_iv(uint32_t iv[8]) {
  iv[0] = 0x6A09E667u;
  iv[1] = 0xBB67AE85u;
  iv[2] = 0x3C6EF372u;
  iv[3] = 0xA54FF53Au;
  iv[4] = 0x510E527Fu;
  iv[5] = 0x9B05688Cu;
  iv[6] = 0x1F83D9ABu;
  iv[7] = 0x5BE0CD19u;
}

QK_HD uint32_t rotr(uint32_t x, uint32_t n) {
#if defined(__CUDA_ARCH__)
  return __funnelshift_r(x, x, n);
#else
  return (x >> n) | (x << (32 - n));
#endif
}

// The words G number i of a half-round works on: i, 4 + (i + s) % 4,
// 8 + (i + 2s) % 4 and 12 + (i + 3s) % 4, with message words 2i and 2i + 1;
// s = 0 gives the columns, s = 1 the diagonals.
template <int s>
struct Quarter {
  QK_HD static constexpr int a(int i) { return i; }
  QK_HD static constexpr int b(int i) { return 4 + (i + s) % 4; }
  QK_HD static constexpr int c(int i) { return 8 + (i + 2 * s) % 4; }
  QK_HD static constexpr int d(int i) { return 12 + (i + 3 * s) % 4; }
};

// Four G functions on disjoint words of the state (a half-round), done one
// operation at a time across the four. The four operations of a step are
// independent, so a thread issues them back to back; G after G, every
// operation would wait for the one before it.
template <int s>
QK_HD void half_round(uint32_t v[16], const uint32_t m[8]) {
  using Q = Quarter<s>;
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::a(i)] += v[Q::b(i)];
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::a(i)] += m[2 * i];
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::d(i)] ^= v[Q::a(i)];
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::d(i)] = rotr(v[Q::d(i)], 16);
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::c(i)] += v[Q::d(i)];
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::b(i)] ^= v[Q::c(i)];
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::b(i)] = rotr(v[Q::b(i)], 12);
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::a(i)] += v[Q::b(i)];
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::a(i)] += m[2 * i + 1];
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::d(i)] ^= v[Q::a(i)];
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::d(i)] = rotr(v[Q::d(i)], 8);
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::c(i)] += v[Q::d(i)];
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::b(i)] ^= v[Q::c(i)];
  QK_UNROLL
  for (int i = 0; i < 4; ++i) v[Q::b(i)] = rotr(v[Q::b(i)], 7);
}

QK_HD void round(uint32_t v[16], const uint32_t m[16]) {
  half_round<0>(v, m);      // columns: m[0..7]
  half_round<1>(v, m + 8);  // diagonals: m[8..15]
}

// The message permutation applied between rounds. Once unrolled it is only a
// renaming of registers.
QK_HD void permute(uint32_t m[16]) {
  const uint32_t t[16] = {m[2], m[6], m[3],  m[10], m[7],  m[0],  m[4],  m[13],
                          m[1], m[11], m[12], m[5], m[9], m[14], m[15], m[8]};
  QK_UNROLL
  for (int i = 0; i < 16; ++i) m[i] = t[i];
}

// out = first eight words of the compression of `block` under chaining value
// `cv`. `out` may alias `cv`.
QK_HD void compress(const uint32_t cv[8], const uint32_t block[16], uint64_t counter,
                    uint32_t block_len, uint32_t flags, uint32_t out[8]) {
  uint32_t iv[8];
  load_iv(iv);
  uint32_t v[16] = {cv[0], cv[1], cv[2], cv[3], cv[4],  cv[5],  cv[6],  cv[7],
                    iv[0], iv[1], iv[2], iv[3], uint32_t(counter), uint32_t(counter >> 32),
                    block_len, flags};
  uint32_t m[16];
  QK_UNROLL
  for (int i = 0; i < 16; ++i) m[i] = block[i];
  QK_UNROLL
  for (int r = 0; r < 7; ++r) {
    round(v, m);
    if (r < 6) permute(m);
  }
  QK_UNROLL
  for (int i = 0; i < 8; ++i) out[i] = v[i] ^ v[i + 8];
}

}  // namespace quorl::blake3
