#!/usr/bin/env bash
# Benchmarks zorvane-get against aria2c, axel and curl on local servers.
#
# Scenarios:
#   big        one large file from nginx, unthrottled (512 MiB; --size-mib)
#   tail       64 MiB from a paced origin of the bench's own: the third
#              connection runs at 0.4 MB/s, every other at 4 MB/s; 5 connections
#   throttled  64 MiB from nginx with "limit_rate 1m" per connection
#   small      200 files of 100 KiB fetched one after another (start and end cost)
#   https      512 MiB over https from nginx (TLS; a test CA made here with openssl)
#
# For every tool and scenario: median wall time, CPU time (user + sys), peak
# memory and bytes the server sent per byte of the file over --runs runs,
# measured with GNU time and the servers' own counts, and the ratios of
# zorvane-get to each peer. Prints Markdown tables and the targets.
#
# Usage: bench/run.sh [--size-mib N] [--runs N] [--scenarios big,tail,...]
#                     [--binary PATH] [--work DIR] [--keep]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
size_mib=512
runs=5
runs_limited=3
scenarios="big,tail,throttled,small,https"
binary="${ZORVANE_GET:-}"
work=""
keep=0

usage() { sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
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
for s in ${scenarios//,/ }; do
  case "$s" in
    big|tail|throttled|small|https) ;;
    *) echo "run.sh: unknown scenario $s (big, tail, throttled, small, https)" >&2; exit 2 ;;
  esac
