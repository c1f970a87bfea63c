#!/usr/bin/env bash
# Cross-builds the engine, zorvane-get, zorvane.exe and the Windows test
# program with mingw-w64, and runs it all under wine on a virtual display:
# the test program (the Win32 window among them), then downloads of a
# generated file with zorvane-get.exe from nginx on loopback: five workers,
# the same SHA-256, and a second download of the same name saved as
# name(1).ext. Then https through Schannel from nginx with certificates of a
# test CA made here: five workers with the CA given by --ca-certificate, the
# same SHA-256; a certificate for another host and one from an unknown issuer
# refused with their reasons; --insecure taking the other host's. Then the
# window end to end: the demo's share link, a folder and a name typed with
# the keyboard, 开始下载, the clip byte-exact and the completion box answered;
# a screenshot of it is left in the build folder (zorvane-window.png). Then
# an AES-128 HLS stream of MPEG-TS segments, made by ffmpeg: zorvane-get.exe
# and the window (its address typed in) save it as one .ts file holding the
# source's frames (zorvane-window-stream.png). Last
# zorvane-setup.exe installs silently, both installed programs start, and the
# uninstaller removes them again. Fails when any step fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${WIN_BUILD_DIR:-$root/build-win}"
"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-2}"
for f in app/zorvane.exe cli/zorvane-get.exe zorvane-setup.exe; do
  if [[ ! -f "$build/$f" ]]; then
    echo "windows-test: the build made no $f" >&2
    exit 1
  fi
