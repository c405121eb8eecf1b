#!/usr/bin/env bash
# Cross-builds the project for AArch64 (Release, warnings as errors) and runs
# the whole test suite under qemu-aarch64, the GPU suites on the arm64 PoCL:
#
#   tools/aarch64/build_and_test.sh [BUILD_DIR] [options]   (after tools/aarch64/prepare.sh BUILD_DIR)
#
#   --host-library LIB   also check that the cross build exports exactly what
#                        LIB (libVimora.so of an x86-64 build) exports
#   --expect-tests FILE  the test names the suite must hold, one a line
#                        (an x86-64 build's list without its AVX2-only
#                        duplicate): any test missing or added fails
#   --host-log FILE      CTest's output of that x86-64 build: tests it did not
#                        run (skipped there too) may also not run here
#   --skip-tests REGEX   leave out the tests whose names match (CTest -E), to
#                        keep the run within a time budget; they must still
#                        be registered
#   --bench              run the CPU benchmarks once under qemu (a smoke test:
#                        emulated times say nothing about a phone)
#
# Every test must run, but for those listed in tools/aarch64/not_under_qemu.txt
# (each skips itself under qemu, for the reason given there) and those the
# host build's run (--host-log) did not run either.
#
# The script runs itself in a private user and mount namespace in which
# binfmt_misc hands aarch64 programs to qemu-aarch64, so that programs that
# start other aarch64 programs themselves (the enhancer's batch mode spawns
# itself) run as on the phone; the host's binfmt_misc is left as it is (this
# needs Linux 6.7 or later). Programs the build and CTest start go through
# the emulator explicitly (CMAKE_CROSSCOMPILING_EMULATOR). PoCL finds its
# kernel library and headers beside its own library in the sysroot, and its
# kernel compiler links the kernels with the aarch64 linker of Debian's cross
# binutils, which it finds through the cross compiler's installation.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${VIMORA_AARCH64_NAMESPACE:-}" ]; then
  command -v unshare >/dev/null || { echo "build_and_test: unshare (util-linux) is missing" >&2; exit 1; }
  VIMORA_AARCH64_NAMESPACE=1 exec unshare --user --map-root-user --mount -- bash "$0" "$@"
fi
BUILD=build-aarch64
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  BUILD=$1
  shift
fi
HOST_LIBRARY=""
EXPECTED=""
HOST_LOG=""
SKIP=""
BENCH=0
while [ $# -gt 0 ]; do
  case $1 in
    --host-library) HOST_LIBRARY=$(realpath "$2"); shift 2 ;;
    --expect-tests) EXPECTED=$(realpath "$2"); shift 2 ;;
    --host-log) HOST_LOG=$(realpath "$2"); shift 2 ;;
    --skip-tests) SKIP=$2; shift 2 ;;
    --bench) BENCH=1; shift ;;
    *) echo "build_and_test: unknown option $1" >&2; exit 2 ;;
  esac
done
JOBS=$(nproc)

die() {
  echo "build_and_test: $*" >&2
  exit 1
}

command -v qemu-aarch64 >/dev/null || die "qemu-aarch64 is missing: run tools/aarch64/prepare.sh $BUILD first"
[ -d "$BUILD/sysroot/usr/lib/aarch64-linux-gnu" ] || die "no sysroot in $BUILD: run tools/aarch64/prepare.sh $BUILD first"

cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVIMORA_WERROR=ON -DVIMORA_HOST_LIBRARY="$HOST_LIBRARY"
# aarch64 programs started by other programs go to the build's emulator
# command (qemu with the sysroot's library path), in this namespace only.
RUNNER=$(realpath "$BUILD/run-on-target.sh")
if ! { mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc &&
       printf '%s' ':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$RUNNER"':F' \
         >/proc/sys/fs/binfmt_misc/register; } 2>/dev/null; then
  die "cannot register qemu-aarch64 with binfmt_misc in a user namespace (Linux 6.7 or later needed)"
fi
cmake --build "$BUILD" -j"$JOBS" 2>&1 | tee "$BUILD/build.log"
# The kernel tool falls back to the source program when the emulated OpenCL
# cannot make a binary; here that is a failure of the set-up.
if grep -q 'NO DEVICE BINARY' "$BUILD/build.log"; then
  die "the kernel binary was not built by the arm64 PoCL under qemu (see above)"
fi
file -L "$BUILD/lib/libVimora.so" | grep -q 'ARM aarch64' || die "$BUILD/lib/libVimora.so is not an AArch64 library"

ctest --test-dir "$BUILD" -N -LE 'bench|fuzz' | sed -n 's/^ *Test *#[0-9]*: //p' | sort >"$BUILD/tests.txt"
[ -s "$BUILD/tests.txt" ] || die "the cross build holds no tests"
if [ -n "$EXPECTED" ]; then
  # The export comparison exists only here.
  if ! grep -vx ExportsMatchHostBuild "$BUILD/tests.txt" | diff -u "$EXPECTED" - >"$BUILD/tests.diff"; then
    cat "$BUILD/tests.diff" >&2
    die "the cross build's tests differ from the expected list ('-' missing here, '+' only here)"
  fi
fi
[ -n "$HOST_LIBRARY" ] && ! grep -qx ExportsMatchHostBuild "$BUILD/tests.txt" && die "the export comparison is not registered"

skip=()
if [ -n "$SKIP" ]; then
  skip=(-E "$SKIP")
  echo "build_and_test: left out: $(grep -cE "$SKIP" "$BUILD/tests.txt") tests matching $SKIP"
fi
ctest --test-dir "$BUILD" -j"$JOBS" --output-on-failure -LE 'bench|fuzz' "${skip[@]}" 2>&1 | tee "$BUILD/ctest.log"
# Disabled or skipped tests pass CTest; here every test must have run, but
# for the few listed in tools/aarch64/not_under_qemu.txt with their reason
# and those that did not run on the host either.
not_run() {
  sed -n '/The following tests did not run/,/^$/s/^[[:space:]]*[0-9]* - \([^ ]*\) .*$/\1/p' "$1"
}
not_run "$BUILD/ctest.log" | sort >"$BUILD/not-run.txt"
{
  sed -e 's/#.*$//' -e 's/[[:space:]]*$//' -e '/^$/d' tools/aarch64/not_under_qemu.txt
  [ -z "$HOST_LOG" ] || not_run "$HOST_LOG"
} | sort -u >"$BUILD/not-run-allowed.txt"
unexpected=$(comm -23 "$BUILD/not-run.txt" "$BUILD/not-run-allowed.txt")
if [ -n "$unexpected" ]; then
  die "tests that did not run under qemu: $unexpected"
fi

if [ "$BENCH" = 1 ]; then
  ran=0
  for b in "$BUILD"/bench/*/bench_*; do
    [ -x "$b" ] && [ -f "$b" ] || continue
    case $(basename "$b") in *gpu*) continue ;; esac
    echo "== $(basename "$b") under qemu (smoke test, emulated times)"
    "$BUILD/run-on-target.sh" "$b" --benchmark_min_time=0.01 || die "$(basename "$b") failed under qemu"
    ran=$((ran + 1))
  done
  [ "$ran" -gt 0 ] || die "no CPU benchmark found in $BUILD/bench"
fi
echo "build_and_test: AArch64 build in $BUILD: $(wc -l <"$BUILD/tests.txt") tests registered${SKIP:+ (those matching $SKIP left out)}," \
  "no failure under qemu;" \
  "$(wc -l <"$BUILD/not-run.txt") not run (skipped on the host too, or listed in tools/aarch64/not_under_qemu.txt)"
