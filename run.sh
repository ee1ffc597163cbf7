#!/usr/bin/env bash
# Installs what is missing, builds, and runs the engine on a sample photo.
#   ./run.sh [PHOTO]
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
zr_install_deps

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"

photo="${1:-tests/data/rocket.jpg}"
mkdir -p out
build/bin/zrdemo "$photo" "out/$(basename "${photo%.*}")-roundtrip.png"