done
# The demo's server and clip run on the Linux side of loopback.
linux_build="${LINUX_BUILD_DIR:-$root/build}"
if [[ ! -f "$linux_build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$linux_build" -j"${JOBS:-2}" --target zorvane-demo-server zorvane_demo_clip

work="$(mktemp -d)"
chmod 755 "$work"
wine=/usr/lib/wine/wine64
export WINEPREFIX="$work/wine" WINEDEBUG=-all
# shellcheck source=scripts/nginx-loopback.sh
. "$root/scripts/nginx-loopback.sh"

window_pid=""
cleanup() {
  stop_demo_server 2>/dev/null || true
  if [[ -n "$window_pid" ]]; then kill "$window_pid" 2>/dev/null || true; fi
  nginx_stop "$work/nginx"
  nginx_stop "$work/nginx-tls"
  nginx_stop "$work/nginx-other"
  if [[ -d "$WINEPREFIX" ]]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
  fi
  if [[ -n "${xvfb_pid:-}" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Runs "$@" until it succeeds, at most $1 seconds (polled every 0.1 s).
poll() {
  local seconds="$1"
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    if ((SECONDS >= end)); then return 1; fi
    sleep 0.1
  done
}

# A virtual display for the windows, on the first free display number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
display_named() { [[ -s "$work/display" ]]; }
if ! poll 30 display_named; then
  echo "windows-test: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"

# This prefix only: the dialog and message fonts drawn with a CJK font, so
# that the window's Chinese shows (wine's own fonts have no CJK glyphs).
"$wine" wineboot -i >/dev/null 2>&1
for face in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma"; do
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ \
    /d "Noto Sans CJK SC" /f >/dev/null 2>&1
done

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
# The window end to end: everything typed, the clip saved byte-exact.
# shellcheck source=demo/start-server.sh
. "$root/demo/start-server.sh"
start_demo_server "$linux_build"
clip="$linux_build/demo/zorvane-demo.mp4"
# The visible windows of wine's programs, "id title" a line. xdotool's own
# name search does not match Chinese titles.
windows() {
  local id
  for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "$id $(xdotool getwindowname "$id" 2>/dev/null)"
  done
}
window_titled() { windows | awk -v t="$1" '{ id = $1; $1 = ""; if (substr($0, 2) == t) print id }'; }
titled() { [[ -n "$(window_titled "$1")" ]]; }
not_titled() { [[ -z "$(window_titled "$1")" ]]; }
program_ended() { ! kill -0 "$window_pid" 2>/dev/null; }
# Starts zorvane.exe ($1) pointed at the demo server, waits for its window
# and for its network check to pass (the title is then the bare name).
start_window() {
  ZORVANE_PROBE_URL="$demo_probe" "$wine" "$1" >"$work/window.log" 2>&1 &
  window_pid=$!
  if ! poll 60 titled Zorvane; then
    echo "windows-test: no window of $1 (visible: $(windows | tr '\n' ';'))" >&2
    exit 1
  fi
}
# Closes the window as Alt+F4 does, and waits for the program to end.
close_window() {
  type_into Zorvane xdotool key alt+F4
  if ! poll 30 program_ended; then
    echo "windows-test: zorvane.exe did not end after Alt+F4" >&2
    exit 1
  fi
  wait "$window_pid" 2>/dev/null || true
  window_pid=""
}
# Focuses the window that has the title. There is no window manager: a
# focus asked for while wine still sets up a new window can be lost, so it is
# asked for again (the window looked up anew each time) until it holds.
focus_titled() {
  local title="$1" id attempt
  for attempt in 1 2 3 4 5 6; do
    id="$(window_titled "$title" | head -n 1)"
    if [[ -n "$id" ]] && timeout 5 xdotool windowfocus --sync "$id" 2>/dev/null; then
      return 0
    fi
  done
  return 1
}
# Types into the window that has the title: focus it, then the keys.
type_into() {
  local title="$1"
  shift
  if ! focus_titled "$title"; then
    echo "windows-test: could not focus the window \"$title\" (visible: $(windows | tr '\n' ';')," \
      "focus on $(xdotool getwindowfocus 2>&1))" >&2
    exit 1
  fi
  "$@"
}

# In the window started last: the link typed, 选择目录 pressed and the folder
# typed into its dialog, the name typed, 开始下载 pressed; then the 下载完成
# box awaited, the screen kept as build/SHOT for people to look at (the
# window, its finished panel and the box), and the box answered.
#   download_in_window LINK FOLDER NAME SHOT
download_in_window() {
  local link="$1" folder="$2" name="$3" shot="$4"
  type_into Zorvane xdotool type --delay 15 "$link"
  # Tab to 选择目录, Space presses it; the folder dialog opens.
  type_into Zorvane xdotool key Tab space
  if ! poll 30 titled "请选择您要保存的位置"; then
    echo "windows-test: no folder dialog (visible: $(windows | tr '\n' ';'))" >&2
    exit 1
  fi
  type_into "请选择您要保存的位置" xdotool type --delay 15 "Z:${folder//\//\\}"
  type_into "请选择您要保存的位置" xdotool key Return
  if ! poll 30 not_titled "请选择您要保存的位置"; then
    echo "windows-test: the folder dialog stayed after Enter" >&2
    exit 1
  fi
  # From 选择目录, Tab to the name box, the name, Tab to 开始下载 and Space.
  type_into Zorvane xdotool key Tab
  type_into Zorvane xdotool type --delay 15 "$name"
  type_into Zorvane xdotool key Tab space
  if ! poll 120 titled "下载完成"; then
    echo "windows-test: no completion box for $link (visible: $(windows | tr '\n' ';'))" >&2
    ls -l "$folder" >&2
    exit 1
  fi
  ffmpeg -v error -y -f x11grab -video_size 1024x768 -i "$DISPLAY" -frames:v 1 "$build/$shot"
  type_into "下载完成" xdotool key Return
  if ! poll 30 not_titled "下载完成"; then
    echo "windows-test: the completion box stayed after Enter" >&2
    exit 1
  fi
}

echo "windows-test: zorvane.exe downloads the demo clip typed in from the keyboard"
start_window "$build/app/zorvane.exe"
mkdir -p "$work/clip"
download_in_window "$demo_link" "$work/clip" clip zorvane-window.png
if ! cmp "$clip" "$work/clip/clip.mp4"; then
  echo "windows-test: the window's clip differs from the served one: $(ls -l "$work/clip")" >&2
  exit 1
fi
close_window

# Streams: this build has no libavformat, so an HLS stream of MPEG-TS
# segments is saved as one .ts file (the source's frames, each once); its
# AES-128 segments are decrypted through bcrypt.
mkdir -p "$work/www/hls" "$work/stream"
ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi \
  -i sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 -preset ultrafast -g 25 \
  -pix_fmt yuv420p -c:a aac -b:a 64k -shortest "$work/source.mp4"
printf 'fedcba9876543210' >"$work/www/hls/key.bin"
printf 'key.bin\n%s\n' "$work/www/hls/key.bin" >"$work/keyinfo"
ffmpeg -v error -y -i "$work/source.mp4" -c copy -f hls -hls_time 1 -hls_playlist_type vod \
  -hls_key_info_file "$work/keyinfo" -hls_segment_filename "$work/www/hls/seg%03d.ts" \
  "$work/www/hls/index.m3u8"
chmod -R a+rX "$work/www/hls"
stream_url="http://127.0.0.1:$port/hls/index.m3u8"
frames() {
  ffmpeg -v error -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F, '{ print $NF }'
}
want_frames="$(frames "$work/source.mp4")"
check_stream() {
  local file="$1"
  if [[ ! -f "$file" ]]; then
    echo "windows-test: $file was not saved; the folder holds: $(ls "$(dirname "$file")")" >&2
    exit 1
  fi
  local format
  format="$(ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 "$file")"
  if [[ "$format" != mpegts ]]; then
    echo "windows-test: $file is $format, not MPEG-TS" >&2
    exit 1
  fi
  if [[ "$(frames "$file")" != "$want_frames" ]]; then
    echo "windows-test: $file does not hold the source's frames" >&2
    exit 1
  fi
}
echo "windows-test: zorvane-get.exe -n 5 saves an AES-128 HLS stream as .ts"
"$wine" "$build/cli/zorvane-get.exe" -q -n 5 -o "${out_windows}stream.mp4" "$stream_url"
check_stream "$work/out/stream.ts"

echo "windows-test: zorvane.exe saves a stream address typed in as <name>.ts"
start_window "$build/app/zorvane.exe"
download_in_window "$stream_url" "$work/stream" movie zorvane-window-stream.png
check_stream "$work/stream/movie.ts"
if [[ "$(ls "$work/stream")" != movie.ts ]]; then
  echo "windows-test: the stream's folder holds more than movie.ts: $(ls "$work/stream")" >&2
  exit 1
fi
close_window

echo "windows-test: zorvane-setup.exe /S"
"$wine" "$build/zorvane-setup.exe" /S
installed="$WINEPREFIX/drive_c/Program Files/Zorvane"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Zorvane"
for f in "$installed/zorvane.exe" "$installed/zorvane-get.exe" "$installed/uninstall.exe" \
  "$menu/Zorvane.lnk" "$menu/Zorvane command line.lnk" "$menu/Uninstall Zorvane.lnk"; do
  if [[ ! -f "$f" ]]; then
    echo "windows-test: the installer did not put ${f#"$WINEPREFIX/"} in place" >&2
    exit 1
  fi
done
echo "windows-test: the installed zorvane-get.exe downloads"
rm -f "$work/out/"*
"$wine" 'C:\Program Files\Zorvane\zorvane-get.exe' -q -n 5 -o "$out_windows" "$url"
check_file sample.bin
echo "windows-test: the installed zorvane.exe starts"
start_window 'C:\Program Files\Zorvane\zorvane.exe'
close_window
echo "windows-test: the uninstaller removes them"
# The uninstaller runs from a copy of itself in the temporary folder and
# returns at once; wineserver -w waits until that copy has ended too.
"$wine" 'C:\Program Files\Zorvane\uninstall.exe' /S
timeout 120 /usr/lib/wine/wineserver -w
if [[ -e "$installed" || -e "$menu" ]]; then
  echo "windows-test: the uninstaller left: $(ls "$installed" "$menu" 2>&1)" >&2
  exit 1
fi
echo "windows-test: all passed"
