#!/usr/bin/env bash
# Sets up a fresh machine, builds Zorvane and starts it. Arguments go to the program;
# --demo starts the desktop program's offline demo instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
if [[ "${1:-}" == "--demo" && -x "$build/app/zorvane" ]]; then
  exec bash "$root/app/demo.sh" "$build"
elif [[ -x "$build/app/zorvane" ]]; then
  exec "$build/app/zorvane" "$@"
elif [[ -x "$build/cli/zorvane-get" ]]; then
  exec "$build/cli/zorvane-get" "$@"
fi
echo "Zorvane's engine is built; the programs that use it are not there yet."
