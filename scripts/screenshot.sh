#!/usr/bin/env bash
# Takes a screenshot of the desktop program's window under Xvfb, with the CJK
# font that the set-up script installs. For people to look at; not a test.
# Usage: scripts/screenshot.sh [OUTPUT.png]   (BUILD_DIR chooses the build, default build/)
set -euo pipefail

# Runs inside the virtual display: the demo server answers the network check,
# the window opens at its fixed place (no window manager, so no frame), and
# ffmpeg grabs that rectangle.
inside() {
  local build="$1" out="$2" ready server program
  ready="$(mktemp)"
  "$build/demo/zorvane-demo-server" --clip "$build/demo/zorvane-demo.mp4" >"$ready" &
  server=$!
  for _ in $(seq 50); do grep -q '^probe-url ' "$ready" && break; sleep 0.1; done
  ZORVANE_PROBE_URL="$(sed -n 's/^probe-url //p' "$ready")" "$build/app/zorvane" &
  program=$!
  sleep 3
  ffmpeg -v error -y -f x11grab -video_size 466x209 -i "${DISPLAY}+50,50" -frames:v 1 "$out"
  kill "$program" "$server"
  wait "$program" "$server" 2>/dev/null || true
  rm -f "$ready"
}

if [[ "${1:-}" == "--inside" ]]; then
  inside "$2" "$3"
  exit
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="$(realpath -m "${1:-$build/zorvane-window.png}")"
for tool in "$build/app/zorvane" "$build/demo/zorvane-demo-server"; do
  [[ -x "$tool" ]] || { echo "screenshot: $tool is not built" >&2; exit 1; }
done
xvfb-run -a -s "-screen 0 640x360x24" bash "$0" --inside "$build" "$out"
echo "screenshot: $out"
