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

# No display: a private Xvfb, which picks a free display number itself and writes it to fd 3.
number_file=build/xvfb-display
: >"$number_file"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb=$!
viewer_pid=
cleanup() {
    [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 300); do grep -q . "$number_file" && break; sleep 0.1; done
export DISPLAY=":$(tr -d ' \n' <"$number_file")"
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
