#!/usr/bin/env bash
# Benchmarks zorvane-get on an HLS stream against yt-dlp (-N 5, its own HLS
# fragment downloader) and ffmpeg (-c copy, one segment after another).
#
# The stream is made here with ffmpeg: a clip of --seconds seconds, 640x360 at
# 25 frames a second with audio, cut into 2-second MPEG-TS segments. nginx on
# loopback serves it at --rate per connection (limit_rate), so that the number
# of segments fetched side by side decides the time, as on a video site that
# paces each connection.
#
# For each tool: median wall time, CPU time (user + sys) and peak memory over
# --runs runs, and whether the saved file holds every video frame of the
# source unchanged (compared with ffmpeg's framemd5). Prints a Markdown table.
#
# Usage: bench/stream.sh [--seconds N] [--rate 1m] [--runs N] [--binary PATH]
#                        [--work DIR] [--keep]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
rate=1m
runs=3
binary="${ZORVANE_GET:-}"
work=""
keep=0

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
while (($#)); do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --rate) rate="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --binary) binary="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage 0 ;;
    *) echo "stream.sh: unknown argument $1" >&2; usage 2 ;;
  esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "stream.sh: --seconds wants a positive number" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "stream.sh: --runs wants a positive number" >&2; exit 2; }
[[ "$rate" =~ ^[1-9][0-9]*[km]?$ ]] || { echo "stream.sh: --rate wants nginx's form, such as 1m or 500k" >&2; exit 2; }

log() { echo "bench: $*" >&2; }

ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
ensure_packages ffmpeg yt-dlp curl time nginx-light

if [[ -z "$binary" ]]; then
  build="${BUILD_DIR:-$root/build}"
  log "building zorvane-get in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target zorvane-get >/dev/null
  binary="$build/cli/zorvane-get"
fi
[[ -x "$binary" ]] || { echo "stream.sh: no zorvane-get at $binary" >&2; exit 2; }
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

if [[ -z "$work" ]]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/zorvane-stream-bench.XXXXXX")"
else
  mkdir -p "$work"
