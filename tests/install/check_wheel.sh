#!/usr/bin/env bash
# Builds the quorl_verify wheel from python/ as `pip install ./python` does
# (scikit-build-core, its library built from the sources), installs it into a
# scratch folder and checks a share with it, away from the build tree.
# Usage: check_wheel.sh SOURCE_DIR SKBUILD_DIR VERSION
# (SKBUILD_DIR holds scikit-build-core, as scripts/setup.sh installs it.)
set -euo pipefail
source=$1 skbuild=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore

PYTHONPATH=$skbuild python3 -m pip wheel --quiet --no-build-isolation --no-deps -w "$work/dist" "$source/python"
wheel=$(ls "$work"/dist/quorl_verify-"$version"-*.whl)
python3 -m pip install --quiet --no-deps --target "$work/site" "$wheel"
# One real file: a wheel keeps no symlinks, so versioned names would be copies.
libraries=$(cd "$work/site/quorl_verify" && ls -d libquorl_verify* 2>/dev/null | paste -sd' ')
[[ $libraries == libquorl_verify.so && ! -L $work/site/quorl_verify/libquorl_verify.so ]] ||
  { echo "the wheel should hold the one file libquorl_verify.so, it holds: ${libraries:-none}" >&2; exit 1; }

cd "$work"
env -u QUORL_VERIFY_LIBRARY PYTHONPATH="$work/site" PYTHONDONTWRITEBYTECODE=1 python3 - "$version" <<'PY'
import sys
import quorl_verify as qv
assert qv.__version__ == sys.argv[1], (qv.__version__, sys.argv[1])
r = qv.check_share(qv.Job("full", 128, 256, 256, "00" * 32, "ff" * 32, 5), qv.Share.full(5 << 32, 1, 0))
assert r.accepted and len(r.hash) == 32 and len(r.message) == 64, r
# the library inside the package, not one of the build tree's
assert qv._native.library()._name.endswith("/site/quorl_verify/libquorl_verify.so"), qv._native.library()._name
print(qv.__version__, qv._native.library()._name)
PY
