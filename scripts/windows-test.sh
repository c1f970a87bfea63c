#!/usr/bin/env bash
# Cross-builds the engine, zorvane-get and the Windows test program with
# mingw-w64, runs the tests under wine, then downloads a generated file with
# zorvane-get.exe from nginx on loopback: five workers, the same SHA-256, and
# a second download of the same name saved as name(1).ext, and an https
# address refused with the message of a build without TLS. Fails when any
# step fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${WIN_BUILD_DIR:-$root/build-win}"
"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZORVANE_BUILD_APP=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}"

work="$(mktemp -d)"
chmod 755 "$work"
wine=/usr/lib/wine/wine64
export WINEPREFIX="$work/wine" WINEDEBUG=-all
# shellcheck source=scripts/nginx-loopback.sh
. "$root/scripts/nginx-loopback.sh"

cleanup() {
  nginx_stop "$work/nginx"
  if [[ -d "$WINEPREFIX" ]]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "windows-test: the test program under wine"
"$wine" "$build/tests/win32/zorvane_win32_tests.exe"

mkdir -p "$work/www" "$work/out"
nginx_start "$work/nginx" "$work/www"
port="$nginx_port"

head -c $((24 * 1024 * 1024 + 12345)) /dev/urandom >"$work/www/sample.bin"
chmod 644 "$work/www/sample.bin"
want="$(sha256sum <"$work/www/sample.bin" | cut -d' ' -f1)"
# Wine shows the whole Linux file system as drive Z:.
out_windows="Z:${work//\//\\}\\out\\"
url="http://127.0.0.1:$port/sample.bin"

check_file() {
  local name="$1"
  if [[ ! -f "$work/out/$name" ]]; then
    echo "windows-test: $name was not saved; the folder holds: $(ls "$work/out")" >&2
    exit 1
  fi
  local got
  got="$(sha256sum <"$work/out/$name" | cut -d' ' -f1)"
  if [[ "$got" != "$want" ]]; then
    echo "windows-test: $name differs from the served file ($got, want $want)" >&2
    exit 1
  fi
}

echo "windows-test: zorvane-get.exe -n 5 from nginx on port $port"
"$wine" "$build/cli/zorvane-get.exe" -q -n 5 -o "$out_windows" "$url"
check_file sample.bin
# The first worker's request has no range; the four others ask for theirs.
requests="$(grep -c '"GET /sample.bin HTTP/1.1" 20[06] ' "$work/nginx/access.log" || true)"
if ((requests < 5)); then
  echo "windows-test: expected the requests of five workers, nginx saw $requests" >&2
  cat "$work/nginx/access.log" >&2
  exit 1
fi

echo "windows-test: the same name again"
"$wine" "$build/cli/zorvane-get.exe" -q -n 5 -o "$out_windows" "$url"
check_file sample.bin
check_file "sample(1).bin"
echo "windows-test: https fails at once with its reason"
status=0
"$wine" "$build/cli/zorvane-get.exe" -q -o "$out_windows" "https://127.0.0.1:$port/sample.bin" \
  2>"$work/https.err" || status=$?
if ((status != 1)) || ! grep -q "https is not supported by this build for Windows yet" "$work/https.err"; then
  echo "windows-test: expected exit 1 and the Windows https message, got $status:" >&2
  cat "$work/https.err" >&2
  exit 1
fi
echo "windows-test: all passed"
