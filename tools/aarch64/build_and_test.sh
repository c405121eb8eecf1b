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
#   --bench              run the CPU benchmarks once under qemu (a smoke test:
#                        emulated times say nothing about a phone)
#
# Every test must run, but for those listed in tools/aarch64/not_under_qemu.txt
# (each skips itself under qemu, for the reason given there).
#
# PoCL finds its kernel library and headers beside its own library in the
# sysroot, and its kernel compiler links the kernels with the aarch64 linker
# of Debian's cross binutils (through the cross compiler's installation), so
# nothing of the host is changed or shadowed.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=build-aarch64
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  BUILD=$1
  shift
fi
HOST_LIBRARY=""
EXPECTED=""
BENCH=0
while [ $# -gt 0 ]; do
  case $1 in
    --host-library) HOST_LIBRARY=$(realpath "$2"); shift 2 ;;
    --expect-tests) EXPECTED=$(realpath "$2"); shift 2 ;;
    --bench) BENCH=1; shift ;;
    *) echo "build_and_test: unknown option $1" >&2; exit 2 ;;
  esac
done
JOBS=$(nproc)

die() {
  echo "build_and_test: $*" >&2
  exit 1
}

[ -d "$BUILD/sysroot/usr/lib/aarch64-linux-gnu" ] || die "no sysroot in $BUILD: run tools/aarch64/prepare.sh $BUILD first"
command -v qemu-aarch64 >/dev/null || die "qemu-aarch64 is missing: run tools/aarch64/prepare.sh $BUILD first"

cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVIMORA_WERROR=ON -DVIMORA_HOST_LIBRARY="$HOST_LIBRARY"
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

ctest --test-dir "$BUILD" -j"$JOBS" --output-on-failure -LE 'bench|fuzz' 2>&1 | tee "$BUILD/ctest.log"
# Disabled or skipped tests pass CTest; here every test must have run, but
# for the few listed in tools/aarch64/not_under_qemu.txt with their reason.
sed -n '/The following tests did not run/,/^$/s/^[[:space:]]*[0-9]* - \([^ ]*\) .*$/\1/p' "$BUILD/ctest.log" |
  sort >"$BUILD/not-run.txt"
sed -e 's/#.*$//' -e 's/[[:space:]]*$//' -e '/^$/d' tools/aarch64/not_under_qemu.txt | sort >"$BUILD/not-run-allowed.txt"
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
echo "build_and_test: AArch64 build in $BUILD: $(wc -l <"$BUILD/tests.txt") tests under qemu, all passed;" \
  "not run as listed in tools/aarch64/not_under_qemu.txt: $(wc -l <"$BUILD/not-run.txt")"
