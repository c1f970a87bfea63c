#!/usr/bin/env bash
# Benchmarks zorvane-get against aria2c, axel and curl on a local nginx.
#
# Scenarios:
#   1  one large file, unthrottled (default 1 GiB; --size-mib to change)
#   2  a 64 MiB file with nginx "limit_rate 1m" per connection, 5 connections
#   3  200 files of 100 KiB fetched one after another (start and end cost)
#
# For every tool and scenario: median wall time, median CPU time (user + sys)
# and median peak memory over --runs runs, measured with GNU time, and the
# ratios of zorvane-get to each peer. Prints Markdown tables and the targets.
#
# Usage: bench/run.sh [--size-mib N] [--runs N] [--scenarios 1,2,3]
#                     [--binary PATH] [--work DIR] [--keep]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
size_mib=1024
runs=5
runs_limited=3
scenarios="1,2,3"
binary="${ZORVANE_GET:-}"
work=""
keep=0

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
while (($#)); do
  case "$1" in
    --size-mib) size_mib="$2"; shift 2 ;;
    --runs) runs="$2"; runs_limited="$2"; shift 2 ;;
    --scenarios) scenarios="$2"; shift 2 ;;
    --binary) binary="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; usage 2 ;;
  esac
done
[[ "$size_mib" =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --size-mib wants a positive number" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs wants a positive number" >&2; exit 2; }

log() { echo "bench: $*" >&2; }

# --- peers and the program under test ---------------------------------------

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
ensure_packages aria2 axel curl time nginx-light

if [[ -z "$binary" ]]; then
  build="${BUILD_DIR:-$root/build}"
  log "building zorvane-get in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target zorvane-get >/dev/null
  binary="$build/cli/zorvane-get"
fi
[[ -x "$binary" ]] || { echo "run.sh: no zorvane-get at $binary" >&2; exit 2; }
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

# --- work folder, disk space, files -----------------------------------------

if [[ -z "$work" ]]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/zorvane-bench.XXXXXX")"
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
mkdir -p "$work/www/limited" "$work/www/small" "$work/out" "$work/nginx"

has_scenario() { [[ ",$scenarios," == *",$1,"* ]]; }

# The source files stay; each download is removed after its run. Room for the
# largest source and one copy of it, and a margin.
need_mib=$((64 + 20 + 512))
has_scenario 1 && need_mib=$((need_mib + 2 * size_mib))
has_scenario 2 && need_mib=$((need_mib + 128))
avail_mib=$(($(df -Pk "$work" | awk 'NR == 2 { print $4 }') / 1024))
if ((avail_mib < need_mib)); then
  echo "run.sh: $work has $avail_mib MiB free, the chosen scenarios need $need_mib MiB" \
       "(try a smaller --size-mib or another --work)" >&2
  exit 2
fi

make_file() {  # path size_in_kib
  [[ -f "$1" && $(stat -c %s "$1") -eq $(($2 * 1024)) ]] && return 0
  head -c "$(($2 * 1024))" /dev/urandom > "$1"
}
log "generating files in $work/www"
has_scenario 1 && make_file "$work/www/big.bin" $((size_mib * 1024))
has_scenario 2 && make_file "$work/www/limited/mid.bin" $((64 * 1024))
if has_scenario 3; then
  for i in $(seq 1 200); do make_file "$work/www/small/f$i.bin" 100; done
fi
chmod -R a+rX "$work/www"

# --- nginx on a free loopback port -------------------------------------------

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_nginx() {
  local attempt user_line=""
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
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /limited/ { limit_rate 1m; }
  }
}
CONF
    "$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>>"$work/nginx/start.log" &
    nginx_pid=$!
    local i
    for i in $(seq 1 100); do
      if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
      if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
        return 0
      fi
      sleep 0.05
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  done
  echo "run.sh: nginx did not start; see $work/nginx/start.log" >&2
  exit 1
}
start_nginx
base="http://127.0.0.1:$port"
log "nginx listens on $base"

