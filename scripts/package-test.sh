#!/usr/bin/env bash
# Builds the Debian package from the build folder, unpacks it into a
# temporary root with dpkg -x and runs what it holds: zorvane-get --version,
# then a download from nginx on loopback checked with --checksum. Also checks
# that the package carries the man page and the bash completion and that
# dpkg-shlibdeps named the libraries' packages. Fails when any step fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

work="$(mktemp -d)"
chmod 755 "$work"
# shellcheck source=scripts/nginx-loopback.sh
. "$root/scripts/nginx-loopback.sh"
cleanup() {
  nginx_stop "$work/nginx"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package-test: $*" >&2
  exit 1
}

echo "package-test: cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
debs=("$work"/pkg/*.deb)
[[ -f "${debs[0]}" ]] || fail "no .deb was made"
deb="${debs[0]}"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "package-test: $(basename "$deb"), Depends: $depends"
[[ "$depends" == *libc6* ]] || fail "the dependencies miss libc6: $depends"

unpacked="$work/root"
dpkg -x "$deb" "$unpacked"
for file in usr/bin/zorvane-get usr/share/man/man1/zorvane-get.1.gz \
            usr/share/bash-completion/completions/zorvane-get; do
  [[ -e "$unpacked/$file" ]] || fail "the package lacks /$file"
done
if [[ -x "$build/app/zorvane" ]]; then
  [[ -x "$unpacked/usr/bin/zorvane" ]] || fail "the package lacks /usr/bin/zorvane"
  # The window's Chinese texts need a CJK font, and the Qt libraries come
  # from dpkg-shlibdeps beside it.
  [[ "$depends" == *fonts-noto-cjk* ]] || fail "the dependencies miss fonts-noto-cjk: $depends"
  [[ "$depends" == *libqt6widgets6* ]] || fail "the dependencies miss libqt6widgets6: $depends"
fi
bash -n "$unpacked/usr/share/bash-completion/completions/zorvane-get"

get="$unpacked/usr/bin/zorvane-get"
version="$("$get" --version)"
echo "package-test: $version"
[[ "$version" == "zorvane-get "* ]] || fail "unexpected --version: $version"

mkdir -p "$work/www" "$work/out"
head -c $((3 * 1024 * 1024 + 4321)) /dev/urandom >"$work/www/sample.bin"
chmod 644 "$work/www/sample.bin"
want="$(sha256sum <"$work/www/sample.bin" | cut -d' ' -f1)"
nginx_start "$work/nginx" "$work/www"
echo "package-test: a download from nginx on port $nginx_port"
"$get" -q -n 5 --checksum "sha-256=$want" -o "$work/out/" \
  "http://127.0.0.1:$nginx_port/sample.bin"
got="$(sha256sum <"$work/out/sample.bin" | cut -d' ' -f1)"
[[ "$got" == "$want" ]] || fail "the saved file differs from the served one"
echo "package-test: all passed"