fi
work="$(cd "$work" && pwd)"
nginx_pid=""
cleanup() {
  if [[ -n "$nginx_pid" ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  ((keep)) || rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/www/hls" "$work/nginx" "$work/out"

# --- the stream ----------------------------------------------------------------

log "making a ${seconds}s stream with ffmpeg"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=640x360:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
  -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -b:v 2M \
  -c:a aac -b:a 128k -shortest \
  -f hls -hls_time 2 -hls_playlist_type vod -hls_segment_filename "$work/www/hls/s%04d.ts" \
  "$work/www/hls/index.m3u8"
chmod -R a+rX "$work/www"
stream_bytes=$(du -cb "$work"/www/hls/*.ts | awk 'END { print $1 }')
segments=$(ls "$work"/www/hls/*.ts | wc -l)
# The reference: every decoded video frame of the stream as served (decoded,
# because MPEG-TS and MP4 carry the same frames in different packet forms).
ffmpeg -hide_banner -loglevel error -i "$work/www/hls/index.m3u8" -map 0:v -f framemd5 - |
  grep -v '^#' | awk -F, '{ print $NF }' > "$work/reference.md5"
frames=$(wc -l < "$work/reference.md5")
log "$segments segments, $stream_bytes bytes, $frames video frames"

# --- nginx ---------------------------------------------------------------------

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
start_nginx() {
  local attempt user_line="" i
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    port_taken "$port" && continue
    cat > "$work/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 1;
error_log $work/nginx/error.log warn;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    limit_rate $rate;
  }
}
CONF
    "$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>>"$work/nginx/start.log" &
    nginx_pid=$!
    for i in $(seq 1 100); do
      kill -0 "$nginx_pid" 2>/dev/null || break
      curl -s -o /dev/null "http://127.0.0.1:$port/hls/index.m3u8" && return 0
      sleep 0.05
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  done
  echo "stream.sh: nginx did not start; see $work/nginx/start.log" >&2
  exit 1
}
start_nginx
url="http://127.0.0.1:$port/hls/index.m3u8"
log "nginx serves $url at $rate per connection"

# --- measuring -----------------------------------------------------------------

tools=(zorvane-get yt-dlp ffmpeg)
command_of() {  # tool out
  case "$1" in
    zorvane-get) printf '%q ' "$binary" -q -n 5 -o "$2" "$url" ;;
    yt-dlp) printf '%q ' yt-dlp -q --no-progress --no-cache-dir -N 5 --remux-video mp4 -o "$2" "$url" ;;
    ffmpeg) printf '%q ' ffmpeg -hide_banner -loglevel error -y -i "$url" -c copy "$2" ;;
  esac
}

measure() {  # script -> "wall cpu rss status"
  local tf="$work/time.txt" t0 t1
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M %x' -o "$tf" bash "$1" >/dev/null 2>>"$work/errors.log" || true
  t1=$EPOCHREALTIME
  tail -n 1 "$tf" | awk -v t0="$t0" -v t1="$t1" '{ printf "%.2f %.2f %d %d\n", t1 - t0, $1 + $2, $3, $4 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The saved file holds every video frame of the source, unchanged.
same_frames() {
  ffmpeg -hide_banner -loglevel error -i "$1" -map 0:v -f framemd5 - 2>/dev/null |
    grep -v '^#' | awk -F, '{ print $NF }' | cmp -s - "$work/reference.md5"
}

declare -A walls cpus rsss oks
for tool in "${tools[@]}"; do
  walls[$tool]=""; cpus[$tool]=""; rsss[$tool]=""; oks[$tool]=0
  echo "exec $(command_of "$tool" "$work/out/stream.mp4")" > "$work/run-$tool.sh"
done
for run in $(seq 1 "$runs"); do
  for tool in "${tools[@]}"; do
    rm -rf "$work/out" && mkdir -p "$work/out"
    read -r wall cpu rss status < <(measure "$work/run-$tool.sh")
    if [[ "$status" == 0 ]] && same_frames "$work/out/stream.mp4"; then
      walls[$tool]+="$wall"$'\n'; cpus[$tool]+="$cpu"$'\n'; rsss[$tool]+="$rss"$'\n'
      oks[$tool]=$((oks[$tool] + 1))
    else
      log "run $run $tool failed (status $status, or frames differ)"
    fi
    log "run $run $tool: ${wall}s wall, ${cpu}s cpu, $((rss / 1024)) MiB"
  done
done

med() { printf '%s' "$1" | { grep -v '^$' || true; } | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "nan" && b != "nan") printf "%.2f", a / b; else print "-" }'; }
echo
echo "### HLS stream: ${seconds}s, $segments segments, $((stream_bytes / 1048576)) MiB, $rate per connection"
echo
echo "| tool | runs ok (frames equal) | wall s | CPU s (user+sys) | peak RSS MiB | zorvane-get / tool: wall |"
echo "|---|---|---|---|---|---|"
zw=$(med "${walls[zorvane-get]}")
for tool in "${tools[@]}"; do
  w=$(med "${walls[$tool]}")
  echo "| $tool | ${oks[$tool]}/$runs | $w | $(med "${cpus[$tool]}") |" \
       "$(awk -v k="$(med "${rsss[$tool]}")" 'BEGIN { if (k == "nan") print "nan"; else printf "%.1f", k / 1024 }') |" \
       "$(ratio "$zw" "$w") |"
done
echo
fw=$(med "${walls[ffmpeg]}"); yw=$(med "${walls[yt-dlp]}")
awk -v z="$zw" -v f="$fw" 'BEGIN { exit !(z != "nan" && f != "nan" && z <= f / 2) }' &&
  echo "Target zorvane-get ≤ 0.5x ffmpeg: met" || echo "Target zorvane-get ≤ 0.5x ffmpeg: MISSED"
awk -v z="$zw" -v y="$yw" 'BEGIN { exit !(z != "nan" && y != "nan" && z <= y) }' &&
  echo "Target zorvane-get ≤ yt-dlp -N 5: met" || echo "Target zorvane-get ≤ yt-dlp -N 5: MISSED"