done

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
ensure_packages aria2 axel curl time nginx-light openssl
command -v python3 >/dev/null || ensure_packages python3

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
origin_pid=""
cleanup() {
  local pid
  for pid in "$nginx_pid" "$origin_pid"; do
    [[ -n "$pid" ]] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  ((keep)) || rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/www/limited" "$work/www/small" "$work/paced" "$work/out" "$work/nginx"

has_scenario() { [[ ",$scenarios," == *",$1,"* ]]; }

# The source files stay; each download is removed after its run. Room for the
# largest source and one copy of it, and a margin.
need_mib=$((64 + 20 + 512))
has_scenario big && need_mib=$((need_mib + 2 * size_mib))
has_scenario throttled && need_mib=$((need_mib + 128))
has_scenario tail && need_mib=$((need_mib + 128))
has_scenario https && need_mib=$((need_mib + 2 * 512))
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
has_scenario big && make_file "$work/www/big.bin" $((size_mib * 1024))
has_scenario throttled && make_file "$work/www/limited/mid.bin" $((64 * 1024))
has_scenario tail && make_file "$work/paced/tail.bin" $((64 * 1024))
has_scenario https && make_file "$work/www/tls.bin" $((512 * 1024))
if has_scenario small; then
  for i in $(seq 1 200); do make_file "$work/www/small/f$i.bin" 100; done
fi
chmod -R a+rX "$work/www" "$work/paced"

# --- a test CA and a server certificate for 127.0.0.1 ------------------------

mkdir -p "$work/tls"
if has_scenario https; then
  ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$work/tls/ca.key" -out "$work/tls/ca.pem" -days 2 \
    -subj "/CN=Zorvane bench CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -new "${ec[@]}" -keyout "$work/tls/server.key" -out "$work/tls/server.csr" \
    -subj /CN=127.0.0.1 2>/dev/null
  echo "subjectAltName=IP:127.0.0.1,DNS:localhost" > "$work/tls/server.ext"
  openssl x509 -req -in "$work/tls/server.csr" -CA "$work/tls/ca.pem" -CAkey "$work/tls/ca.key" \
    -set_serial 2 -days 2 -extfile "$work/tls/server.ext" -out "$work/tls/server.pem" 2>/dev/null
fi

# --- nginx on a free loopback port -------------------------------------------

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_nginx() {
  local attempt user_line=""
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    tls_port=$((port + 1))
    port_taken "$port" && continue
    port_taken "$tls_port" && continue
    local tls_server=""
    if has_scenario https; then
      tls_server="server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $work/www;
  }"
    fi
    cat > "$work/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 1;
error_log $work/nginx/error.log warn;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  log_format sent '\$bytes_sent';
  access_log $work/nginx/sent.log sent;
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
  $tls_server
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
nginx_base="http://127.0.0.1:$port"
log "nginx listens on $nginx_base"
tls_base="https://127.0.0.1:$tls_port"
has_scenario https && log "nginx listens on $tls_base"

# The paced origin of the tail scenario, on a port of its own choosing.
start_origin() {
  "${PYTHON:-python3}" "$root/bench/paced_origin.py" "$work/paced" --port-file "$work/origin.port" \
    2>>"$work/origin.log" &
  origin_pid=$!
  local i
  for i in $(seq 1 100); do
    if [[ -s "$work/origin.port" ]] && curl -s -o /dev/null "http://127.0.0.1:$(cat "$work/origin.port")/_sent"; then
      origin_base="http://127.0.0.1:$(cat "$work/origin.port")"
      log "paced origin listens on $origin_base"
      return 0
    fi
    kill -0 "$origin_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "run.sh: the paced origin did not start; see $work/origin.log" >&2
  exit 1
}
origin_base=""
has_scenario tail && start_origin

# Bytes the server of base sent since the last reset_sent.
reset_sent() {
  if [[ "$1" == "$origin_base" ]]; then curl -sf -o /dev/null "$origin_base/_reset"
  else : > "$work/nginx/sent.log"; fi
}
bytes_sent() {
  # nginx logs a request once it has seen the connection end.
  sleep 0.3
  if [[ "$1" == "$origin_base" ]]; then curl -sf "$origin_base/_sent"
  else awk '{ s += $1 } END { printf "%d\n", s }' "$work/nginx/sent.log"; fi
}

# --- measuring ---------------------------------------------------------------

tools=(zorvane-get aria2c axel curl)

# The command line of one download by `tool` of `url` into the file `out`.
# Over https each tool trusts the bench CA, except axel, which cannot be given
# one and checks nothing (-k).
download_cmd() {
  local tool="$1" url="$2" out="$3" ca=() tls=0
  [[ "$url" == https://* ]] && tls=1
  case "$tool" in
    zorvane-get) ((tls)) && ca=(--ca-certificate "$work/tls/ca.pem")
                 printf '%q ' "$binary" -q -n 5 "${ca[@]}" -o "$out" "$url" ;;
    aria2c) ((tls)) && ca=(--ca-certificate="$work/tls/ca.pem")
            printf '%q ' aria2c -q -x5 -s5 -k1M "${ca[@]}" -d "$(dirname "$out")" -o "$(basename "$out")" "$url" ;;
    axel) ((tls)) && ca=(-k)
          printf '%q ' axel -q -n5 "${ca[@]}" -o "$out" "$url" ;;
    curl) ((tls)) && ca=(--cacert "$work/tls/ca.pem")
          printf '%q ' curl -sf "${ca[@]}" -o "$out" "$url" ;;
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

declare -A walls cpus rsss sents oks

# run_scenario id runs base file-list tools...: each line of the list is
# "url-path expected-source"; the files come from the server at base.
run_scenario() {
  local id="$1" nruns="$2" base="$3" list="$4" tool run
  shift 4
  local scenario_tools=("$@")
  local total=0 path src
  while read -r path src; do total=$((total + $(stat -c %s "$src"))); done < "$list"
  for tool in "${scenario_tools[@]}"; do
    walls[$id,$tool]=""; cpus[$id,$tool]=""; rsss[$id,$tool]=""; sents[$id,$tool]=""; oks[$id,$tool]=0
    local script="$work/s$id-$tool.sh"
    : > "$script"
    local n=0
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
      reset_sent "$base"
      local wall cpu rss status sent
      read -r wall cpu rss status < <(measure "$work/s$id-$tool.sh")
      sent=$(awk -v b="$(bytes_sent "$base")" -v t="$total" 'BEGIN { printf "%.3f", b / t }')
      local good=1 n=0
      [[ "$status" == 0 ]] || good=0
      if ((good)); then
        while read -r path src; do
          n=$((n + 1))
          cmp -s "$work/out/$n.bin" "$src" || good=0
        done < "$list"
      fi
      if ((good)); then
        walls[$id,$tool]+="$wall"$'\n'
        cpus[$id,$tool]+="$cpu"$'\n'
        rsss[$id,$tool]+="$rss"$'\n'
        sents[$id,$tool]+="$sent"$'\n'
        oks[$id,$tool]=$((oks[$id,$tool] + 1))
      else
        log "$id: $tool run $run failed (status $status)"
      fi
      log "$id run $run $tool: ${wall}s wall, ${cpu}s cpu, $((rss / 1024)) MiB, sent ${sent}x"
    done
  done
  rm -rf "$work/out"
}

