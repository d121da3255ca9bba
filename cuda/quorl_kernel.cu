// The library source of one build. CMake compiles it once per build with
// QK_VARIANT set to the build's suffix and that build's GPU targets.
#include "cuda/api/build_calls.inc"
#include "cuda/blake3/compress_export.cuh"

// The exported calls, in the order of quorl_kernel.h; each includes what it
// launches.
#include "cuda/api/lifecycle_calls.cuh"
#include "cuda/api/launch_calls.cuh"
#include "cuda/api/job_calls.cuh"
#include "cuda/api/search_calls.cuh"
#include "cuda/api/full_calls.cuh"
#include "cuda/api/gen_calls.cuh"
#include "cuda/api/bonly_calls.cuh"
