#!/usr/bin/env bash
# Builds the Python package into a fresh venv over Debian's python3 (numpy,
# OpenCV, pytest from Debian) with `pip install .` and runs its tests against
# the build's tools (vimora-enhance; the studio tests' tuning reader and
# sealing tool). Usage: tools/python_tests.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
VENV="$BUILD/python-venv"
rm -rf "$VENV"
/usr/bin/python3 -m venv --system-site-packages "$VENV"
start=$SECONDS
# The package's own CMake build, kept beside the test build.
"$VENV/bin/pip" install --quiet . --config-settings=build-dir="$BUILD/python-package"
echo "python package: built and installed in $((SECONDS - start)) s"
start=$SECONDS
set +e
# No variables of ours: the package must find its files by itself.
env -i PATH=/usr/bin:/bin HOME="${HOME:-/tmp}" VIMORA_ENHANCE="$BUILD/tools/enhance/vimora-enhance" VIMORA_BUILD_DIR="$BUILD" \
  "$VENV/bin/python" -m pytest -q -p no:cacheprovider python/tests
rc=$?
set -e
echo "python package: tests ran in $((SECONDS - start)) s"
# pytest's 5: no test collected, which must not pass for a run.
if [ "$rc" -eq 5 ]; then
  echo "python package: no tests were collected" >&2
  exit 1
fi
exit "$rc"
