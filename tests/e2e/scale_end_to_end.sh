#!/usr/bin/env bash
# The panel on a dense screen, under a virtual display: KELVANE_SCALE and the desktop's Xft.dpi size
# the window, Ctrl+minus steps down, and the next start remembers the step.
# Usage: scale_end_to_end.sh KELVANE TUNE
# Exit 77 (skipped) when Xvfb or the tools it needs are not available.
set -u
KELVANE="$1"
TUNE="$2"

. "$(dirname "$0")/lib.sh"
e2e_require_tools Xvfb xdotool xwininfo xrdb

e2e_begin scale

# -noreset: without it the server forgets root-window resources (Xft.dpi) when its last client leaves.
e2e_start_display 2560x1600 -noreset
mkdir -m 700 "$WORK/run" "$WORK/home" "$WORK/config"
export XDG_RUNTIME_DIR="$WORK/run" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" KELVANE_NO_MPRIS=1
unset KELVANE_SCALE GDK_SCALE

APP_PID=
start_player()
{
    "$@" "$KELVANE" "$TUNE" > "$WORK/app.log" 2>&1 &
    APP_PID=$!
    PIDS+=($APP_PID)
    WID=$(timeout 20 xdotool search --sync --onlyvisible --name '^Kelvane$' | head -1)
    [ -n "$WID" ] || fail "no window"
}
stop_player()
{
    kill "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
}
window_size() { xwininfo -id "$WID" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
size_is() { [ "$(window_size)" = "$1" ]; }

start_player env KELVANE_SCALE=2
wait_until 10 size_is 862x482 || fail "KELVANE_SCALE=2 gave $(window_size), not 862x482"
pass "KELVANE_SCALE=2 opens an 862x482 window"
stop_player

echo "Xft.dpi: 192" | xrdb -nocpp -merge
start_player env
wait_until 10 size_is 862x482 || fail "Xft.dpi 192 gave $(window_size), not 862x482"
pass "Xft.dpi 192 opens an 862x482 window"

xdotool windowfocus --sync "$WID"
xdotool key ctrl+minus
wait_until 10 size_is 754x422 || fail "Ctrl+minus gave $(window_size), not 754x422 (1.75x)"
pass "Ctrl+minus steps down to 1.75x"
stop_player

start_player env
wait_until 10 size_is 754x422 || fail "the next start gave $(window_size), not the remembered 1.75x"
pass "the next start remembers 1.75x over the desktop's 2x"
xdotool windowfocus --sync "$WID"
xdotool key ctrl+0
wait_until 10 size_is 431x241 || fail "Ctrl+0 gave $(window_size), not 431x241"
pass "Ctrl+0 goes back to 1x"
stop_player
grep -q '^zoom *= *1$' "$WORK/config/kelvane/settings" || fail "settings file: $(cat "$WORK/config/kelvane/settings")"
pass "the settings file keeps zoom = 1"
echo "scale end-to-end: all checks passed"
