#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on a sample photo (opened as a
# command-line file: OK saves over it, so a copy in out/ is opened).
#   ./run.sh [PHOTO]
# Without a display the program runs under Xvfb; a screenshot of the window with the photo open
# is written to out/ and the program is ended.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
zr_install_deps

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"

photo="${1:-tests/data/rocket.jpg}"
mkdir -p out
work="out/$(basename "$photo")"
cp "$photo" "$work"

if [ -n "${DISPLAY:-}" ]; then
    exec build/bin/zrquenvar6 "$work"
fi

# No display: a virtual one, a screenshot once the preview is shown, then the end. Settings of
# its own (out/config), with the start-up guide switched off so the window shows.
config="$PWD/out/config"
mkdir -p "$config/Brisolt Labs"
printf '[General]\nZR_SHOW_FIRST_TIME_UI=true\n' > "$config/Brisolt Labs/Brisolt Quenvar 6.conf"
display=":$(( 90 + RANDOM % 400 ))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
sleep 2
DISPLAY="$display" XDG_CONFIG_HOME="$config" ZRQ_PROMPTS=log build/bin/zrquenvar6 "$work" &
program=$!
sleep "${ZRQ_SCREENSHOT_DELAY:-8}"
DISPLAY="$display" import -window root out/screenshot.png
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
echo "wrote out/screenshot.png"
