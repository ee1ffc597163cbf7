#!/usr/bin/env bash
# Installs the Debian packages the engine, the desktop program, the tests and the benchmarks
# need; does nothing when they are all present. Sourced by run.sh and test.sh.
set -euo pipefail

ZR_PACKAGES=(
    build-essential cmake ninja-build pkg-config clang-format
    qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5svg5-dev
    libopenimageio-dev openimageio-tools libopencv-core-dev
    liblcms2-dev libboost-dev libopenblas-dev libflann-dev liblz4-dev libfftw3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth
)

zr_install_deps() {
    local missing=()
    for p in "${ZR_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
