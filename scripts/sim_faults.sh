#!/usr/bin/env bash
# Shows that the simulated tier catches real faults in the kernels. Each
# patch of sim/faults/ breaks the kernel sources one way; for each in turn
# this applies it to a scratch copy of the committed tree, builds the one
# build the patch names in the simulated library, runs the device tests the
# patch names on its simulated device and expects them to FAIL. It prints one
# line per fault with the first report of the simulator or the test, and
# exits 1 if any fault went unnoticed.
#
# A patch's header: `Tests:` a gtest filter, `Env:` extra environment,
# `Device:` model:build (a100:fallback unless given). The scratch tree and
# one build folder per build are kept between patches and runs, so each
# patch recompiles only what it and the patch before it touched.
#
# Each build folder compiles the patch's build alone, and the device tier
# passes whole on such a library (tests needing a build it leaves out skip,
# saying so), so `--tier` may run the part's whole tier in place of each
# patch's `Tests:` line: a fault is then caught by whichever test sees it.
#
#   scripts/sim_faults.sh                 every fault (a build each: minutes)
#   scripts/sim_faults.sh --device h100   the faults run on a simulated H100
#   scripts/sim_faults.sh --tier sim/faults/fold_xor_wrong_word.patch
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scratch=${QK_FAULTS_DIR:-$root/build-faults}
device_filter=
whole_tier=
while [[ ${1:-} == --* ]]; do
  case $1 in
    --device) device_filter=$2; shift 2 ;;
    --tier) whole_tier=1; shift ;;
    *) echo "usage: $0 [--device MODEL] [--tier] [PATCH...]" >&2; exit 2 ;;
  esac
done
patches=("$@")
((${#patches[@]})) || patches=(sim/faults/*.patch)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$scratch} CCACHE_NOHASHDIR=1

# The scratch tree follows the committed tree; checking out moves only the
# files that differ, so the build folders stay warm.
src=$scratch/src
mkdir -p "$scratch"
if [[ ! -d $src/.git ]]; then
  rm -rf "$src"
  git init -q "$src"
fi
git -C "$src" fetch -q "$root" HEAD
ln -sfn "$root/.deps" "$src/.deps"

missed=0
for patch in "${patches[@]}"; do
  name=$(basename "$patch" .patch)
  tests=$(sed -n 's/^Tests: //p' "$patch")
  [[ -z $whole_tier ]] || tests='*'
  env_line=$(sed -n 's/^Env: *//p' "$patch")
  device=$(sed -n 's/^Device: *//p' "$patch")
  device=${device:-a100:fallback}
  model=${device%%:*}
  build=${device#*:}
  [[ -z $device_filter || $device_filter == "$model" ]] || continue
  git -C "$src" checkout -q -f --detach FETCH_HEAD
  (cd "$src" && git apply "$root/$patch")
  log=$scratch/$name.log
  out=$src/build-sim-$build
  if ! { cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DQK_SIMULATED=ON -DQK_BUILDS="$build" &&
         cmake --build "$out" -j"${QK_BUILD_JOBS:-2}" --target quorl_device_tests \
           "quorl_build_${build}_sim_ptx" quorl_device_test_kernels_sim_ptx; } >"$log" 2>&1; then
    echo "BUILD FAILED $name (see $log)"
    missed=1
    continue
  fi
  set +e
  env $env_line QK_SIM_DEVICE="$model" QK_DEVICE_TEST_BUILDS="$build" QK_DEVICE_TEST_SMALL=1 \
    "$out/tests/quorl_device_tests" --gtest_filter="$tests" >>"$log" 2>&1
  status=$?
  set -e
  # The simulator's report, else the test's first failure with the values
  # it compared; long mangled names and register lists shortened (the log
  # holds everything).
  report=$({ grep -m1 'quorl-sim: ' "$log" || grep -m1 -A6 'Failure$' "$log" | paste -sd' ' -; } |
           sed -E 's/(_Z[A-Za-z0-9_]{40})[A-Za-z0-9_]*/\1.../g; s/\{[^}]{40}[^}]*\}/{...}/g; s/ +/ /g' |
           cut -c1-400 || true)
  if ((status == 0)); then
    echo "MISSED $name: $tests passed"
    missed=1
  else
    echo "caught $name: $report"
  fi
done
git -C "$src" checkout -q -f --detach FETCH_HEAD
exit $missed
