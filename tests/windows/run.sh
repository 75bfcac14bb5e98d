#!/usr/bin/env bash
# Runs the host tests against the Windows build (build/win/TavrinIPTV.exe)
# under Debian's Wine: the integration tests and a browser test with
# TAVRIN_TARGET=windows, and the checks that only the Windows build has
# (tests/windows/*.wine.js). One Wine prefix and one Wine server session for
# the whole run (a fresh prefix takes about 15 s to make), on a virtual
# display for the message boxes.
#   tests/windows/run.sh [test files...]
set -euo pipefail
cd "$(dirname "$0")/../.."

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
EXE=build/win/TavrinIPTV.exe
fail() { echo "Windows tests: $*" >&2; exit 1; }
[ -x "$WINE" ] && [ -x "$WINESERVER" ] || fail "Wine is missing ($WINE): run tools/install.sh"
command -v xvfb-run >/dev/null || fail "xvfb-run is missing: run tools/install.sh"
[ -f "$EXE" ] && [ -f build/win/tavrin-test-dialog.exe ] || fail "$EXE is missing: run make windows"
[ -x build/tavrin-iptv ] || fail "build/tavrin-iptv is missing (the Linux build, compared with): run make build"

if [ -z "${TAVRIN_WINE_DISPLAY:-}" ]; then
  exec env TAVRIN_WINE_DISPLAY=1 xvfb-run -a -s '-screen 0 1280x800x24' "$0" "$@"
fi

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-wine-XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
# Wine's background processes inherit the streams of whatever starts them:
# their output goes to files, never through a pipe that would then not end.
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$WINESERVER" -p >"$WINEPREFIX.server.log" 2>&1 </dev/null
started=$(date +%s)
"$WINE" wineboot -i >"$WINEPREFIX.boot.log" 2>&1 </dev/null || fail "wineboot failed: $(tail -5 "$WINEPREFIX.boot.log")"
# A program that crashes ends at once instead of waiting in Wine's debugger.
"$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
  >>"$WINEPREFIX.boot.log" 2>&1 </dev/null || fail "could not turn off Wine's debugger"
rm -f "$WINEPREFIX.server.log" "$WINEPREFIX.boot.log"
echo "Wine prefix ready in $(( $(date +%s) - started )) s"

if [ $# -eq 0 ]; then
  set -- tests/integration/*.test.js tests/e2e/smoke.test.js tests/e2e/signin.test.js tests/windows/*.wine.js
fi
TAVRIN_TARGET=windows node --test --test-concurrency=1 "$@"
