#!/usr/bin/env bash
# Installs what is missing, builds, and runs the engine on a sample photo the way the desktop
# program calls it: noise estimate, then noise reduction at the estimated levels.
#   ./run.sh [PHOTO]      the result is written to out/
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
zr_install_deps

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"

photo="${1:-tests/data/rocket.jpg}"
mkdir -p out
name="$(basename "${photo%.*}")"
build/bin/engine_bench --input "$photo" --output "out/${name}-denoised.png" --repeat 1
echo "wrote out/${name}-denoised.png"
