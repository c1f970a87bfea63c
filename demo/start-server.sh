# Sourced by the scripts that need the offline demo's server. start_demo_server
# BUILD_DIR [RATE] starts it on a free loopback port and sets demo_pid,
# demo_probe (the probe page) and demo_link (the share link); stop_demo_server
# ends it. Returns non-zero, with a message, when it cannot start.
start_demo_server() {
  local build="$1" rate="${2:-}" clip="$1/demo/zorvane-demo.mp4"
  if [[ ! -s "$clip" ]]; then
    echo "demo: the sample clip $clip is missing (the build makes it with ffmpeg)" >&2
    return 1
  fi
  demo_ready="$(mktemp)"
  "$build/demo/zorvane-demo-server" --clip "$clip" ${rate:+--rate "$rate"} >"$demo_ready" &
  demo_pid=$!
  for _ in $(seq 100); do
    grep -q '^share-link ' "$demo_ready" && break
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
  done
  demo_probe="$(sed -n 's/^probe-url //p' "$demo_ready")"
  demo_link="$(sed -n 's/^share-link //p' "$demo_ready")"
  if [[ -z "$demo_link" ]]; then
    echo "demo: the demo server did not start" >&2
    stop_demo_server
    return 1
  fi
}

stop_demo_server() {
  if [[ -n "${demo_pid:-}" ]]; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
    demo_pid=""
  fi
  rm -f "${demo_ready:-}"
}
