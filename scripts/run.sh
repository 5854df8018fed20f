#!/usr/bin/env bash
# Installs what is missing, builds the viewer (Release, build/release) and opens it on a bundled
# example: bash scripts/run.sh [data file] (default examples/hills.dat). Without a display it
# runs the viewer under Xvfb, saves a screenshot as build/screenshot.png and quits it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
[ -f examples/hills.dat ] && [ -f examples/scatter.dat ] || sh scripts/make_examples.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target vistrel
viewer=build/release/ui/vistrel
example=${1:-examples/hills.dat}

if [ -n "${DISPLAY:-}" ]; then
    exec "$viewer" -geometry 700x500 "$example"
fi

# No display: a private Xvfb on the first free display number (a lock whose server is gone is
# stale, and Xvfb replaces it).
in_use() {
    [ -e "/tmp/.X$1-lock" ] && kill -0 "$(tr -d ' \n' <"/tmp/.X$1-lock")" 2>/dev/null
}
number=91
while in_use "$number"; do
    number=$((number + 1))
done
Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
viewer_pid=
cleanup() {
    [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=":$number"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

log=build/run-output.txt
"$viewer" -geometry 700x500 "$example" >"$log" 2>&1 &
viewer_pid=$!
# The first rendering ends with the renderer's line; the transfer to the window follows it.
for _ in $(seq 300); do grep -q PLOTTING "$log" && break; sleep 0.1; done
sleep 1
cat "$log"
window=$(xwininfo -root -tree | grep -m1 '("vistrel" "Vistrel")' | awk '{print $1}')
if [ -z "$window" ]; then
    echo "run: the viewer did not open its window" >&2
    exit 1
fi
xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >build/screenshot.png
echo "run: no display, so the viewer ran under Xvfb; its window is in build/screenshot.png"
