#!/usr/bin/env bash
# Prepares a Debian 12 x86-64 machine for the AArch64 cross build:
#
#   tools/aarch64/prepare.sh [BUILD_DIR]      (as root; BUILD_DIR defaults to build-aarch64)
#
#  1. Debian's cross compiler and qemu-user (no binfmt registration: the host
#     is left as it is, the build runs aarch64 programs through qemu itself).
#  2. The arm64 libraries that the library and its tests link and that
#     install side by side with their amd64 packages (multiarch).
#  3. OpenCV and PoCL for arm64, which cannot be installed next to their
#     amd64 packages: apt resolves their dependencies for arm64 alone (an
#     empty package state, arm64 the only architecture), downloads the
#     packages from the signed archive and the script unpacks them into
#     BUILD_DIR/sysroot.
#
# A package that cannot be had (offline, an archive without arm64) stops the
# script with a message naming it.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath -m "${1:-build-aarch64}")

# Host tools and multiarch arm64 libraries.
HOST_PACKAGES=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user util-linux)
MULTIARCH_PACKAGES=(
  libtinyxml2-dev:arm64 libsodium-dev:arm64 ocl-icd-opencl-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64
  libexiv2-dev:arm64 libjpeg62-turbo-dev:arm64 libpng-dev:arm64
)
# Unpacked into the sysroot with their dependencies: the OpenCV modules the
# build links (a module missing here fails the cross build at link time) and
# the PoCL runtime with its compiler, dlib with BLAS and LAPACK for the
# enhancer (libjpeg, libpng and Exiv2 are multiarch packages above, so that
# their headers come from /usr/include as the compiler's own do, and no copy
# of the C library's headers in the sysroot comes before them). libopencv-dev is taken without its
# dependencies (every other OpenCV module, with VTK, Qt, GDAL behind them),
# for its CMake package files; those check that every module's library file
# is there, so the other modules' runtime packages come alone too.
SYSROOT_PACKAGES=(
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-dnn-dev
  pocl-opencl-icd
  libdlib-dev libblas-dev liblapack-dev
)
SYSROOT_ALONE=(libopencv-dev)

die() {
  echo "prepare: $*" >&2
  exit 1
}

