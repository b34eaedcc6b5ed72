#!/usr/bin/env bash
# The Debian package as a technician's laptop meets it: built (scripts/package.sh), checked by
# lintian (no warnings, not only no errors), desktop-file-validate and appstreamcli, unpacked into a temporary root with dpkg-deb -x and run from
# there as an unprivileged user with a fresh home. The program must keep its settings under that
# home's .config/TernlinkDiagN2/, its version file under .cache/TernlinkDiagN2/, write nothing
# beside itself, find its numbers library, and give the same run as the build tree.
#   scripts/check_package.sh [PRESET]     (debug unless another preset is named)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-debug}
fail() { echo "check_package: FAIL: $*" >&2; exit 1; }

deb=$(scripts/package.sh "$preset" 2>/dev/null | tail -n 1)
echo "check_package: $deb"
lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian reports errors or warnings"
desktop-file-validate packaging/desktop/ternlinkdiagn2.desktop || fail "desktop-file-validate"

work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
dpkg-deb -x "$deb" "$work/root"
program="$work/root/usr/bin/TernlinkDiagN2"
desktop-file-validate "$work/root/usr/share/applications/ternlinkdiagn2.desktop" ||
    fail "desktop-file-validate on the installed entry"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/example.ternlink.ternlinkdiagn2.metainfo.xml" ||
    fail "appstreamcli validate on the installed metainfo"
for f in usr/share/bash-completion/completions/TernlinkDiagN2 \
         usr/share/bash-completion/completions/ternlink-sim \
         usr/share/ternlinkdiagn2/results.schema.json \
         usr/share/icons/hicolor/scalable/apps/ternlinkdiagn2.svg \
         usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/ternlinkdiagn2.png; do
    [ -s "$work/root/$f" ] || fail "the package has no /$f"
done
"$work/root/usr/bin/TernlinkDiagN2" --help | grep -q /usr/share/ternlinkdiagn2/results.schema.json ||
    fail "--help does not name the installed results schema"
bash tests/packaging/completion_test.sh "$work/root/usr/share/bash-completion/completions" \
    "$work/root/usr/bin/TernlinkDiagN2" >/dev/null || fail "the installed bash completions"
echo "check_package: lintian, desktop-file-validate, appstreamcli clean; completions, icons, schema installed"

# The unprivileged user: nobody when this runs as root, the user itself otherwise.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    if ! setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
        echo "check_package: SKIP the unprivileged run: setpriv cannot switch to nobody here"
        exit 0
    fi
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
home="$work/home"
mkdir -p "$home/tmp"
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$home"
run() {
    env -i HOME="$home" TMPDIR="$home/tmp" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        QT_QPA_PLATFORM=offscreen TERNLINK_LISTEN_MS=1000 "${as_user[@]}" "$@" </dev/null
}
snapshot() { (cd "$work/root" && find . -printf '%p %s %T@ %m\n' | sort); }
before=$(snapshot)

version=$(run "$program" --version) || fail "--version"
[ "$version" = "TernlinkDiagN2 $(sed -n 's/^project(TernlinkDiagN2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
    fail "--version printed '$version'"
echo "check_package: $version"

mask() { sed 's/^Date: .*/Date: <masked>/'; }
status=0
run "$program" --run all --demo --tree --report-pdf "$home/tmp/report.pdf" \
    >"$work/installed.out" 2>"$work/installed.err" || status=$?
[ -s "$work/installed.out" ] || { cat "$work/installed.err" >&2; fail "the installed run printed nothing"; }
# No XDG_RUNTIME_DIR here (env -i), as under cron or ssh: Qt's own notes stay off standard error.
! grep -Eq '^(QStandardPaths|qt\.|Qt|QFont|This plugin)' "$work/installed.err" ||
    { cat "$work/installed.err" >&2; fail "the installed run printed Qt warnings"; }
! grep -q "numbridge" "$work/installed.err" || { cat "$work/installed.err" >&2; fail "numbridge not found"; }
mkdir -p "$work/data"
want_status=0
env QT_QPA_PLATFORM=offscreen TERNLINK_LISTEN_MS=1000 "build/$preset/bin/TernlinkDiagN2" \
    --run all --demo --tree --report-pdf "$work/data/report.pdf" --data-dir "$work/data" \
    >"$work/built.out" 2>/dev/null </dev/null || want_status=$?
[ "$status" -eq "$want_status" ] || fail "the installed run exited $status, the build tree's $want_status"
diff <(mask <"$work/built.out") <(mask <"$work/installed.out") ||
    fail "the installed run differs from the build tree's"
echo "check_package: --run all --demo --tree as $("${as_user[@]}" id -un): exit $status, output as the build tree's"
[ -f "$home/.config/TernlinkDiagN2/Serial.ini" ] || fail "no Serial.ini under $home/.config/TernlinkDiagN2"

# The update check from the read-only program folder, against a server on 127.0.0.1.
# The check asks for a network interface besides the loopback before it sends anything.
if [ -n "$(hostname -I 2>/dev/null | tr -d ' ')" ]; then
    mkdir -p "$work/www/secure/securefiles"
    printf 'ternlinkdiagn2,99.0.0\r\n' >"$work/www/secure/securefiles/ternlinkdiagn2.ver"
    python3 - "$work/www" "$work/port" <<'PY' &
import functools, http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
open(sys.argv[2] + ".tmp", "w").write(str(server.server_port))
__import__("os").rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
PY
    server_pid=$!
    for _ in $(seq 50); do [ -f "$work/port" ] && break; sleep 0.1; done
    [ -f "$work/port" ] || fail "the loopback server did not start"
    printf '[Update]\r\nServer=http://127.0.0.1:%s\r\nPingAddress=127.0.0.1\r\n' "$(cat "$work/port")" \
        >"$home/.config/TernlinkDiagN2/TernlinkDiagN2.ini"
    [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$home/.config/TernlinkDiagN2/TernlinkDiagN2.ini"
    status=0
    run "$program" --check-update >/dev/null 2>"$work/update.err" || status=$?
    [ "$status" -eq 1 ] || { cat "$work/update.err" >&2; fail "--check-update exited $status, not 1"; }
    grep -q "An Updated version of TernlinkDiagN2 is Available" "$work/update.err" ||
        fail "--check-update did not report the update"
    [ -f "$home/.cache/TernlinkDiagN2/ternlinkdiagn2.ver" ] ||
        fail "the version file is not under $home/.cache/TernlinkDiagN2"
    echo "check_package: --check-update from the read-only program folder: exit 1, update reported"
else
    echo "check_package: SKIP the update check: no network interface besides the loopback"
fi

# Settings beside a program folder the user cannot write do not make it a portable copy.
if [ "$(id -u)" -eq 0 ]; then
    printf '[Update]\r\n' >"$work/root/usr/bin/TernlinkDiagN2.ini"
    before=$(snapshot)
    home="$work/home2"
    mkdir -p "$home/tmp" && chown -R nobody:nogroup "$home"
    run "$program" --run hvacpro --demo >/dev/null 2>&1 || fail "hvacpro run beside read-only settings"
    [ -f "$home/.config/TernlinkDiagN2/Serial.ini" ] ||
        fail "settings beside a read-only program were taken for a portable copy"
    echo "check_package: settings beside the read-only program folder: still the user's folder"
fi

[ "$before" = "$(snapshot)" ] || { diff <(echo "$before") <(snapshot) >&2; fail "files written beside the program"; }
echo "check_package: settings under the fresh home, nothing written beside the program:"
(cd "$work/home" && find .config .cache -type f | sort | sed 's/^/  /')
