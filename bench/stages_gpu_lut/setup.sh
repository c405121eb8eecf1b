#!/usr/bin/env bash
# Installs what the benchmark's peers need besides the build's packages:
# Debian's ffmpeg with its filter library (the lut3d filter runs in process
# through libavfilter). Reconfigure the build afterwards so it is found.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/install_deps.sh libavfilter-dev libavutil-dev
