#!/usr/bin/env bash
# The offline demo: starts the demo server on a free loopback port, then the
# program, pointed at it for its network check, with the share link to paste.
# Usage: app/demo.sh BUILD_DIR
set -euo pipefail
build="$1"
source "$(dirname "$0")/../demo/start-server.sh"
start_demo_server "$build"
trap stop_demo_server EXIT

cat <<TEXT
Zorvane offline demo: a local server at ${demo_probe} serves a sample clip.
  1. Paste this share link into the first box (swf分享链接):
       ${demo_link}
  2. Press 选择目录 and choose a folder.
  3. Type a file name (without .mp4) into 文件名称.
  4. Press 开始下载. When 下载完成 appears, 打开目录 shows the .mp4.
TEXT

ZORVANE_PROBE_URL="$demo_probe" ZORVANE_DEMO_LINK="$demo_link" "$build/app/zorvane"
