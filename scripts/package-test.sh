#!/usr/bin/env bash
# Builds the Debian packages from the build folder (zorvane-get, and zorvane
# when the desktop program was built), checks what each carries (programs, man
# pages, completion, menu entry and icon, copyright and changelog) and what it
# depends on (no Qt for zorvane-get), runs lintian on them, unpacks
# zorvane-get into a temporary root with dpkg -x and runs it: --version, then
# a download from nginx on loopback checked with --checksum. With
# ZORVANE_PACKAGE_INSTALL=1 the packages are also installed with apt-get,
# used and removed. Fails when any step fails.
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
get_deb=("$work"/pkg/zorvane-get_*.deb)
[[ -f "${get_deb[0]}" ]] || fail "no zorvane-get .deb was made"
get_deb="${get_deb[0]}"
depends="$(dpkg-deb -f "$get_deb" Depends)"
echo "package-test: $(basename "$get_deb"), Depends: $depends"
[[ "$depends" == *libc6* ]] || fail "the dependencies miss libc6: $depends"
[[ "$depends" != *qt* ]] || fail "zorvane-get depends on Qt: $depends"
# OpenSSL is loaded when https first needs it: dpkg-shlibdeps cannot see it.
[[ "$depends" == *libssl* ]] || fail "the dependencies miss libssl: $depends"
debs=("$get_deb")

unpacked="$work/root"
dpkg -x "$get_deb" "$unpacked"
for file in usr/bin/zorvane-get usr/share/man/man1/zorvane-get.1.gz \
            usr/share/bash-completion/completions/zorvane-get \
            usr/share/doc/zorvane-get/copyright usr/share/doc/zorvane-get/changelog.gz; do
  [[ -e "$unpacked/$file" ]] || fail "zorvane-get's package lacks /$file"
done
if [[ -x "$build/app/zorvane" ]]; then
  desktop_deb=("$work"/pkg/zorvane_*.deb)
  [[ -f "${desktop_deb[0]}" ]] || fail "no zorvane .deb was made"
  desktop_deb="${desktop_deb[0]}"
  debs+=("$desktop_deb")
  desktop_depends="$(dpkg-deb -f "$desktop_deb" Depends)"
  echo "package-test: $(basename "$desktop_deb"), Depends: $desktop_depends"
  # The window's Chinese texts need a CJK font, and the Qt libraries come
  # from dpkg-shlibdeps beside it.
  [[ "$desktop_depends" == *fonts-noto-cjk* ]] ||
    fail "the dependencies miss fonts-noto-cjk: $desktop_depends"
  [[ "$desktop_depends" == *libqt6widgets6* ]] ||
    fail "the dependencies miss libqt6widgets6: $desktop_depends"
  # The window's icon is an SVG, which Qt reads through its SVG plugin.
  [[ "$desktop_depends" == *libqt6svg6* ]] ||
    fail "the dependencies miss libqt6svg6: $desktop_depends"
  [[ "$desktop_depends" == *libssl* ]] ||
    fail "the dependencies miss libssl: $desktop_depends"
  desktop_root="$work/desktop-root"
  dpkg -x "$desktop_deb" "$desktop_root"
  for file in usr/bin/zorvane usr/share/man/man1/zorvane.1.gz \
              usr/share/applications/zorvane.desktop \
              usr/share/icons/hicolor/scalable/apps/zorvane.svg \
              usr/share/doc/zorvane/copyright usr/share/doc/zorvane/changelog.gz; do
    [[ -e "$desktop_root/$file" ]] || fail "zorvane's package lacks /$file"
  done
  desktop-file-validate "$desktop_root/usr/share/applications/zorvane.desktop" ||
    fail "the .desktop file is not valid"
  [[ -z "$(dpkg -c "$desktop_deb" | grep zorvane-get)" ]] ||
    fail "the desktop package carries zorvane-get"
fi
bash -n "$unpacked/usr/share/bash-completion/completions/zorvane-get"

echo "package-test: lintian ${debs[*]##*/}"
lintian --fail-on error,warning --allow-root --tag-display-limit 0 "${debs[@]}" ||
  fail "lintian found errors or warnings"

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

# Installed and removed as a user would, when asked (CI does): apt-get puts
# them in the system.
if [[ "${ZORVANE_PACKAGE_INSTALL:-0}" == 1 ]]; then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
  fi
  echo "package-test: apt-get install ${debs[*]##*/}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${debs[@]}" >/dev/null
  installed_version="$(/usr/bin/zorvane-get --version)"
  [[ "$installed_version" == "$version" ]] || fail "installed: $installed_version"
  rm -f "$work/out/sample.bin"
  /usr/bin/zorvane-get -q --checksum "sha-256=$want" -o "$work/out/" \
    "http://127.0.0.1:$nginx_port/sample.bin"
  man -w zorvane-get >/dev/null || fail "man does not find zorvane-get's page"
  packages=(zorvane-get)
  if ((${#debs[@]} > 1)); then
    [[ -x /usr/bin/zorvane ]] || fail "zorvane was not installed"
    packages+=(zorvane)
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq "${packages[@]}" >/dev/null
  for file in /usr/bin/zorvane-get /usr/bin/zorvane /usr/share/man/man1/zorvane-get.1.gz; do
    [[ ! -e "$file" ]] || fail "$file is left after removal"
  done
  echo "package-test: installed, used and removed"
else
  echo "package-test: not installed into the system (ZORVANE_PACKAGE_INSTALL=1 does that)"
fi
echo "package-test: all passed"
