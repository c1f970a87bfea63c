#!/usr/bin/env bash
# The offline demo: starts the demo server on a free loopback port, then the
# program, pointed at it for its network check, with the share link to paste.
# Usage: app/demo.sh BUILD_DIR
set -euo pipefail
build="$1"
clip="$build/app/demo/zorvane-demo.mp4"
if [[ ! -s "$clip" ]]; then
  echo "demo: the sample clip $clip is missing (the build makes it with ffmpeg)" >&2
  exit 1
fi

ready="$(mktemp)"
"$build/app/zorvane-demo-server" --clip "$clip" >"$ready" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$ready"' EXIT

for _ in $(seq 100); do
  grep -q '^share-link ' "$ready" && break
  kill -0 "$server" 2>/dev/null || { echo "demo: the demo server did not start" >&2; exit 1; }
  sleep 0.1
done
probe="$(sed -n 's/^probe-url //p' "$ready")"
link="$(sed -n 's/^share-link //p' "$ready")"
if [[ -z "$link" ]]; then
  echo "demo: the demo server did not report its address" >&2
  exit 1
fi

cat <<TEXT
Zorvane offline demo: a local server at ${probe} serves a sample clip.
  1. Paste this share link into the first box (swf分享链接):
       ${link}
  2. Press 选择目录 and choose a folder.
  3. Type a file name (without .mp4) into 文件名称.
  4. Press 开始下载. When 下载完成 appears, 打开目录 shows the .mp4.
TEXT

ZORVANE_PROBE_URL="$probe" ZORVANE_DEMO_LINK="$link" "$build/app/zorvane"
