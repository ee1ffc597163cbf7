#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   ./test.sh            release build in build/, full suite
#   ZR_SANITIZE=1 ./test.sh   address and undefined-behaviour sanitizers, in build-asan/
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
zr_install_deps

scripts/check-format.sh

jobs=$(nproc)
if [ "${ZR_SANITIZE:-0}" = "1" ]; then
    build=build-asan
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_SANITIZE=ON -DZR_BUILD_BENCH=OFF
else
    build=build
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$jobs"
