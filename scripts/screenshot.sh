#!/usr/bin/env bash
# Takes screenshots of the desktop program's window under Xvfb, with the CJK
# font that the set-up script installs. For people to look at; not a test.
# Usage: scripts/screenshot.sh [OUTPUT.png]   the window after start-up
#        scripts/screenshot.sh --sizes [PREFIX]
#            PREFIX-enlarged.png and PREFIX-small.png: the window made large and small
#        scripts/screenshot.sh --download [PREFIX]
#            PREFIX-download.png: mid-download; PREFIX-stopped.png: after 停止下载;
#            PREFIX-question.png: the next start's question, with Qt's Chinese buttons
#        scripts/screenshot.sh --list [PREFIX]
#            PREFIX-list-enlarged.png and PREFIX-list-small.png: the download list
#            with a finished, a paused, a running and a waiting download
#        scripts/screenshot.sh --finished [PREFIX]
#            PREFIX-finished.png: the screen with the completion box over the window;
#            PREFIX-finished-window.png: the window after it, naming the file and folder
# (BUILD_DIR chooses the build, default build/)
set -euo pipefail

# The window opens at its fixed place (no window manager, so no frame): client
# point (x, y) is screen point (50 + x, 50 + y). Its size follows the fonts.
click() { xdotool mousemove $((50 + $1)) $((50 + $2)) click 1; sleep "${3:-0.5}"; }
grab() { ffmpeg -v error -y -f x11grab -video_size "$1" -i "${DISPLAY}+$2" -frames:v 1 "$3"; }
# WIDTH and HEIGHT of the program's window.
measure() { eval "$(xdotool search --name '^Zorvane' getwindowgeometry --shell | tail -n 5)"; }
shot() { measure; grab "${WIDTH}x${HEIGHT}" 50,50 "$1"; }
# Makes the window as small as it goes. Without a window manager nothing holds
# a window to the least size it asks for (WM_NORMAL_HINTS), so the size is
# read from there and given, as a window manager would.
smallest() {
  local id least
  id="$(xdotool search --name '^Zorvane' | head -n 1)"
  least="$(xprop -id "$id" WM_NORMAL_HINTS |
    sed -n 's/.*program specified minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p')"
  # shellcheck disable=SC2086
  xdotool windowsize "$id" ${least:-120 60}
}
# Waits (up to a minute) for a window of that exact title and prints its id;
# xdotool's own name search does not match Chinese titles.
window_titled() {
  local id
  for _ in $(seq 600); do
    for id in $(xdotool search --name .); do
      [[ "$(xdotool getwindowname "$id")" == "$1" ]] && { echo "$id"; return; }
    done
    sleep 0.1
  done
  return 1
}