# --- measuring ---------------------------------------------------------------

tools=(zorvane-get aria2c axel curl)

# The command line of one download by `tool` of `url` into the file `out`.
download_cmd() {
  local tool="$1" url="$2" out="$3"
  case "$tool" in
    zorvane-get) printf '%q ' "$binary" -q -n 5 -o "$out" "$url" ;;
    aria2c) printf '%q ' aria2c -q -x5 -s5 -k1M -d "$(dirname "$out")" -o "$(basename "$out")" "$url" ;;
    axel) printf '%q ' axel -q -n5 -o "$out" "$url" ;;
    curl) printf '%q ' curl -sf -o "$out" "$url" ;;
  esac
}

# Runs the script file under GNU time; prints "wall_s cpu_s rss_kib status".
measure() {
  local script="$1" tf="$work/time.txt" t0 t1
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M %x' -o "$tf" bash "$script" >/dev/null 2>>"$work/errors.log" || true
  t1=$EPOCHREALTIME
  tail -n 1 "$tf" | awk -v t0="$t0" -v t1="$t1" '{ printf "%.3f %.2f %d %d\n", t1 - t0, $1 + $2, $3, $4 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A walls cpus rsss oks

# run_scenario id runs file-list: each line of the list is "url-path expected-source".
run_scenario() {
  local id="$1" nruns="$2" list="$3" tool run
  shift 3
  local scenario_tools=("$@")
  for tool in "${scenario_tools[@]}"; do
    walls[$id,$tool]=""; cpus[$id,$tool]=""; rsss[$id,$tool]=""; oks[$id,$tool]=0
    local script="$work/s$id-$tool.sh"
    : > "$script"
    local n=0 path src
    while read -r path src; do
      n=$((n + 1))
      echo "$(download_cmd "$tool" "$base$path" "$work/out/$n.bin") || exit 1" >> "$script"
    done < "$list"
    # A single download replaces the shell, so that its memory is the tool's own.
    if ((n == 1)); then sed -i 's/^/exec /; s/ || exit 1$//' "$script"; fi
  done
  for run in $(seq 1 "$nruns"); do
    # Tools take turns, so that a slow spell of the shared machine is spread.
    for tool in "${scenario_tools[@]}"; do
      rm -rf "$work/out" && mkdir -p "$work/out"
      sync
      local wall cpu rss status
      read -r wall cpu rss status < <(measure "$work/s$id-$tool.sh")
      local good=1 n=0 path src
      [[ "$status" == 0 ]] || good=0
      if ((good)); then
        while read -r path src; do
          n=$((n + 1))
          if ((run == 1)); then
            cmp -s "$work/out/$n.bin" "$src" || good=0
          else
            [[ $(stat -c %s "$work/out/$n.bin" 2>/dev/null || echo -1) -eq $(stat -c %s "$src") ]] || good=0
          fi
        done < "$list"
      fi
      if ((good)); then
        walls[$id,$tool]+="$wall"$'\n'
        cpus[$id,$tool]+="$cpu"$'\n'
        rsss[$id,$tool]+="$rss"$'\n'
        oks[$id,$tool]=$((oks[$id,$tool] + 1))
      else
        log "scenario $id: $tool run $run failed (status $status)"
      fi
      log "scenario $id run $run $tool: ${wall}s wall, ${cpu}s cpu, $((rss / 1024)) MiB"
    done
  done
  rm -rf "$work/out"
}

med() { printf '%s' "$1" | grep -v '^$' | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "nan" && b != "nan") printf "%.2f", a / b; else print "-" }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "nan" && b != "nan" && a <= b) }'; }
verdict() { if le "$1" "$2"; then echo "met"; else echo "MISSED"; fi; }

