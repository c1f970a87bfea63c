#!/usr/bin/env bash
# Cross-builds the engine, zorvane-get and the Windows test program with
# mingw-w64, runs the tests under wine, then downloads a generated file with
# zorvane-get.exe from nginx on loopback: five workers, the same SHA-256, and
# a second download of the same name saved as name(1).ext. Then https
# through Schannel from nginx with certificates of a test CA made here: five
# workers with the CA given by --ca-certificate, the same SHA-256; a
# certificate for another host and one from an unknown issuer refused with
# their reasons; --insecure taking the other host's. Last zorvane-setup.exe
# installs silently, the installed zorvane-get.exe downloads, and the
# uninstaller removes it again. Fails when any step fails.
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
  nginx_stop "$work/nginx-tls"
  nginx_stop "$work/nginx-other"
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
# A test CA, a certificate for 127.0.0.1 and one for another host, both from
# it. Wine's chain engine matches a host against DNS names only, so the
# address is a DNS name as well as an IP entry (Windows looks at the latter).
tls="$work/tls"
mkdir -p "$tls"
make_certificate() {
  local name="$1" names="$2"
  openssl req -newkey rsa:2048 -nodes -keyout "$tls/$name.key" -out "$tls/$name.csr" \
    -subj "/CN=$name" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    "$names" >"$tls/$name.ext"
  openssl x509 -req -in "$tls/$name.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 2 -out "$tls/$name.pem" -extfile "$tls/$name.ext" 2>/dev/null
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 \
  -subj "/CN=Zorvane test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
make_certificate loopback "DNS:127.0.0.1,IP:127.0.0.1"
make_certificate other "DNS:other.example"
nginx_start "$work/nginx-tls" "$work/www" "$tls/loopback.pem" "$tls/loopback.key"
tls_port="$nginx_port"
nginx_start "$work/nginx-other" "$work/www" "$tls/other.pem" "$tls/other.key"
other_port="$nginx_port"
ca_windows="Z:${tls//\//\\}\\ca.pem"

echo "windows-test: zorvane-get.exe -n 5 over https on port $tls_port, the test CA given"
rm -f "$work/out/"*
"$wine" "$build/cli/zorvane-get.exe" -q -n 5 --ca-certificate "$ca_windows" -o "$out_windows" \
  "https://127.0.0.1:$tls_port/sample.bin"
check_file sample.bin
requests="$(grep -c '"GET /sample.bin HTTP/1.1" 20[06] ' "$work/nginx-tls/access.log" || true)"
if ((requests < 5)); then
  echo "windows-test: expected the https requests of five workers, nginx saw $requests" >&2
  cat "$work/nginx-tls/access.log" >&2
  exit 1
fi
rm -f "$work/out/"*

# Runs zorvane-get.exe with the given options and address; it must end with
# exit status 1 and the message on stderr.
expect_refusal() {
  local message="$1"
  shift
  local status=0
  "$wine" "$build/cli/zorvane-get.exe" -q -o "$out_windows" "$@" 2>"$work/refused.err" || status=$?
  if ((status != 1)) || ! grep -qF "$message" "$work/refused.err"; then
    echo "windows-test: expected exit 1 and \"$message\", got $status:" >&2
    cat "$work/refused.err" >&2
    exit 1
  fi
}
echo "windows-test: a certificate for another host is refused"
expect_refusal "the certificate of 127.0.0.1 is for another host (wrong host)" \
  --ca-certificate "$ca_windows" "https://127.0.0.1:$other_port/sample.bin"
echo "windows-test: a certificate from an unknown CA is refused"
expect_refusal "the certificate of 127.0.0.1 is from an untrusted issuer" \
  "https://127.0.0.1:$tls_port/sample.bin"
if [[ -n "$(ls "$work/out")" ]]; then
  echo "windows-test: a refused download left files: $(ls "$work/out")" >&2
  exit 1
fi

echo "windows-test: --insecure takes the other host's certificate"
"$wine" "$build/cli/zorvane-get.exe" -q --insecure -o "$out_windows" \
  "https://127.0.0.1:$other_port/sample.bin" 2>"$work/insecure.err"
check_file sample.bin
echo "windows-test: zorvane-setup.exe /S"
"$wine" "$build/zorvane-setup.exe" /S
installed="$WINEPREFIX/drive_c/Program Files/Zorvane"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Zorvane"
for f in "$installed/zorvane-get.exe" "$installed/uninstall.exe" \
  "$menu/Zorvane command line.lnk" "$menu/Uninstall Zorvane.lnk"; do
  if [[ ! -f "$f" ]]; then
    echo "windows-test: the installer did not put ${f#"$WINEPREFIX/"} in place" >&2
    exit 1
  fi
done
echo "windows-test: the installed zorvane-get.exe downloads"
rm -f "$work/out/"*
"$wine" 'C:\Program Files\Zorvane\zorvane-get.exe' -q -n 5 -o "$out_windows" "$url"
check_file sample.bin
echo "windows-test: the uninstaller removes it"
# The uninstaller runs from a copy of itself in the temporary folder and
# returns at once; wineserver -w waits until that copy has ended too.
"$wine" 'C:\Program Files\Zorvane\uninstall.exe' /S
timeout 120 /usr/lib/wine/wineserver -w
if [[ -e "$installed" || -e "$menu" ]]; then
  echo "windows-test: the uninstaller left: $(ls "$installed" "$menu" 2>&1)" >&2
  exit 1
fi
echo "windows-test: all passed"
