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
  libjpeg62-turbo-dev libpng-dev libexiv2-dev
  python3 python3-numpy python3-onnx python3-jsonschema python3-pip python3-venv
  libdlib-dev libdlib-data nlohmann-json3-dev libcli11-dev libexiv2-dev
  ffmpeg chromium
  libavfilter-dev libavutil-dev
  clang-format-14
  # the Python package, its batches and the tuning page, and their tests
  python3-pytest python3-opencv python3-distributed
  python3-starlette python3-uvicorn python3-pil python3-selenium chromium-driver
  # the training program and its tests (tools/train, CTest's TrainProgram)
  python3-torch python3-skimage
)
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them as root:  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${#missing[@]} missing Debian package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# PyPI, for vimora-enhance --auto's person segmentation: the mediapipe 0.10.14
# wheel (the last one carrying the selfie-segmentation .tflite, Apache-2.0),
# and a venv over Debian's python3 with the flatbuffer reader `tflite` for the
# build's one-time conversion to ONNX. Kept in .cache/ of the checkout.
CACHE="$(cd "$(dirname "$0")/.." && pwd)/.cache"
WHEEL_DIR="$CACHE/pypi"
VENV="$CACHE/venv"
if ! ls "$WHEEL_DIR"/mediapipe-0.10.14-*.whl >/dev/null 2>&1; then
  echo "Fetching the mediapipe 0.10.14 wheel (person segmentation model) into $WHEEL_DIR"
  /usr/bin/python3 -m pip download -q --no-deps -d "$WHEEL_DIR" mediapipe==0.10.14
fi
if ! "$VENV/bin/python" -c "import tflite, onnx, numpy" >/dev/null 2>&1; then
  echo "Setting up $VENV (tflite 2.18.0 over Debian's python3)"
  rm -rf "$VENV"
  /usr/bin/python3 -m venv --system-site-packages "$VENV"
  "$VENV/bin/pip" install -q tflite==2.18.0
fi
