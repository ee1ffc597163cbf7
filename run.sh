#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on a sample photo (opened as a
# command-line file: OK saves over it, so a copy in out/ is opened).
#   ./run.sh [PHOTO]
# Without a display the program runs under Xvfb; a screenshot of the window with the photo open
# is written to out/ once the preview shows, and the program is ended. ZRQ_PREVIEW_TIMEOUT
# (seconds, default 600) caps the wait for the preview.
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
limit="${ZRQ_PREVIEW_TIMEOUT:-600}"

fail() {
    echo "run.sh: $*" >&2
    exit 1
}

xvfb=""
program=""
fifo="$(mktemp -u)"
cleanup() {
    for pid in $program $xvfb; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -f "$fifo"
}
trap cleanup EXIT

# The server takes a free display number itself and writes it once it accepts clients.
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" 2>out/xvfb.log &
xvfb=$!
number=""
read -r -t "$limit" number <"$fifo" || true
[[ "$number" =~ ^[0-9]+$ ]] || fail "the virtual display (Xvfb) did not start; see out/xvfb.log"
echo "virtual display :$number"

# The program says "preview: shown" once the processed preview is on the screen.
DISPLAY=":$number" XDG_CONFIG_HOME="$config" ZRQ_PROMPTS=log ZRQ_REPORT_PREVIEW=1 \
    build/bin/zrquenvar6 "$work" 2>out/program.log &
program=$!
deadline=$((SECONDS + limit))
until grep -qx 'preview: shown' out/program.log; do
    kill -0 "$program" 2>/dev/null ||
        fail "the program ended before its preview showed; see out/program.log"
    [ "$SECONDS" -lt "$deadline" ] ||
        fail "the preview did not show within $limit s; see out/program.log"
    sleep 0.2
done
DISPLAY=":$number" import -window root out/screenshot.png
echo "wrote out/screenshot.png"
