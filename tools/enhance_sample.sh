#!/usr/bin/env bash
# The main job: enhance the bundled sample portrait with the default data
# bundle and say where the before/after image is. Installs missing packages
# when run as root (tools/install_deps.sh) and builds what it needs (the
# library, the tool and the data bundle; no tests) in build-sample/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${VIMORA_SAMPLE_BUILD:-build-sample}
OUT=${1:-$ROOT/out}

bash tools/install_deps.sh
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIMORA_BUILD_TESTS=OFF -DVIMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null

TOOL=$(realpath "$BUILD/tools/enhance/vimora-enhance")
mkdir -p "$OUT"
set +e
POCL_CACHE_DIR="${POCL_CACHE_DIR:-$ROOT/$BUILD/pocl-cache}" "$TOOL" samples/portrait.jpg \
  -o "$OUT/portrait.enhanced.jpg" --compare "$OUT/portrait.before_after.jpg" \
  --report "$OUT/portrait.report.json" --export-cube "$OUT/portrait.cubes"
rc=$?
set -e
if [ $rc -ne 0 ]; then
  echo "vimora-enhance ended with exit code $rc (report: $OUT/portrait.report.json)" >&2
  exit $rc
fi
echo "enhanced photo:    $OUT/portrait.enhanced.jpg"
echo "before/after image: $OUT/portrait.before_after.jpg"
echo "report:            $OUT/portrait.report.json"
echo ".cube tables:      $OUT/portrait.cubes/"
echo "the tool:          $TOOL"
echo "  (on PATH for this shell: export PATH=\"$(dirname "$TOOL"):\$PATH\"; or pip install . into a venv)"
