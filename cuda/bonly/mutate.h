// Per-phase bodies of the B-chunk mutation kernel: one block of 128 threads
// rewrites the last 64 bytes of one chunk of B from a nonce; then the block
// loads, all at once, what the path to the root needs (the new block, the
// chunk's prefix, one sibling per level, the key and the root of A) into
// shared memory, and thread 0 rehashes the chunk, walks the path to the root
// of B's full tree and, when asked, derives both noise seeds from the new
// root; last it resets the result slot and stores the seeds.
#pragma once

#include <cstdint>

#include "cuda/blake3/modes.h"
#include "cuda/gen/ab_gen.h"
#include "cuda/gen/noise.h"

namespace quorl::bonly {

constexpr uint32_t kMutateThreads = 128;
constexpr int kGroupsPerBlock = 8;  // 8 threads x 8 bytes = the 64-byte block

struct MutateArgs {
  int8_t* data;             // B
  int64_t bytes;            // n * k
  uint64_t nonce;
  const uint32_t* key;      // job key
  const uint32_t* prefix;   // chunk prefix chaining values
  uint32_t* tree;           // full tree: level 0 at node 0, each level after the one below
  uint32_t* root_out;       // b_hash
  int64_t chunks;           // n * k / 1024, a power of two
  int32_t* result;          // found; may be null
  int32_t* save;            // where the old result goes; may be null
  const uint32_t* a_root;   // with both seed outputs: derive the seeds
  uint32_t* seed_b_out;
  uint32_t* seed_a_out;
};

// What the gather phase hands thread 0. The siblings are the nodes next to
// the path, which the update never writes, so they can be read before it.
constexpr int kMaxLevels = 64;
struct MutateShared {
  uint32_t sibling[kMaxLevels][8];  // level j: the other child of the path's node
  uint32_t prefix[8];
  uint32_t block[16];               // the rewritten block as B now holds it
  uint32_t key[8];
  uint32_t a_root[8];
};

QK_HD uint64_t chosen_chunk(uint64_t nonce, int64_t chunks) { return nonce % uint64_t(chunks); }

// Byte offset of the rewritten block: block 15 of the chosen chunk.
QK_HD uint64_t rewritten_offset(uint64_t chunk) {
  return uint64_t(blake3::kChunkBytes) * chunk + (blake3::kChunkBytes - blake3::kBlockLen);
}

// Before the barrier: threads 0..7 write one 8-byte group of the new block
// each.
QK_HD void mutate_write_phase(uint32_t tid, const MutateArgs& a) {
  if (tid >= kGroupsPerBlock) return;
  const uint64_t c = chosen_chunk(a.nonce, a.chunks);
  const uint64_t p = rewritten_offset(c) + 8 * tid;
  if (p + 7 >= uint64_t(a.bytes)) return;
  // The nonce is the generator's seed and 8c + t the group index (not the
  // group's position in B).
  store_u64(a.data + p, gen::ab_gen8_packed(a.nonce, 8 * c + tid));
}

// The new root's noise seeds, when the arguments ask for them.
struct MutateSeeds {
  bool derived = false;
  uint32_t seed_b[8] = {};
  uint32_t seed_a[8] = {};
};

QK_HD int tree_levels(int64_t chunks) {
  int levels = 0;
  for (uint64_t count = uint64_t(chunks); count >= 2; count /= 2) ++levels;
  return levels;
}

// After the barrier, every thread: one load each, issued together instead of
// one after another on thread 0. Thread j < levels loads the sibling at
// level j; four more load the block, the prefix, the key and the root of A.
// Tree nodes are read with ordinary loads because thread 0 rewrites others.
QK_HD void mutate_gather_phase(uint32_t tid, const MutateArgs& a, MutateShared& sh) {
  const uint64_t c = chosen_chunk(a.nonce, a.chunks);
  const int levels = tree_levels(a.chunks);
  if (int(tid) < levels) {
    uint64_t start = 0;
    for (int j = 0; j < int(tid); ++j) start += uint64_t(a.chunks) >> j;
    blake3::copy_cv(a.tree + 8 * (start + ((c >> tid) ^ 1)), sh.sibling[tid]);
    return;
  }
  const uint32_t extra = tid - kMaxLevels;
  if (extra == 0) blake3::load_block(a.data + rewritten_offset(c), sh.block);
  if (extra == 1) blake3::copy_cv(a.prefix + 8 * c, sh.prefix);
  if (extra == 2) noise::load_cv_ro(a.key, sh.key);
  if (extra == 3 && a.a_root != nullptr) noise::load_cv_ro(a.a_root, sh.a_root);
}

// After the next barrier, thread 0 alone: chunk, path to the root, and the
// seeds (returned; the publish phase stores them), from what was gathered.
QK_HD MutateSeeds mutate_update_phase(uint32_t tid, const MutateArgs& a, const MutateShared& sh) {
  MutateSeeds seeds;
  if (tid != 0) return seeds;
  const uint64_t c = chosen_chunk(a.nonce, a.chunks);
  uint32_t node[8];
  blake3::compress(sh.prefix, sh.block, c, blake3::kBlockLen,
                   blake3::chunk_flags(blake3::kBlocksPerChunk - 1), node);
  blake3::copy_cv(node, a.tree + 8 * c);

  // The walk keeps the node, the key and each parent block in registers:
  // choosing a side by pointer would send the node through local memory.
  uint32_t key[8];
  blake3::copy_cv(sh.key, key);
  const int levels = tree_levels(a.chunks);
  uint64_t i = c, start = 0, count = uint64_t(a.chunks);
  for (int j = 0; j < levels; ++j) {
    const bool right = (i & 1) != 0;
    uint32_t block[16];
    QK_UNROLL
    for (int w = 0; w < 8; ++w) {
      const uint32_t sibling = sh.sibling[j][w];
      block[w] = right ? sibling : node[w];
      block[w + 8] = right ? node[w] : sibling;
    }
    blake3::compress(key, block, 0, blake3::kBlockLen,
                     j == levels - 1 ? blake3::kFlagsRootParent : blake3::kFlagsParent, node);
    i /= 2;
    start += count;
    count /= 2;
    blake3::copy_cv(node, a.tree + 8 * (start + i));
  }
  blake3::copy_cv(node, a.root_out);

  if (a.a_root == nullptr || a.seed_b_out == nullptr || a.seed_a_out == nullptr) return seeds;
  noise::seed_pair(sh.key, sh.a_root, node, seeds.seed_b, seeds.seed_a);
  seeds.derived = true;
  return seeds;
}

// Thread 0, last: parks the previous result and resets it, and stores the
// seeds. A search still running may read the result slot and its key (the
// seed of A), and nothing else this kernel writes: a mutation launched to
// overlap that search's tail waits for it just before this phase.
QK_HD void mutate_publish_phase(uint32_t tid, const MutateArgs& a, const MutateSeeds& seeds) {
  if (tid != 0) return;
  if (a.result != nullptr) {
    if (a.save != nullptr) *a.save = *a.result;
    *a.result = -1;
  }
  if (!seeds.derived) return;
  blake3::copy_cv(seeds.seed_b, a.seed_b_out);
  blake3::copy_cv(seeds.seed_a, a.seed_a_out);
}

}  // namespace quorl::bonly
