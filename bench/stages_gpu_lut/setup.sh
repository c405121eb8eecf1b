#!/usr/bin/env bash
# Installs what the benchmark's peers need: Debian's ffmpeg (its lut3d
# filter, through libavfilter) besides the packages of the build.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends ffmpeg libavfilter-dev libavutil-dev pkg-config >/dev/null