# Prints the table of a scenario; sets zw zc zr (zorvane's medians) and the peers' medians.
declare -A mw mc mr
table() {
  local id="$1" title="$2" tool
  shift 2
  echo
  echo "### $title"
  echo
  echo "| tool | runs ok | wall s | CPU s (user+sys) | peak RSS MiB | zorvane-get / tool: wall | CPU | RSS |"
  echo "|---|---|---|---|---|---|---|---|"
  for tool in "$@"; do
    mw[$id,$tool]=$(med "${walls[$id,$tool]}")
    mc[$id,$tool]=$(med "${cpus[$id,$tool]}")
    mr[$id,$tool]=$(med "${rsss[$id,$tool]}")
  done
  for tool in "$@"; do
    local rss_mib
    rss_mib=$(awk -v k="${mr[$id,$tool]}" 'BEGIN { if (k == "nan") print "nan"; else printf "%.1f", k / 1024 }')
    echo "| $tool | ${oks[$id,$tool]} | ${mw[$id,$tool]} | ${mc[$id,$tool]} | $rss_mib |" \
         "$(ratio "${mw[$id,zorvane-get]}" "${mw[$id,$tool]}") |" \
         "$(ratio "${mc[$id,zorvane-get]}" "${mc[$id,$tool]}") |" \
         "$(ratio "${mr[$id,zorvane-get]}" "${mr[$id,$tool]}") |"
  done
}

report=()
if has_scenario 1; then
  log "scenario 1: $size_mib MiB, unthrottled"
  cat "$work/www/big.bin" > /dev/null
  echo "/big.bin $work/www/big.bin" > "$work/list1"
  run_scenario 1 "$runs" "$work/list1" "${tools[@]}"
fi
if has_scenario 2; then
  log "scenario 2: 64 MiB at 1 MiB/s per connection"
  echo "/limited/mid.bin $work/www/limited/mid.bin" > "$work/list2"
  # One connection would take 64 s by construction; curl is left out here.
  run_scenario 2 "$runs_limited" "$work/list2" zorvane-get aria2c axel
fi
if has_scenario 3; then
  log "scenario 3: 200 files of 100 KiB"
  : > "$work/list3"
  for i in $(seq 1 200); do echo "/small/f$i.bin $work/www/small/f$i.bin" >> "$work/list3"; done
  cat "$work"/www/small/*.bin > /dev/null
  run_scenario 3 "$runs" "$work/list3" "${tools[@]}"
fi

{
  echo "## Zorvane benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, nginx $("$nginx_bin" -v 2>&1 | sed 's/.*nginx\///')"
  echo
  echo "Medians; the ratio columns are zorvane-get's median divided by the tool's (below 1: zorvane-get is lower)."
  if has_scenario 1; then
    table 1 "1. ${size_mib} MiB, unthrottled, $runs runs" "${tools[@]}"
    z="zorvane-get"
    echo
    echo "- wall at most axel's and aria2c's: $(verdict "${mw[1,$z]}" "${mw[1,axel]}") / $(verdict "${mw[1,$z]}" "${mw[1,aria2c]}")"
    echo "- CPU at most axel's and aria2c's: $(verdict "${mc[1,$z]}" "${mc[1,axel]}") / $(verdict "${mc[1,$z]}" "${mc[1,aria2c]}")"
    echo "- peak memory at most 8 MiB: $(verdict "${mr[1,$z]}" 8192)"
    echo "- wall within 1.5x of curl's: $(verdict "${mw[1,$z]}" "$(awk -v c="${mw[1,curl]}" 'BEGIN { print c * 1.5 }')")"
  fi
  if has_scenario 2; then
    table 2 "2. 64 MiB, limit_rate 1m per connection, 5 connections (ideal 12.8 s), $runs_limited runs" zorvane-get aria2c axel
    echo
    echo "- wall within 5% of the ideal 12.8 s: $(verdict "${mw[2,zorvane-get]}" 13.44)"
  fi
  if has_scenario 3; then
    table 3 "3. 200 files of 100 KiB one after another, $runs runs" "${tools[@]}"
    echo
    echo "- total within 2x of curl's: $(verdict "${mw[3,zorvane-get]}" "$(awk -v c="${mw[3,curl]}" 'BEGIN { print c * 2 }')")"
  fi
}
