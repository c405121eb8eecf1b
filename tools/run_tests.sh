#!/usr/bin/env bash
# Configures and builds the project in the given build directory (default
# "build") with warnings as errors, then runs every test suite with CTest.
# Installs missing Debian packages first when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
BUILD=${1:-build}
JOBS=$(nproc)
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIMORA_WERROR=ON
cmake --build "$BUILD" -j"$JOBS"
ctest --test-dir "$BUILD" -j"$JOBS" --output-on-failure -LE 'bench|fuzz'
# The Python package, built in a fresh venv, and its tests.
bash tools/python_tests.sh "$BUILD"
