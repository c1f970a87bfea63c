#!/usr/bin/env bash
# Sets up a fresh machine, builds Zorvane and starts it. Arguments go to the program;
# --demo starts the desktop program's offline demo instead. Without a display the
# desktop program's main job is done by zorvane-get instead (app/headless.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" &&
      -x "$build/cli/zorvane-get" ]]; then
  link=""
  [[ "${1:-}" != "--demo" ]] && link="${1:-}"
  exec bash "$root/app/headless.sh" "$build" "$link"
elif [[ "${1:-}" == "--demo" && -x "$build/app/zorvane" ]]; then
  exec bash "$root/app/demo.sh" "$build"
elif [[ -x "$build/app/zorvane" ]]; then
  exec "$build/app/zorvane" "$@"
elif [[ -x "$build/cli/zorvane-get" ]]; then
  exec "$build/cli/zorvane-get" "$@"
fi
echo "Zorvane's engine is built; the programs that use it are not there yet."
