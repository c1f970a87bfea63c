#!/usr/bin/env bash
# The desktop program's main job where no display is: a share link turned into
# its video and saved as NAME.mp4 by zorvane-get. Without a link it downloads
# the offline demo's share link from the demo server on loopback.
# Usage: app/headless.sh BUILD_DIR [SHARE_LINK]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
link="${2:-}"
source "$root/demo/start-server.sh"

echo "zorvane: the window needs a display, and there is none here (DISPLAY and WAYLAND_DISPLAY are unset)."
if [[ -z "$link" ]]; then
  start_demo_server "$build" 0
  trap stop_demo_server EXIT
  link="$demo_link"
  echo "Doing its main job without it: the offline demo's share link, from a local server."
fi

folder="${ZORVANE_SAVE_DIR:-$HOME/Downloads}"
[[ -d "$folder" ]] || folder="$PWD"
name="${ZORVANE_SAVE_NAME:-zorvane-demo}"
echo "  share link: $link"
echo "  saving as:  $folder/$name.mp4"

output="$(mktemp)"
status=0
# zorvane-get tells its progress and its "saved PATH (SIZE) in TIME, RATE on
# average" line on stderr.
"$build/cli/zorvane-get" --share-link "$link" -o "$folder/$name" 2>&1 | tee "$output" || status=$?
saved="$(sed -n 's/^saved \(.*\) ([^()]*) in [^()]*$/\1/p' "$output" | tail -n 1)"
rm -f "$output"
if ((status != 0)) || [[ -z "$saved" ]]; then
  echo "zorvane: the download did not complete (zorvane-get exit status $status)." >&2
  exit 1
fi

cat <<TEXT

The video is at: $saved
To use the window, run this on a desktop (where DISPLAY or WAYLAND_DISPLAY is set):
  bash scripts/run.sh            the program, with its network check
  bash scripts/run.sh --demo     the program with the offline demo
or here, in a virtual display: xvfb-run -a bash scripts/run.sh --demo
TEXT