med() { printf '%s' "$1" | grep -v '^$' | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "nan" && b != "nan") printf "%.2f", a / b; else print "-" }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "nan" && b != "nan" && a <= b) }'; }
verdict() { if le "$1" "$2"; then echo "met"; else echo "MISSED"; fi; }
times() { awk -v a="$1" -v f="$2" 'BEGIN { print a * f }'; }

# Prints the table of a scenario and sets the medians mw mc mr ms of each tool.
declare -A mw mc mr ms
table() {
  local id="$1" title="$2" tool
  shift 2
  echo
  echo "### $title"
  echo
  echo "| tool | runs ok | wall s | CPU s (user+sys) | peak RSS MiB | server sent / size | zorvane-get / tool: wall | CPU | RSS |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for tool in "$@"; do
    mw[$id,$tool]=$(med "${walls[$id,$tool]}")
    mc[$id,$tool]=$(med "${cpus[$id,$tool]}")
    mr[$id,$tool]=$(med "${rsss[$id,$tool]}")
    ms[$id,$tool]=$(med "${sents[$id,$tool]}")
  done
  for tool in "$@"; do
    local rss_mib
    rss_mib=$(awk -v k="${mr[$id,$tool]}" 'BEGIN { if (k == "nan") print "nan"; else printf "%.1f", k / 1024 }')
    echo "| $tool | ${oks[$id,$tool]} | ${mw[$id,$tool]} | ${mc[$id,$tool]} | $rss_mib | ${ms[$id,$tool]} |" \
         "$(ratio "${mw[$id,zorvane-get]}" "${mw[$id,$tool]}") |" \
         "$(ratio "${mc[$id,zorvane-get]}" "${mc[$id,$tool]}") |" \
         "$(ratio "${mr[$id,zorvane-get]}" "${mr[$id,$tool]}") |"
  done
}

# curl (one connection) joins where a single stream is a fair peer: in tail and
# throttled it would take 16 s and 64 s by construction.
if has_scenario big; then
  log "big: $size_mib MiB, unthrottled"
  cat "$work/www/big.bin" > /dev/null
  echo "/big.bin $work/www/big.bin" > "$work/list-big"
  run_scenario big "$runs" "$nginx_base" "$work/list-big" "${tools[@]}"
fi
if has_scenario tail; then
  log "tail: 64 MiB, third connection at 0.4 MB/s, the others at 4 MB/s"
  echo "/tail.bin $work/paced/tail.bin" > "$work/list-tail"
  run_scenario tail "$runs_limited" "$origin_base" "$work/list-tail" zorvane-get aria2c axel
fi
if has_scenario throttled; then
  log "throttled: 64 MiB at 1 MiB/s per connection"
  echo "/limited/mid.bin $work/www/limited/mid.bin" > "$work/list-throttled"
  run_scenario throttled "$runs_limited" "$nginx_base" "$work/list-throttled" zorvane-get aria2c axel
