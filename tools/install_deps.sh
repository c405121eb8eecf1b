#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the tools need,
# plus any package names given as arguments. Quiet when everything is there.
# As root it installs what is missing; otherwise it names the command to run.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev libtinyxml2-dev
  ocl-icd-opencl-dev opencl-c-headers pocl-opencl-icd clinfo
  libopencv-dev libopencv-dnn-dev
  python3 python3-numpy python3-onnx python3-jsonschema
  libdlib-dev libdlib-data nlohmann-json3-dev libcli11-dev
  ffmpeg chromium
)
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root:  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${#missing[@]} missing Debian package(s): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