# Names the package behind an apt failure, from apt's own messages.
explain_apt_failure() {
  local log=$1 what
  local -a names
  mapfile -t names < <(sed -n -e "s/^E: Unable to locate package \(.*\)$/\1/p" \
                -e "s/^E: Package '\([^']*\)' has no installation candidate$/\1/p" \
                -e "s/^E: Failed to fetch .*\/\([^/_]*\)_[^/]*\.deb.*$/\1/p" "$log" |
                sed -e 's/%2b/+/g' -e 's/%3a/:/g' | sort -u)
  if [ ${#names[@]} -gt 0 ]; then
    what="${names[*]:0:8}"
    [ ${#names[@]} -le 8 ] || what="$what and $((${#names[@]} - 8)) more"
    die "cannot get package(s) $what (offline, or the archive has no arm64 packages?); apt said:
$(grep '^E:' "$log" | head -3)"
  fi
  die "apt failed:
$(tail -5 "$log")"
}

# Every named package must have a candidate before anything is installed.
require_candidates() {
  local p
  for p in "$@"; do
    if ! apt-cache show --no-all-versions "$p" >/dev/null 2>&1; then
      die "package $p cannot be had from the configured archives (offline, or no arm64 packages there?)"
    fi
  done
}

[ "$(id -u)" = 0 ] || die "run as root: it installs packages with apt-get"
[ "$(dpkg --print-architecture)" = amd64 ] || die "expects an amd64 Debian host, not $(dpkg --print-architecture)"

export DEBIAN_FRONTEND=noninteractive
APT_LOG=$(mktemp)
trap 'rm -f "$APT_LOG"' EXIT

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
fi
# Warnings of unreachable archives are not fatal here: a package that then
# has no candidate is named below.
apt-get update -qq >"$APT_LOG" 2>&1 || true
grep -E '^(W|E): ' "$APT_LOG" | grep -v 'does not support architecture' >&2 || true

require_candidates "${HOST_PACKAGES[@]}" "${MULTIARCH_PACKAGES[@]}"
if ! apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
     "${HOST_PACKAGES[@]}" "${MULTIARCH_PACKAGES[@]}" >"$APT_LOG" 2>&1; then
  explain_apt_failure "$APT_LOG"
fi

# The sysroot: apt with an empty package state and arm64 as its only
# architecture, its cache under the build tree, the host's package lists.
APT_DIR="$BUILD/aarch64-apt"
SYSROOT="$BUILD/sysroot"
mkdir -p "$APT_DIR/cache/archives/partial" "$APT_DIR/alone"
: >"$APT_DIR/status"
APT_ARM64=(-o APT::Architecture=arm64 -o APT::Architectures=arm64
           -o Dir::State::status="$APT_DIR/status" -o Dir::Cache="$APT_DIR/cache"
           -o APT::Install-Recommends=false -qq)
for p in "${SYSROOT_PACKAGES[@]}" "${SYSROOT_ALONE[@]}"; do
  if ! apt-cache "${APT_ARM64[@]}" show --no-all-versions "$p" >/dev/null 2>&1; then
    die "package $p:arm64 cannot be had from the configured archives (offline, or no arm64 packages there?)"
  fi
done
# The resolved list, as "name version arch" lines.
if ! apt-get "${APT_ARM64[@]}" install -s -y "${SYSROOT_PACKAGES[@]}" >"$APT_LOG" 2>&1; then
  explain_apt_failure "$APT_LOG"
fi
sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*\[\([a-z0-9]*\)\]).*$/\1 \2 \3/p' "$APT_LOG" >"$APT_DIR/resolved.txt"
grep -q ' arm64$' "$APT_DIR/resolved.txt" || die "apt resolved no arm64 packages for ${SYSROOT_PACKAGES[*]}"
if ! apt-get "${APT_ARM64[@]}" install --download-only -y "${SYSROOT_PACKAGES[@]}" >"$APT_LOG" 2>&1; then
  explain_apt_failure "$APT_LOG"
fi
# The runtime package of each module that libopencv-dev names.
opencv_dev_deps=$(apt-cache "${APT_ARM64[@]}" depends libopencv-dev | sed -n 's/^ *Depends: \(libopencv-[a-z0-9]*-dev\)$/\1/p')
[ -n "$opencv_dev_deps" ] || die "apt lists no OpenCV module packages for libopencv-dev:arm64"
# shellcheck disable=SC2086
opencv_runtime=$(apt-cache "${APT_ARM64[@]}" depends $opencv_dev_deps | sed -n 's/^ *Depends: \(libopencv-[a-z0-9]*[0-9]\)$/\1/p' | sort -u)
read -r -a opencv_runtime_list <<<"$(echo $opencv_runtime)"
rm -f "$APT_DIR"/alone/*.deb
# shellcheck disable=SC2086
if ! (cd "$APT_DIR/alone" && apt-get "${APT_ARM64[@]}" download "${SYSROOT_ALONE[@]}" $opencv_runtime) >"$APT_LOG" 2>&1; then
  explain_apt_failure "$APT_LOG"
fi

# Unpacked afresh whenever the resolved package set changes.
debs=()
while read -r name version arch; do
  debs+=("$APT_DIR/cache/archives/${name}_${version//:/%3a}_${arch}.deb")
done <"$APT_DIR/resolved.txt"
debs+=("$APT_DIR"/alone/*.deb)
stamp=$(for d in "${debs[@]}"; do basename "$d"; done | sort | sha256sum | cut -d' ' -f1)
if [ "$(cat "$SYSROOT/.packages" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$SYSROOT"
  mkdir -p "$SYSROOT"
  for d in "${debs[@]}"; do
    [ -f "$d" ] || die "package file $(basename "$d") was not downloaded"
    dpkg-deb -x "$d" "$SYSROOT"
  done
  # Absolute links point into the sysroot, not at the host's files.
  find "$SYSROOT" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    ln -sfn "$SYSROOT$(readlink "$link")" "$link"
  done
  # What update-alternatives would have linked for BLAS and LAPACK.
  for alt in blas lapack; do
    for f in "$SYSROOT/usr/lib/aarch64-linux-gnu/$alt"/lib*.so*; do
      [ -e "$f" ] || continue
      [ -e "$SYSROOT/usr/lib/aarch64-linux-gnu/$(basename "$f")" ] ||
        ln -s "$alt/$(basename "$f")" "$SYSROOT/usr/lib/aarch64-linux-gnu/$(basename "$f")"
    done
  done
  echo "$stamp" >"$SYSROOT/.packages"
fi
for f in usr/lib/aarch64-linux-gnu/libpocl.so.2 usr/share/pocl etc/OpenCL/vendors/pocl.icd \
         usr/lib/aarch64-linux-gnu/cmake/opencv4/OpenCVConfig.cmake; do
  [ -e "$SYSROOT/$f" ] || die "the sysroot lacks $f after unpacking"
done
echo "prepare: cross compiler, qemu-user and arm64 libraries ready; sysroot $SYSROOT ($(wc -l <"$APT_DIR/resolved.txt") packages resolved for arm64, ${#opencv_runtime_list[@]} OpenCV runtime packages and ${SYSROOT_ALONE[*]} alone)"
