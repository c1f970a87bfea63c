#!/usr/bin/env bash
# Takes screenshots of the desktop program's window under Xvfb, with the CJK
# font that the set-up script installs. For people to look at; not a test.
# Usage: scripts/screenshot.sh [OUTPUT.png]   the window after start-up
#        scripts/screenshot.sh --download [PREFIX]
#            PREFIX-download.png: mid-download; PREFIX-stopped.png: after 停止下载;
#            PREFIX-question.png: the next start's question, with Qt's Chinese buttons
# (BUILD_DIR chooses the build, default build/)
set -euo pipefail

# The window opens at its fixed place (no window manager, so no frame): client
# point (x, y) is screen point (50 + x, 50 + y).
click() { xdotool mousemove $((50 + $1)) $((50 + $2)) click 1; sleep "${3:-0.5}"; }
grab() { ffmpeg -v error -y -f x11grab -video_size "$1" -i "${DISPLAY}+$2" -frames:v 1 "$3"; }

# Runs inside the virtual display: the demo server answers the network check.
inside() {
  local root="$1" build="$2" mode="$3" out="$4" program folder
  source "$root/demo/start-server.sh"
  if [[ "$mode" == window ]]; then
    start_demo_server "$build"
    ZORVANE_PROBE_URL="$demo_probe" "$build/app/zorvane" &
    program=$!
    sleep 3
    grab 466x209 50,50 "$out"
  else
    # Slow enough to catch it under way; Chinese, for Qt's own buttons.
    start_demo_server "$build" 2048
    folder="$(mktemp -d)"
    LANG=zh_CN.UTF-8 ZORVANE_PROBE_URL="$demo_probe" "$build/app/zorvane" &
    program=$!
    sleep 3
    click 250 24 0.3 && xdotool type --delay 5 "$demo_link"
    click 431 62 1.5 && xdotool type --delay 5 "$folder" && xdotool key Return && sleep 1
    click 150 100 0.3 && xdotool type --delay 5 "demo"
    click 364 100 4
    grab 466x209 50,50 "$out-download.png"
    click 364 100 2
    grab 466x209 50,50 "$out-stopped.png"
    click 364 100 2.5
    grab 640x360 0,0 "$out-question.png"
  fi
  kill "$program"
  wait "$program" 2>/dev/null || true
  stop_demo_server
  [[ -z "${folder:-}" ]] || rm -rf "$folder"
}

if [[ "${1:-}" == "--inside" ]]; then
  shift
  inside "$@"
  exit
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
mode=window
if [[ "${1:-}" == "--download" ]]; then
  mode=download
  shift
  out="$(realpath -m "${1:-$build/zorvane}")"
else
  out="$(realpath -m "${1:-$build/zorvane-window.png}")"
fi
for tool in "$build/app/zorvane" "$build/demo/zorvane-demo-server"; do
  [[ -x "$tool" ]] || { echo "screenshot: $tool is not built" >&2; exit 1; }
done
xvfb-run -a -s "-screen 0 640x360x24" bash "$0" --inside "$root" "$build" "$mode" "$out"
echo "screenshot: $out$([[ $mode == download ]] && echo '-{download,stopped,question}.png')"
