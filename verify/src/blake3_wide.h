// The wide kernels, written once for any vector width: lane j of every
// register belongs to chunk (or parent) j, so word w of all the lanes' states
// lives in one register and the rounds are plain vector adds, xors and
// rotations. An instruction-set file includes this inside its target region
// (verify/src/target_region.h) and instantiates Wide with its lane type L;
// the portable set's compression is Wide over one plain word (only the first
// line below).
//   V, kLanes, add, xor_, set1, rotr<n>: the register and lane-wise arithmetic
//   load(p)                    kLanes words from p, aligned to sizeof(V)
//   load_words(rows, off, m)   m[w] = word w of the block at rows[j] + off, lane j
//   store_cvs(h, out)          lane j of h (word w in h[w]) to out[8 j + w]
//   narrower()                 the set that hashes what is left over
// L lives in an unnamed namespace, so each file's instantiation is its own
// and carries that file's target.
#pragma once

#include "verify/src/blake3_kernels.h"

namespace quorl::verify::blake3 {

template <class L>
struct Wide {
  using V = typename L::V;

  static void g(V* s, int a, int b, int c, int d, V x, V y) {
    s[a] = L::add(L::add(s[a], s[b]), x);
    s[d] = L::template rotr<16>(L::xor_(s[d], s[a]));
    s[c] = L::add(s[c], s[d]);
    s[b] = L::template rotr<12>(L::xor_(s[b], s[c]));
    s[a] = L::add(L::add(s[a], s[b]), y);
    s[d] = L::template rotr<8>(L::xor_(s[d], s[a]));
    s[c] = L::add(s[c], s[d]);
    s[b] = L::template rotr<7>(L::xor_(s[b], s[c]));
  }

  static void compress(V h[8], const V m[16], V counter_lo, V counter_hi, uint32_t flags) {
    V s[16] = {h[0],           h[1],           h[2],           h[3],
               h[4],           h[5],           h[6],           h[7],
               L::set1(kIv[0]), L::set1(kIv[1]), L::set1(kIv[2]), L::set1(kIv[3]),
               counter_lo,     counter_hi,     L::set1(uint32_t(kBlockLen)), L::set1(flags)};
    for (const uint8_t* w : kSchedule) {
      g(s, 0, 4, 8, 12, m[w[0]], m[w[1]]);
      g(s, 1, 5, 9, 13, m[w[2]], m[w[3]]);
      g(s, 2, 6, 10, 14, m[w[4]], m[w[5]]);
      g(s, 3, 7, 11, 15, m[w[6]], m[w[7]]);
      g(s, 0, 5, 10, 15, m[w[8]], m[w[9]]);
      g(s, 1, 6, 11, 12, m[w[10]], m[w[11]]);
      g(s, 2, 7, 8, 13, m[w[12]], m[w[13]]);
      g(s, 3, 4, 9, 14, m[w[14]], m[w[15]]);
    }
    for (int i = 0; i < 8; ++i) h[i] = L::xor_(s[i], s[i + 8]);
  }

  // Counters first + j for lanes j, split into low and high words.
  static void counters(uint64_t first, V* lo, V* hi) {
    alignas(sizeof(V)) uint32_t l[L::kLanes], h[L::kLanes];
    for (size_t j = 0; j < L::kLanes; ++j) {
      l[j] = uint32_t(first + j);
      h[j] = uint32_t((first + j) >> 32);
    }
    *lo = L::load(l);
    *hi = L::load(h);
  }

  static void chunks(const uint32_t key[8], const uint8_t* data, size_t count, uint64_t first_chunk,
                     uint32_t* out) {
    size_t i = 0;
    for (; i + L::kLanes <= count; i += L::kLanes) {
      const uint8_t* rows[L::kLanes];
      for (size_t j = 0; j < L::kLanes; ++j) rows[j] = data + (i + j) * kChunkLen;
      V counter_lo, counter_hi;
      counters(first_chunk + i, &counter_lo, &counter_hi);
      V h[8];
      for (int w = 0; w < 8; ++w) h[w] = L::set1(key[w]);
      constexpr size_t kBlocks = kChunkLen / kBlockLen;
      for (size_t b = 0; b < kBlocks; ++b) {
        V m[16];
        L::load_words(rows, b * kBlockLen, m);
        const uint32_t flags =
            kKeyedHash | (b == 0 ? kChunkStart : 0) | (b == kBlocks - 1 ? kChunkEnd : 0);
        compress(h, m, counter_lo, counter_hi, flags);
      }
      L::store_cvs(h, out + 8 * i);
    }
    L::narrower().chunks(key, data + i * kChunkLen, count - i, first_chunk + i, out + 8 * i);
  }

  static void parents(const uint32_t key[8], const uint32_t* in, size_t count,
                      uint32_t extra_flags, uint32_t* out) {
    size_t i = 0;
    const V zero = L::set1(0);
    for (; i + L::kLanes <= count; i += L::kLanes) {
      const uint8_t* rows[L::kLanes];
      for (size_t j = 0; j < L::kLanes; ++j) rows[j] = reinterpret_cast<const uint8_t*>(in + 16 * (i + j));
      V m[16], h[8];
      L::load_words(rows, 0, m);
      for (int w = 0; w < 8; ++w) h[w] = L::set1(key[w]);
      compress(h, m, zero, zero, kParent | kKeyedHash | extra_flags);
      L::store_cvs(h, out + 8 * i);
    }
    L::narrower().parents(key, in + 16 * i, count - i, extra_flags, out + 8 * i);
  }
};

}  // namespace quorl::verify::blake3
