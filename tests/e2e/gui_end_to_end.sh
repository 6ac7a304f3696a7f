#!/usr/bin/env bash
# The player as a user meets it, under a virtual display: window, transport, keys, tweaks dialog,
# second launch, drop, a bad file, and the sound that reaches the audio device.
# Usage: gui_end_to_end.sh KELVANE MAKE_FIXTURES [XDND_DROP_SOURCE]
# Exit 77 (skipped) when Xvfb or the tools it needs are not available.
set -u
KELVANE="$1"
MAKE_FIXTURES="$2"
XDND_SOURCE="${3:-}"

for tool in Xvfb xdotool xwininfo import convert sox pv; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

WORK="$(mktemp -d /tmp/kelvane-e2e.XXXXXX)"
PIDS=()
cleanup()
{
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    [ -n "${KELVANE_E2E_KEEP:-}" ] && echo "kept $WORK" || rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$WORK/app.log" ] && tail -20 "$WORK/app.log"; exit 1; }
pass() { echo "ok: $*"; }

# Polls a command for up to $1 seconds.
wait_until()
{
    local seconds="$1"; shift
    local end=$((SECONDS + seconds))
    while [ $SECONDS -lt $end ]; do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}

# ---- A display of our own ----------------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS+=($!)
wait_until 10 test -s "$WORK/display" || { echo "SKIP: Xvfb did not start"; exit 77; }
export DISPLAY=":$(head -1 "$WORK/display")"
# A private single-instance folder, home and audio capture for this run only.
mkdir -m 700 "$WORK/run" "$WORK/home"
export XDG_RUNTIME_DIR="$WORK/run" HOME="$WORK/home"
cat > "$WORK/asound.conf" <<ALSA
pcm.!default {
    type plug
    slave { pcm "tofile"; format S16_LE; rate 44100; channels 2 }
    hint { show on description "Capture to file" }
}
pcm.tofile {
    type file
    slave.pcm "null"
    file "|pv -q -L 176400 > $WORK/out.raw"
    format "raw"
}
ALSA
export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$WORK/asound.conf"

"$MAKE_FIXTURES" "$WORK" || fail "fixtures"

# ---- Start with a tune ---------------------------------------------------------------------------
START_NS=$(date +%s%N)
"$KELVANE" "$WORK/tone440.vgm" >"$WORK/app.log" 2>&1 &
APP=$!
PIDS+=($APP)
WID=$(timeout 20 xdotool search --sync --onlyvisible --name '^Kelvane$' | head -1)
[ -n "$WID" ] || fail "no Kelvane window"
echo "window after $(( ($(date +%s%N) - START_NS) / 1000000 )) ms"
window_size() { xwininfo -id "$WID" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
# The window is mapped first and sized to its content right after.
has_panel_size() { [ "$(window_size)" = 431x241 ]; }
wait_until 5 has_panel_size || fail "window is $(window_size), not 431x241"
pass "window 431x241"

shot() { import -window "$WID" "$WORK/shot.png" 2>/dev/null; }
# The md5 of a region of the window (x y w h), from a fresh screenshot.
region()
{
    shot && convert "$WORK/shot.png" -crop "${3}x${4}+${1}+${2}" +repage -depth 8 rgb:- | md5sum | cut -d' ' -f1
}
# The share of near-white pixels in a region, in percent.
white_percent()
{
    shot && convert "$WORK/shot.png" -crop "${3}x${4}+${1}+${2}" +repage -colorspace gray -threshold 80% \
        -format '%[fx:int(100*mean)]' info:
}
changes() # x y w h before-hash
{
    [ "$(region "$1" "$2" "$3" "$4")" != "$5" ]
}

# Regions in window pixels: the display sits at (5, 120).
ELAPSED=(17 154 70 15)
STATUS=(181 169 70 15)
TITLE=(5 132 421 21)
DISPLAY_AREA=(5 120 421 65)
MUTE1=(41 13 17 11)
SOLO7=(129 95 16 11)

sleep 4.5 # the intro animation
xdotool windowfocus --sync "$WID" 2>/dev/null
xdotool mousemove --window "$WID" 173 213 click 1 # play
status_before=$(region "${STATUS[@]}")
elapsed=$(region "${ELAPSED[@]}")
wait_until 5 changes "${ELAPSED[@]}" "$elapsed" || fail "the elapsed time does not move"
pass "elapsed time moves"
[ "$(white_percent "${STATUS[@]}")" -gt 0 ] || fail "no status text"

# ---- Keys ----------------------------------------------------------------------------------------------
mute=$(region "${MUTE1[@]}")
xdotool key F1
wait_until 3 changes "${MUTE1[@]}" "$mute" || fail "F1 does not light FM 1's mute button"
pass "F1 mutes FM 1"
solo=$(region "${SOLO7[@]}")
xdotool key shift+F7
wait_until 3 changes "${SOLO7[@]}" "$solo" || fail "Shift+F7 does not light PSG 1's solo button"
pass "Shift+F7 solos PSG 1"
xdotool key shift+F7 F1 # back to all channels audible

xdotool key ctrl+alt+Home
timeout 10 xdotool search --sync --onlyvisible --name '^Tweaks$' >/dev/null || fail "no tweaks dialog"
pass "Ctrl+Alt+Home opens the tweaks dialog"
xdotool key Escape
xdotool windowfocus --sync "$WID" 2>/dev/null

# ---- The sound so far: the 440 Hz tune ---------------------------------------------------------------
sleep 2
cp "$WORK/out.raw" "$WORK/first.raw" 2>/dev/null || fail "nothing reached the audio device"
sox -t raw -r 44100 -e signed -b 16 -c 2 "$WORK/first.raw" "$WORK/first.wav" || fail "capture unreadable"
rms=$(sox "$WORK/first.wav" -n trim 1 2 remix 1 stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
# The square's overtones would fool the zero-crossing estimate: keep its fundamental only.
pitch=$(sox "$WORK/first.wav" -n trim 1 2 remix 1 lowpass 600 lowpass 600 stat 2>&1 | awk '/Rough +frequency/ {print $3}')
echo "captured: RMS $rms, rough frequency $pitch Hz"
awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }' || fail "the captured sound is silent"
awk -v f="$pitch" 'BEGIN { exit !(f > 420 && f < 460) }' || fail "the captured pitch is $pitch Hz, not 440"
pass "the device hears 440 Hz"

# ---- Turning the tweaks knobs while the tone plays leaves no gap -------------------------------------
# In bytes [$2, $3) of capture $1: the longest run of digital silence (both channels exactly 0) in
# frames, and the number of runs longer than 1 ms (44 frames).
silence_runs()
{
    tail -c +"$(($2 + 1))" "$1" | head -c "$(($3 - $2))" | od -An -v -t d2 -w4 |
        awk '{ if ($1 == 0 && $2 == 0) { run++; if (run > longest) longest = run; if (run == 45) gaps++ } else run = 0 }
             END { print longest + 0, gaps + 0 }'
}
# Drags the knob at window pixel ($2, $3) of window $1 up and down for 2 s (rotary knobs turn with
# vertical drags), a step every 20 ms or slower, and checks that its value box ($4 $5, 72x20) changed.
knob_box() { import -window "$1" "$WORK/tweaks.png" 2>/dev/null && convert "$WORK/tweaks.png" -crop "72x20+${2}+${3}" +repage -depth 8 rgb:- | md5sum; }
turn_knob()
{
    local box
    box=$(knob_box "$1" "$4" "$5")
    xdotool mousemove --window "$1" "$2" "$3" mousedown 1
    local start_ms=$(($(date +%s%N) / 1000000)) elapsed=0
    while [ "$elapsed" -lt 2000 ]; do
        if [ "$elapsed" -lt 1200 ]; then dy=-3; else dy=3; fi
        xdotool mousemove_relative -- 0 "$dy"
        sleep 0.02
        elapsed=$(($(date +%s%N) / 1000000 - start_ms))
    done
    xdotool mouseup 1
    knob_moved() { [ "$(knob_box "$1" "$2" "$3")" != "$4" ]; }
    wait_until 5 knob_moved "$1" "$4" "$5" "$box" || fail "the knob at $2,$3 did not turn"
}
# From the top of the 30 s tone, so that it sounds all along: stop twice (rewinds), play.
xdotool mousemove --window "$WID" 256 213 click 1 click 1 mousemove --window "$WID" 173 213 click 1
xdotool key ctrl+alt+Home
TWID=$(timeout 10 xdotool search --sync --onlyvisible --name '^Tweaks$' | head -1)
[ -n "$TWID" ] || fail "no tweaks dialog for the knob turns"
sleep 1.5 # the capture runs behind the device by its buffers: start after the restart's short gap
storm_start=$(stat -c %s "$WORK/out.raw")
# Knob centres: component position + (36, 40), plus the dialog's frame (4, 30).
turn_knob "$TWID" 136 126 100 146 # YM clock
turn_knob "$TWID" 216 414 180 434 # filter cutoff
storm_end=$(stat -c %s "$WORK/out.raw")
read -r gap gaps <<<"$(silence_runs "$WORK/out.raw" "$storm_start" "$storm_end")"
echo "knob turns: $(((storm_end - storm_start) / 4)) frames captured, longest run of silence $gap frames" \
    "($(awk -v g="$gap" 'BEGIN { printf "%.2f", g / 44.1 }') ms), $gaps runs longer than 1 ms"
[ "$gap" -le 44 ] || fail "turning the clock and cutoff knobs left $gap frames of silence (more than 1 ms)"
pass "turning the clock and cutoff knobs leaves no gap"
xdotool key --window "$TWID" Escape
xdotool windowfocus --sync "$WID" 2>/dev/null

# ---- A second launch hands its file over -------------------------------------------------------------
title=$(region "${TITLE[@]}")
timeout 15 "$KELVANE" "$WORK/tone660.vgz" >"$WORK/second.log" 2>&1 || fail "the second launch did not exit cleanly"
wait_until 5 changes "${TITLE[@]}" "$title" || fail "the first instance did not switch tunes"
[ "$(xdotool search --onlyvisible --name '^Kelvane$' | wc -l)" = 1 ] || fail "a second window opened"
kill -0 "$APP" || fail "the first instance went away"
pass "a second launch switches the running player to its tune"

# ---- A file dropped onto the window ------------------------------------------------------------------
if [ -n "$XDND_SOURCE" ] && [ -f "$XDND_SOURCE" ] && command -v cc >/dev/null &&
    cc -O2 -o "$WORK/xdnd-drop" "$XDND_SOURCE" -lX11 2>/dev/null; then
    title=$(region "${TITLE[@]}")
    timeout 10 "$WORK/xdnd-drop" "$WID" 200 60 "$WORK/tone440.vgm" >/dev/null 2>&1
    wait_until 5 changes "${TITLE[@]}" "$title" || fail "a dropped file did not load"
    pass "a dropped file loads"
else
    echo "note: no XDND drag source here; the drop step is left out"
fi

# ---- Not a VGM log ------------------------------------------------------------------------------------
timeout 15 "$KELVANE" "$WORK/broken.vgm" >>"$WORK/second.log" 2>&1
alert_shown() { [ "$(white_percent "${DISPLAY_AREA[@]}")" -gt 40 ]; }
wait_until 5 alert_shown || fail "no alert for a file that is not a log"
pass "a file that is not a log shows an alert"

# ---- A named pipe named like a log ------------------------------------------------------------------
# Opening it for reading would block until a writer comes: it is refused from its status instead.
sleep 3.5 # the previous alert hides after 3 s
mkfifo "$WORK/x.vgm"
timeout 15 "$KELVANE" "$WORK/x.vgm" >>"$WORK/second.log" 2>&1 || fail "the launch with a named pipe did not exit cleanly"
wait_until 5 alert_shown || fail "no alert for a named pipe"
sleep 3.5
elapsed=$(region "${ELAPSED[@]}")
wait_until 5 changes "${ELAPSED[@]}" "$elapsed" || fail "the elapsed time stands still after a named pipe"
pass "a named pipe shows an alert and the elapsed time keeps moving"

# ---- Extensions in any case -----------------------------------------------------------------------------
title=$(region "${TITLE[@]}")
timeout 15 "$KELVANE" "$WORK/SONG.VGM" >>"$WORK/second.log" 2>&1 || fail "the launch with SONG.VGM did not exit cleanly"
wait_until 5 changes "${TITLE[@]}" "$title" || fail "SONG.VGM did not load"
elapsed=$(region "${ELAPSED[@]}")
wait_until 5 changes "${ELAPSED[@]}" "$elapsed" || fail "SONG.VGM does not play"
pass "SONG.VGM plays"

kill "$APP"
wait "$APP" 2>/dev/null
echo "all end-to-end checks passed"
