#!/usr/bin/env bash
# Installs BUILD into WORK/prefix and builds and runs the consumer project
# against it, through find_package and through pkg-config.
set -euo pipefail
BUILD=$1 SRC=$2 WORK=$3
rm -rf "$WORK"
mkdir -p "$WORK"
PREFIX="$WORK/prefix"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null

# Until the library enhances captures end to end there is nothing to consume.
set +e
verdict=$("$PREFIX/bin/vimora-enhance" "$SRC/samples/portrait.jpg" -q 2>&1)
set -e
if grep -q "not available in this build" <<<"$verdict"; then
  echo "skipped: $verdict"
  exit 77
fi

export OPENCL_LAYERS="$PREFIX/lib/vimora/host/libvimora_cl_layer.so"
for mode in find_package pkg-config; do
  echo "== consumer through $mode"
  # shellcheck disable=SC2086  # the build's own settings (a cross build's toolchain), word by word
  env PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig" cmake -S "$SRC/tests/install_consumer/project" -B "$WORK/build-$mode" \
    -DCONSUMER_MODE="$mode" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    ${VIMORA_CONSUMER_CMAKE_ARGS:-} >/dev/null
  cmake --build "$WORK/build-$mode" >/dev/null
  exe="$WORK/build-$mode/vimora_consumer"
  # Linked against the installed library, not the build tree's.
  # (the dynamic loader's own list, as ldd prints it; also for an emulated program)
  resolved=$(env "${VIMORA_CONSUMER_TRACE:-LD_TRACE_LOADED_OBJECTS=1}" "$exe" | awk '/libVimora.so/ {print $3}')
  case "$resolved" in
    "$PREFIX"/*) ;;
    *) echo "libVimora resolves to '$resolved', not into $PREFIX"; exit 1 ;;
  esac
  "$exe" "$PREFIX/share/vimora" "$SRC/samples/portrait.jpg" "$SRC/samples/portrait.mask.png" \
    "$SRC/samples/portrait.skin.png" "$SRC/samples/portrait.faces.json" "$WORK/enhanced-$mode.png"
done
cmp -s "$WORK/enhanced-find_package.png" "$WORK/enhanced-pkg-config.png" || {
  echo "the two consumers' outputs differ"
  exit 1
}
echo "both consumers enhanced the sample"