# Runs inside the virtual display: the demo server answers the network check.
inside() {
  local root="$1" build="$2" mode="$3" out="$4" program folder box
  source "$root/demo/start-server.sh"
  if [[ "$mode" == window ]]; then
    start_demo_server "$build"
    ZORVANE_PROBE_URL="$demo_probe" "$build/app/zorvane" &
    program=$!
    sleep 3
    shot "$out"
  elif [[ "$mode" == sizes ]]; then
    start_demo_server "$build"
    ZORVANE_PROBE_URL="$demo_probe" "$build/app/zorvane" &
    program=$!
    sleep 3
    # Enlarged, then as small as it goes, with a long folder in its box.
    xdotool search --name '^Zorvane' windowsize 860 440
    sleep 1
    shot "$out-enlarged.png"
    smallest
    sleep 1
    shot "$out-small.png"
  elif [[ "$mode" == list ]]; then
    # A kept list of four rows in a settings folder of its own: the running
    # one starts with the program, slow enough to stay under way.
    start_demo_server "$build" 2048
    folder="$(mktemp -d)"
    export XDG_CONFIG_HOME="$folder/config"
    mkdir -p "$XDG_CONFIG_HOME/Zorvane" "$folder/videos"
    local size
    size="$(stat -c %s "$build/demo/zorvane-demo.mp4")"
    cp "$build/demo/zorvane-demo.mp4" "$folder/videos/完成的视频.mp4"
    # The settings file's text escapes each line end of the list as \n.
    row() {
      printf 'row\\nlink %s\\nfolder %s\\nname %s\\nengine \\nsaved %s\\nsize %s\\ndone %s\\nstate %s\\nend\\n' "$@"
    }
    {
      printf '[General]\ndownloadList="zorvane-list 1\\nat-once 1\\n'
      row "$demo_link" "$folder/videos" 完成的视频 "$folder/videos/完成的视频.mp4" "$size" "$size" finished
      row "$demo_link" "$folder/videos" 暂停的视频 "" "$size" $((size * 2 / 5)) paused
      row "$demo_link" "$folder/videos" 正在下载的视频 "" -1 0 waiting
      row "$demo_link" "$folder/videos" 等待中的视频 "" -1 0 waiting
      printf '"\n'
    } >"$XDG_CONFIG_HOME/Zorvane/Zorvane.conf"
    ZORVANE_PROBE_URL="$demo_probe" "$build/app/zorvane" &
    program=$!
    sleep 6
    xdotool search --name '^Zorvane' windowsize 900 520
    sleep 1
    # The running row (the third) selected: its buttons are those it offers.
    click 300 267 1.5
    shot "$out-list-enlarged.png"
    smallest
    sleep 2
    shot "$out-list-small.png"
  elif [[ "$mode" == finished ]]; then
    start_demo_server "$build"
    folder="$(mktemp -d)"
    LANG=zh_CN.UTF-8 ZORVANE_PROBE_URL="$demo_probe" "$build/app/zorvane" &
    program=$!
    sleep 3
    click 250 24 0.3 && xdotool type --delay 5 "$demo_link"
    xdotool key Tab Return && sleep 1.5
    xdotool type --delay 5 "$folder" && xdotool key Return && sleep 1
    xdotool key Tab && xdotool type --delay 5 "demo" && xdotool key Return
    # Until the completion box is up (the demo server sends at its own pace).
    box="$(window_titled 下载完成)" && sleep 1
    grab 960x400 0,0 "$out-finished.png"
    # OK on the box, then the window with the finished file's box.
    xdotool windowfocus --sync "$box" key Return && sleep 1
    shot "$out-finished-window.png"
  else
    # Slow enough to catch it under way; Chinese, for Qt's own buttons.
    start_demo_server "$build" 2048
    folder="$(mktemp -d)"
    LANG=zh_CN.UTF-8 ZORVANE_PROBE_URL="$demo_probe" "$build/app/zorvane" &
    program=$!
    sleep 3
    # By keyboard: link box, Tab to 选择目录, Enter; Tab to the name box, Enter.
    click 250 24 0.3 && xdotool type --delay 5 "$demo_link"
    xdotool key Tab Return && sleep 1.5
    xdotool type --delay 5 "$folder" && xdotool key Return && sleep 1
    xdotool key Tab && xdotool type --delay 5 "demo" && xdotool key Return && sleep 4
    shot "$out-download.png"
    # 开始下载 lies left of 打开目录, both against the right edge.
    measure
    local start_x=$((WIDTH - ${START_FROM_RIGHT:-120}))
    click "$start_x" 100 2
    shot "$out-stopped.png"
    click "$start_x" 100 2.5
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
elif [[ "${1:-}" == "--finished" ]]; then
  mode=finished
  shift
  out="$(realpath -m "${1:-$build/zorvane}")"
elif [[ "${1:-}" == "--list" ]]; then
  mode=list
  shift
  out="$(realpath -m "${1:-$build/zorvane}")"
elif [[ "${1:-}" == "--sizes" ]]; then
  mode=sizes
  shift
  out="$(realpath -m "${1:-$build/zorvane}")"
else
  out="$(realpath -m "${1:-$build/zorvane-window.png}")"
fi
for tool in "$build/app/zorvane" "$build/demo/zorvane-demo-server"; do
  [[ -x "$tool" ]] || { echo "screenshot: $tool is not built" >&2; exit 1; }
done
xvfb-run -a -s "-screen 0 960x640x24" bash "$0" --inside "$root" "$build" "$mode" "$out"
case "$mode" in
  download) echo "screenshot: $out-{download,stopped,question}.png" ;;
  sizes) echo "screenshot: $out-{enlarged,small}.png" ;;
  list) echo "screenshot: $out-list-{enlarged,small}.png" ;;
  finished) echo "screenshot: $out-{finished,finished-window}.png" ;;
  *) echo "screenshot: $out" ;;
esac
