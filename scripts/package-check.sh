#!/usr/bin/env bash
# Builds the Debian packages and checks them as a user of a Debian desktop meets them: lintian, the desktop
# entry and the metainfo validated as installed; then (as root only, because it installs into the system)
# installs both packages with apt, runs the installed program offscreen for a throwaway user whose
# administrator presets the server, checks where its files went, and removes the packages again.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "package check FAILED: $*" >&2; exit 1; }
# wait_for SECONDS COMMAND...: polls the command every 0.2 s until it succeeds or the time is up.
wait_for() {
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

bash scripts/package.sh
version=$(sed -n 's/^project(vornNotify VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=build-pkg/vornnotify_${version}_${arch}.deb
server_deb=build-pkg/vornnotify-testserver_${version}_${arch}.deb
[ -f "$deb" ] && [ -f "$server_deb" ] || fail "cpack did not make $deb and $server_deb"

echo "== lintian --pedantic (errors, warnings and pedantic tags fail the check; informational tags are listed)"
lintian_status=0
lintian_out=$(lintian --pedantic --fail-on error,warning,pedantic "$deb" "$server_deb" 2>&1) || lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_out" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors, warnings or pedantic tags"

work=$(mktemp -d /tmp/vorn-package-check.XXXXXX)
installed=""
program=""
server=""
cleanup() {
    [ -z "$program" ] || kill "$program" 2>/dev/null || true
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    if [ -n "$installed" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 \
            vornnotify vornnotify-testserver >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== the package's files, validated where they are installed"
dpkg-deb -x "$deb" "$work/root"
app_id=net.vornnotify.vornNotify
for f in usr/bin/vornNotify usr/libexec/vornnotify/vornNotifySupervisor usr/share/applications/$app_id.desktop usr/share/metainfo/$app_id.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/$app_id.svg usr/share/man/man1/vornNotify.1.gz \
    usr/share/doc/vornnotify/copyright usr/share/doc/vornnotify/README.md \
    usr/share/doc/vornnotify/vornnotify.conf.example; do
    [ -s "$work/root/$f" ] || fail "the package lacks /$f"
done
for size in 16 32 48 64 128 256; do
    png="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    file -b "$png" | grep -q "PNG image data, $size x $size" || fail "/${png#"$work/root/"} is not a $size px PNG"
done
desktop-file-validate "$work/root/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$app_id.metainfo.xml"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"

if [ "$(id -u)" -ne 0 ]; then
    echo "################################################################################"
    echo "# SKIPPED: installing the packages with apt, running the installed program and  #"
    echo "# removing them again need root; run scripts/package-check.sh as root (as CI    #"
    echo "# does) for that part.                                                          #"
    echo "################################################################################"
    exit 0
fi
if dpkg-query -W -f='${db:Status-Status}' vornnotify vornnotify-testserver 2>/dev/null | grep -q installed; then
    echo "################################################################################"
    echo "# SKIPPED: vornnotify is installed on this machine already; the check installs   #"
    echo "# and removes the packages, so it leaves an existing installation alone.         #"
    echo "################################################################################"
    exit 0
fi

echo "== apt install"
ls -1 /usr/bin > "$work/usr-bin.before"
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=120 "./$deb" "./$server_deb"
dpkg -L vornnotify vornnotify-testserver > "$work/package-paths"
[ "$(command -v vornNotify)" = /usr/bin/vornNotify ] || fail "vornNotify is not on PATH as /usr/bin/vornNotify"
[ "$(vornNotify --version)" = "vornNotify $version" ] || fail "vornNotify --version does not say $version"

echo "== the installed program for a throwaway user, with the server preset by an administrator"
home="$work/home"
export HOME="$home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_DIRS="$work/site:/etc/xdg"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$home" "$work/cwd" "$work/site/vornNotify"
install -d -m 0700 "$XDG_RUNTIME_DIR"

mkfifo "$work/push"
exec 3<>"$work/push"
vornTestServer --port 0 --user demo:demo123 <&3 > "$work/server.log" 2>&1 &
server=$!
wait_for 10 grep -q "listening on" "$work/server.log" || fail "the test server did not start"
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log")
printf 'SERVER_URL 127.0.0.1\nSERVER_PORT %s\nLOG_LEVEL 63\n' "$port" > "$work/site/vornNotify/vornnotify.conf"
# A remembered login, so that the program logs in by itself: the settings store's own text format.
mkdir -p "$XDG_CONFIG_HOME/vornNotify"
printf 'int auto_login 1\ntext user_name demo\ntext user_pass_md5 %s\n' \
    "$(printf demo123 | md5sum | cut -d' ' -f1)" > "$XDG_CONFIG_HOME/vornNotify/default.settings"

(cd "$work/cwd" && exec vornNotify) &
program=$!
wait_for 30 grep -q "accepted" "$work/server.log" ||
    fail "the installed program did not log in to the server that the administrator's file names"
[ "$(readlink "/proc/$program/exe")" = /usr/libexec/vornnotify/vornNotifySupervisor ] ||
    fail "the installed program does not run under its crash supervisor"
echo "磁盘告警：/data 使用率 95%" >&3
wait_for 30 grep -q "acknowledged by" "$work/server.log" || fail "the warning was not acknowledged"
history="$XDG_DATA_HOME/vornNotify/WarnHistoryInfo"
wait_for 10 test -s "$history" || fail "no history in $history"
kill -TERM "$program"
status=0
wait "$program" || status=$?
program=""
[ "$status" -eq 0 ] || fail "the installed program ended with status $status after SIGTERM"

echo "== where its files went"
mode() { stat -c %a "$1"; }
logs=("$XDG_STATE_HOME"/vornNotify/log/Log\(vornNotify\)*.txt)
[ -f "${logs[0]}" ] || fail "no log in $XDG_STATE_HOME/vornNotify/log/"
grep -q "run mode:installed, config:$work/site/vornNotify/vornnotify.conf" "${logs[0]}" ||
    fail "the log's first INFO line does not name the installed mode and the administrator's file"
grep -q "vornNotify exit..." "${logs[0]}" || fail "the log does not show a clean exit"
[ "$(mode "$XDG_STATE_HOME/vornNotify/log")" = 700 ] || fail "the log directory is not private"
[ "$(mode "$XDG_DATA_HOME/vornNotify")" = 700 ] || fail "the history directory is not private"
grep -q "^text last_server_ip 127.0.0.1$" "$XDG_CONFIG_HOME/vornNotify/default.settings" ||
    fail "the settings store did not keep the server of the login"
[ -z "$(ls -A "$work/cwd")" ] || fail "the program wrote into its current directory: $(ls -A "$work/cwd")"
[ -z "$(find "$home" -iname '*vorn*')" ] || fail "the program wrote beside the XDG directories: $(find "$home")"
extra=$(ls -1 /usr/bin | diff "$work/usr-bin.before" - | sed -n 's/^> //p' | grep -vx -e vornNotify -e vornTestServer ||
    true)
[ -z "$extra" ] || fail "besides the two programs, /usr/bin gained: $extra"
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
server=""

echo "== apt remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 vornnotify vornnotify-testserver
installed=""
for p in vornnotify vornnotify-testserver; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ -z "$status" ] || [ "$status" = not-installed ] || fail "$p is still known to dpkg as $status"
done
left=""
while read -r path; do
    case "$path" in /usr | /usr/bin | /usr/libexec | /usr/share | /usr/share/* ) [ -d "$path" ] && continue ;; esac
    [ -e "$path" ] && left+=" $path"
done < "$work/package-paths"
[ -z "$left" ] || fail "apt remove left files of the package behind:$left"
[ ! -e /usr/share/doc/vornnotify ] && [ ! -e /usr/share/doc/vornnotify-testserver ] ||
    fail "apt remove left the documentation directories behind"
echo "package check: lintian, desktop entry, metainfo, install, installed run and removal all passed"
