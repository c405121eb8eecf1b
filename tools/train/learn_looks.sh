#!/usr/bin/env bash
# Makes the three looks of make_looks.py from the training photos (and the
# held-out portraits), trains each with three regions and with one on the
# 100 training pairs, and evaluates both bundles through the library on the
# 11 held-out portraits, which no training saw. Writes WORK/LOOK-{3,1}
# bundles, WORK/eval/LOOK/{eval.md,eval.json,grid.jpg} and WORK/TARGETS.md.
#
#   tools/train/learn_looks.sh                 # work files under build/looks
#   VIMORA_LOOKS_WORK=DIR VIMORA_LOOKS_RUNS=N VIMORA_LOOKS_LOOKS="skin global" tools/train/learn_looks.sh
#   VIMORA_LOOKS_RETRAIN=0 tools/train/learn_looks.sh   # keeps bundles already written, evaluates again
#
# Runs N (default 4) trainings or evaluations at once, one thread each.
# Needs the build (vimora-automask, the data folder, the Python package in
# build/python-venv: tools/python_tests.sh build) and collect_photos.py's
# photos (tools/train/train.sh collects them into build/train/photos).
set -euo pipefail
cd "$(dirname "$0")/../.."
PY=/usr/bin/python3
VPY=build/python-venv/bin/python
WORK=${VIMORA_LOOKS_WORK:-build/looks}
PHOTOS=${VIMORA_TRAIN_PHOTOS:-build/train/photos}
RUNS=${VIMORA_LOOKS_RUNS:-4}
LOOKS=${VIMORA_LOOKS_LOOKS:-global skin contrast}
export OMP_WAIT_POLICY=PASSIVE ATEN_CPU_CAPABILITY=${ATEN_CPU_CAPABILITY:-avx2} ONEDNN_MAX_CPU_ISA=${ONEDNN_MAX_CPU_ISA:-AVX2}
# the library's OpenCL device (PoCL) on one core per evaluation
export POCL_CPU_MAX_CU_NUM=${POCL_CPU_MAX_CU_NUM:-1} POCL_MAX_PTHREAD_COUNT=${POCL_MAX_PTHREAD_COUNT:-1}
export POCL_CACHE_DIR=${POCL_CACHE_DIR:-$PWD/build/pocl-cache}
[[ -d $PHOTOS/train && -d $PHOTOS/heldout ]] || { echo "learn_looks.sh: no photos in $PHOTOS (run collect_photos.py)" >&2; exit 1; }
[[ -x $VPY ]] || { echo "learn_looks.sh: no $VPY (run tools/python_tests.sh build)" >&2; exit 1; }
mkdir -p "$WORK/logs"
# the looks not made yet, in one pass over the photos (their masks found once)
missing=()
for look in $LOOKS; do
  [[ -d $WORK/$look/heldout ]] || missing+=("$look")
done
if (( ${#missing[@]} )); then
  "$PY" tools/train/make_looks.py --photos "$PHOTOS/train" --photos "$PHOTOS/heldout" --out "$WORK" \
    --looks "$(IFS=,; echo "${missing[*]}")" > "$WORK/logs/make-looks.log"
fi

throttle() { while (( $(jobs -rp | wc -l) >= RUNS )); do wait -n; done; }
# every training pair trains (--holdout 0): the held-out portraits are the test
for look in $LOOKS; do
  for regions in 3 1; do
    if [[ ${VIMORA_LOOKS_RETRAIN:-1} == 0 && -f $WORK/bundles/$look-$regions/train_report.json ]]; then continue; fi
    throttle
    "$PY" tools/train/train.py --pairs "$WORK/$look/train" --scene day --regions $regions --holdout 0 --threads 1 \
      --out "$WORK/bundles/$look-$regions" --force > "$WORK/logs/$look-$regions.log" 2>&1 &
  done
done
wait
for look in $LOOKS; do
  throttle
  "$VPY" tools/train/evaluate.py --pairs "$WORK/$look/heldout" --all --data "$WORK/bundles/$look-3" \
    --data-one "$WORK/bundles/$look-1" --out "$WORK/eval/$look" --grid lenna,grace_hopper,astronaut \
    > "$WORK/logs/eval-$look.log" 2>&1 &
done
wait
"$PY" tools/train/looks_report.py --work "$WORK" $LOOKS > "$WORK/TARGETS.md"
cat "$WORK/TARGETS.md"