fi
if has_scenario small; then
  log "small: 200 files of 100 KiB"
  : > "$work/list-small"
  for i in $(seq 1 200); do echo "/small/f$i.bin $work/www/small/f$i.bin" >> "$work/list-small"; done
  cat "$work"/www/small/*.bin > /dev/null
  run_scenario small "$runs" "$nginx_base" "$work/list-small" "${tools[@]}"
fi
if has_scenario https; then
  log "https: 512 MiB over TLS"
  cat "$work/www/tls.bin" > /dev/null
  echo "/tls.bin $work/www/tls.bin" > "$work/list-https"
  run_scenario https "$runs" "$tls_base" "$work/list-https" "${tools[@]}"
fi

{
  echo "## Zorvane benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), nginx $("$nginx_bin" -v 2>&1 | sed 's/.*nginx\///')"
  echo
  echo "Medians; the ratio columns are zorvane-get's median divided by the tool's (below 1: zorvane-get is lower)."
  z="zorvane-get"
  if has_scenario big; then
    table big "big: ${size_mib} MiB, unthrottled, $runs runs" "${tools[@]}"
    echo
    echo "- wall at most axel's and aria2c's: $(verdict "${mw[big,$z]}" "${mw[big,axel]}") / $(verdict "${mw[big,$z]}" "${mw[big,aria2c]}")"
    echo "- CPU at most axel's and aria2c's: $(verdict "${mc[big,$z]}" "${mc[big,axel]}") / $(verdict "${mc[big,$z]}" "${mc[big,aria2c]}")"
    echo "- peak memory at most 8 MiB: $(verdict "${mr[big,$z]}" 8192)"
    echo "- wall within 1.5x of curl's: $(verdict "${mw[big,$z]}" "$(times "${mw[big,curl]}" 1.5)")"
    echo "- server sent at most 1.02x the file: $(verdict "${ms[big,$z]}" 1.02)"
  fi
  if has_scenario tail; then
    # 64 MiB over four connections at 4 MB/s and one at 0.4 MB/s.
    ideal=$(awk 'BEGIN { printf "%.2f", 64 * 1048576 / 16.4e6 }')
    table tail "tail: 64 MiB, third connection 0.4 MB/s, others 4 MB/s, 5 connections (ideal $ideal s), $runs_limited runs" "$z" aria2c axel
    echo
    echo "- wall at most axel's and aria2c's: $(verdict "${mw[tail,$z]}" "${mw[tail,axel]}") / $(verdict "${mw[tail,$z]}" "${mw[tail,aria2c]}")"
    echo "- wall within 15% of the ideal: $(verdict "${mw[tail,$z]}" "$(times "$ideal" 1.15)")"
    echo "- server sent at most 1.02x the file: $(verdict "${ms[tail,$z]}" 1.02)"
  fi
  if has_scenario throttled; then
    table throttled "throttled: 64 MiB, limit_rate 1m per connection, 5 connections (ideal 12.8 s), $runs_limited runs" "$z" aria2c axel
    echo
    echo "- wall at most axel's: $(verdict "${mw[throttled,$z]}" "${mw[throttled,axel]}")"
    echo "- wall within 5% of the ideal 12.8 s: $(verdict "${mw[throttled,$z]}" 13.44)"
    echo "- server sent at most 1.02x the file: $(verdict "${ms[throttled,$z]}" 1.02)"
  fi
  if has_scenario small; then
    table small "small: 200 files of 100 KiB one after another, $runs runs" "${tools[@]}"
    echo
    echo "- total below curl's, aria2c's and axel's: $(verdict "${mw[small,$z]}" "${mw[small,curl]}") / $(verdict "${mw[small,$z]}" "${mw[small,aria2c]}") / $(verdict "${mw[small,$z]}" "${mw[small,axel]}")"
  fi
  if has_scenario https; then
    table https "https: 512 MiB over TLS from nginx, $runs runs" "${tools[@]}"
    echo
    echo "- wall at most axel's and aria2c's: $(verdict "${mw[https,$z]}" "${mw[https,axel]}") / $(verdict "${mw[https,$z]}" "${mw[https,aria2c]}")"
    echo "- CPU at most axel's and aria2c's: $(verdict "${mc[https,$z]}" "${mc[https,axel]}") / $(verdict "${mc[https,$z]}" "${mc[https,aria2c]}")"
  fi
}
