#!/usr/bin/env bash
# Installs the Debian packages the engine, the desktop program, the tests and the benchmarks
# need; does nothing when they are all present. Sourced by run.sh and test.sh.
set -euo pipefail

ZR_PACKAGES=(
    build-essential cmake ninja-build pkg-config clang-format
    qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5svg5-dev qt5-image-formats-plugins
    libopenimageio-dev openimageio-tools libopencv-core-dev
    liblcms2-dev libjpeg-dev libboost-dev libflann-dev liblz4-dev libfftw3-dev
    libxcb1-dev fonts-open-sans
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-apps imagemagick
)

# Another installation may hold the package manager's lock (unattended upgrades on a fresh
# machine): wait for it instead of failing.
zr_apt() {
    local tries=0
    until "$@"; do
        tries=$((tries + 1))
        if [ "$tries" -ge 60 ]; then
            echo "package installation failed: $*" >&2
            return 1
        fi
        echo "waiting for the package manager ($tries)..." >&2
        sleep 10
    done
}

zr_install_deps() {
    local missing=()
    for p in "${ZR_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    zr_apt $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    zr_apt $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install \
        -y -qq --no-install-recommends "${missing[@]}"
}
