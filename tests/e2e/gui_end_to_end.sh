#!/usr/bin/env bash
# The player as a user meets it, under a virtual display: window, transport, keys (without a click
# first), tweaks dialog, file chooser, second launch (relative path), a second player with a runtime
# folder of its own, a planted framework lock, patch files, drop, a bad file, and the sound that
# reaches the audio device, and a pack (order, gapless hand-over, previous and next, an empty one).
# Usage: gui_end_to_end.sh KELVANE MAKE_FIXTURES [XDND_DROP]   (XDND_DROP: tests/e2e/XdndDrop.c built)
# Exit 77 (skipped) when Xvfb or the tools it needs are not available.
set -u
KELVANE="$1"
MAKE_FIXTURES="$2"
XDND_DROP="${3:-}"

. "$(dirname "$0")/lib.sh"
e2e_require_tools Xvfb xdotool xwininfo import convert sox pv

e2e_begin e2e

# ---- A display of our own ----------------------------------------------------------------------
e2e_start_display 1280x800
# A private single-instance folder, home and audio capture for this run only.
mkdir -m 700 "$WORK/run" "$WORK/home"
export XDG_RUNTIME_DIR="$WORK/run" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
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

# ---- The framework's own single-instance lock, planted by another process -------------------------
# JUCE's rule (off in Kelvane) would see this lock, shared by every user of the machine, and quit.
JUCE_LOCK=/var/tmp/juceAppLock_Kelvane
[ -d /var/tmp ] || JUCE_LOCK=/tmp/juceAppLock_Kelvane
[ -e "$JUCE_LOCK" ] || PLANTED_LOCK="$JUCE_LOCK"
"$MAKE_FIXTURES" --hold-app-lock Kelvane >"$WORK/lock.out" 2>&1 &
PIDS+=($!)
wait_until 10 grep -q -E 'held|busy' "$WORK/lock.out" || fail "could not plant $JUCE_LOCK"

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
wait_until 10 has_panel_size || fail "window is $(window_size), not 431x241"
pass "window 431x241, although another process holds $JUCE_LOCK"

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
region_is() # x y w h hash
{
    [ "$(region "$1" "$2" "$3" "$4")" = "$5" ]
}

# Regions in window pixels: the display sits at (5, 120).
ELAPSED=(17 154 70 15)
STATUS=(181 169 70 15)
TITLE=(5 132 421 21)
DISPLAY_AREA=(5 120 421 65)
MUTE1=(41 13 17 11)
SOLO7=(129 95 16 11)

sleep 4.5 # the intro animation
# The window gets the focus as a window manager would give it; nothing is clicked before the keys.
xdotool windowfocus --sync "$WID" 2>/dev/null

# ---- Keys, from the start (no click on the panel first) ------------------------------------------
# F1 lights FM 1's mute button and a second F1 puts it out again. The button's unlit picture is
# taken once, at the start: right after a dialog closes, the screen still shows the dialog where it
# covered the panel until the player's next repaint (up to one beat of the framework's repaint timer).
MUTE1_UNLIT=$(region "${MUTE1[@]}")
TITLE_FIRST=$(region "${TITLE[@]}")
f1_toggles()
{
    wait_until 3 region_is "${MUTE1[@]}" "$MUTE1_UNLIT" || return 1
    xdotool key F1
    wait_until 3 changes "${MUTE1[@]}" "$MUTE1_UNLIT" || return 1
    xdotool key F1
    wait_until 3 region_is "${MUTE1[@]}" "$MUTE1_UNLIT"
}
f1_toggles || fail "F1 does not mute FM 1 before the panel was clicked"
pass "F1 mutes FM 1 right after start"
solo=$(region "${SOLO7[@]}")
xdotool key shift+F7
wait_until 3 changes "${SOLO7[@]}" "$solo" || fail "Shift+F7 does not light PSG 1's solo button"
pass "Shift+F7 solos PSG 1"
xdotool key shift+F7 # back to all channels audible

xdotool mousemove --window "$WID" 173 213 click 1 # play
status_before=$(region "${STATUS[@]}")
elapsed=$(region "${ELAPSED[@]}")
wait_until 5 changes "${ELAPSED[@]}" "$elapsed" || fail "the elapsed time does not move"
pass "elapsed time moves"
[ "$(white_percent "${STATUS[@]}")" -gt 0 ] || fail "no status text"

xdotool key ctrl+alt+Home
timeout 10 xdotool search --sync --onlyvisible --name '^Tweaks$' >/dev/null || fail "no tweaks dialog"
pass "Ctrl+Alt+Home opens the tweaks dialog"
xdotool key Escape
wait_until 5 sh -c "! xdotool search --onlyvisible --name '^Tweaks\$' >/dev/null" || fail "Escape leaves the tweaks dialog open"
xdotool windowfocus --sync "$WID" 2>/dev/null
f1_toggles || fail "F1 does nothing after Escape closed the tweaks dialog"
pass "F1 works after the tweaks dialog closes"

# The file chooser, cancelled: the keys still work without a click.
xdotool mousemove --window "$WID" 99 213 click 1 # open
CHOOSER=$(timeout 10 xdotool search --sync --onlyvisible --name 'Select a VGM file' | head -1)
[ -n "$CHOOSER" ] || fail "no file chooser"
xdotool windowfocus --sync "$CHOOSER" 2>/dev/null
xdotool key Escape
wait_until 5 sh -c "! xdotool search --onlyvisible --name 'Select a VGM file' >/dev/null" || fail "Escape leaves the file chooser open"
xdotool windowfocus --sync "$WID" 2>/dev/null
f1_toggles || fail "F1 does nothing after the file chooser was cancelled"
pass "F1 works after the file chooser is cancelled"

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

# ---- A second launch hands its file over, named relative to its own folder ---------------------------
# The first tune's title, once the panel has repainted what the dialog covered.
wait_until 3 region_is "${TITLE[@]}" "$TITLE_FIRST" || fail "the panel does not show the first title after the dialog"
title=$TITLE_FIRST
(cd "$WORK" && timeout 15 "$KELVANE" tone660.vgz) >"$WORK/second.log" 2>&1 || fail "the second launch did not exit cleanly"
wait_until 5 changes "${TITLE[@]}" "$title" || fail "the first instance did not switch tunes"
[ "$(xdotool search --onlyvisible --name '^Kelvane$' | wc -l)" = 1 ] || fail "a second window opened"
kill -0 "$APP" || fail "the first instance went away"
pass "a second launch from another folder switches the running player to tone660.vgz"

# ---- Pause: the patch files go into a private folder, not /tmp itself ------------------------------
xdotool mousemove --window "$WID" 214 213 click 1 # pause
patches_written() { ls "$WORK"/run/kelvane/patches-*/"tone660 - YM1.repatch" >/dev/null 2>&1; }
wait_until 5 patches_written || fail "no patch files in $WORK/run/kelvane/patches-*"
patch_folder=$(dirname "$(ls "$WORK"/run/kelvane/patches-*/"tone660 - YM1.repatch")")
[ "$(stat -c %a "$patch_folder")" = 700 ] || fail "the patch folder is open to others ($(stat -c %a "$patch_folder"))"
for tmp in /tmp "${TMPDIR:-/tmp}"; do
    [ ! -e "$tmp/tone660 - YM1.repatch" ] && [ ! -e "$tmp/tone660 - YM1.dmp" ] || fail "patch files in $tmp"
done
pass "pause writes the patches into $patch_folder (0700), none into /tmp"
xdotool mousemove --window "$WID" 173 213 click 1 # play on

# ---- A second player with a runtime folder of its own: its own window --------------------------------
# It starts with a relative path, and with ALSA's plain configuration: on a machine without a sound
# card that is a player without an audio device, which must not claim to play.
mkdir -m 700 "$WORK/run2"
(cd "$WORK" && exec env XDG_RUNTIME_DIR="$WORK/run2" ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf \
    "$KELVANE" tone660.vgz) >"$WORK/other.log" 2>&1 &
OTHER=$!
PIDS+=($OTHER)
two_windows() { [ "$(xdotool search --onlyvisible --name '^Kelvane$' | wc -l)" = 2 ]; }
wait_until 20 two_windows || fail "a player with another runtime folder opened no window"
OTHER_WID=$(xdotool search --onlyvisible --name '^Kelvane$' | grep -v "^$WID\$" | head -1)
kill -0 "$APP" || fail "the first player went away"
pass "a player with another runtime folder opens its own window while the first plays"
sleep 5 # its intro animation
other_region() { import -window "$OTHER_WID" "$WORK/other.png" 2>/dev/null &&
    convert "$WORK/other.png" -crop "${3}x${4}+${1}+${2}" +repage -depth 8 rgb:- | md5sum | cut -d' ' -f1; }
import -window "$OTHER_WID" "$WORK/other.png" 2>/dev/null
[ "$(convert "$WORK/other.png" -crop "${TITLE[2]}x${TITLE[3]}+${TITLE[0]}+${TITLE[1]}" +repage -colorspace gray \
    -threshold 80% -format '%[fx:int(1000*mean)]' info:)" -gt 0 ] || fail "the other player shows no title for tone660.vgz"
pass "a relative path at start opens its tune"
if [ ! -e /proc/asound/cards ] || grep -q "no soundcards" /proc/asound/cards; then
    sleep 3.5 # the "No audio output device!" alert fades
    [ "$(other_region "${STATUS[@]}")" != "$(region "${STATUS[@]}")" ] ||
        fail "the player without an audio device shows the same status as the playing one"
    elapsed=$(other_region "${ELAPSED[@]}")
    sleep 1
    [ "$(other_region "${ELAPSED[@]}")" = "$elapsed" ] || fail "the elapsed time moves without an audio device"
    pass "without an audio device the panel does not claim to play"
    cp "$WORK/other.png" "$WORK/no-device.png"
fi
kill "$OTHER"
wait "$OTHER" 2>/dev/null

# ---- A file dropped onto the window ------------------------------------------------------------------
if [ -n "$XDND_DROP" ] && [ -x "$XDND_DROP" ]; then
    title=$(region "${TITLE[@]}")
    timeout 10 "$XDND_DROP" "$WID" 200 60 "$WORK/tone440.vgm" || fail "the window did not take the drop"
    wait_until 5 changes "${TITLE[@]}" "$title" || fail "a dropped file did not load"
    pass "a dropped file loads"
else
    echo "note: built without libx11, so there is no XDND drag source; the drop step is left out"
fi

# ---- Not a VGM log ------------------------------------------------------------------------------------
timeout 15 "$KELVANE" "$WORK/broken.vgm" >>"$WORK/second.log" 2>&1
alert_shown() { [ "$(white_percent "${DISPLAY_AREA[@]}")" -gt 40 ]; }
wait_until 5 alert_shown || fail "no alert for a file that is not a log"
pass "a file that is not a log shows an alert"

# A second launch with PATH that cannot play: an alert shows and the tune playing plays on.
alert_and_plays_on() {
    local path=$1 what=$2
    sleep 3.5 # an earlier alert hides after 3 s
    timeout 15 "$KELVANE" "$path" >>"$WORK/second.log" 2>&1 || fail "the launch with $what did not exit cleanly"
    wait_until 5 alert_shown || fail "no alert for $what"
    sleep 3.5
    local elapsed
    elapsed=$(region "${ELAPSED[@]}")
    wait_until 5 changes "${ELAPSED[@]}" "$elapsed" || fail "the tune stopped after $what"
    pass "$what shows an alert and the tune plays on"
}

# ---- A named pipe named like a log ------------------------------------------------------------------
# Opening it for reading would block until a writer comes: it is refused from its status instead.
mkfifo "$WORK/x.vgm"
alert_and_plays_on "$WORK/x.vgm" "a named pipe"

# ---- Extensions in any case -----------------------------------------------------------------------------
title=$(region "${TITLE[@]}")
timeout 15 "$KELVANE" "$WORK/SONG.VGM" >>"$WORK/second.log" 2>&1 || fail "the launch with SONG.VGM did not exit cleanly"
wait_until 5 changes "${TITLE[@]}" "$title" || fail "SONG.VGM did not load"
elapsed=$(region "${ELAPSED[@]}")
wait_until 5 changes "${ELAPSED[@]}" "$elapsed" || fail "SONG.VGM does not play"
pass "SONG.VGM plays"

# ---- An empty pack: an alert, and the tune plays on ---------------------------------------------------
mkdir "$WORK/empty"
alert_and_plays_on "$WORK/empty" "an empty folder"

# ---- A pack: a folder plays its tracks in order, gapless, and the keys move between them ----------
captured() { stat -c %s "$WORK/out.raw"; }
# The rough pitch of the captured sound from byte $1 for $2 tenths of a second, below $3 Hz only
# (the square's overtones would fool the zero-crossing estimate).
pitch_at()
{
    tail -c +"$(($1 / 4 * 4 + 1))" "$WORK/out.raw" | head -c "$((176400 * $2 / 10))" >"$WORK/slice.raw"
    sox -t raw -r 44100 -e signed -b 16 -c 2 "$WORK/slice.raw" -n remix 1 lowpass "$3" lowpass "$3" stat 2>&1 |
        awk '/Rough +frequency/ {print $3}'
}
title=$(region "${TITLE[@]}")
timeout 15 "$KELVANE" "$WORK/pack" >>"$WORK/second.log" 2>&1 || fail "the launch with a pack did not exit cleanly"
wait_until 5 changes "${TITLE[@]}" "$title" || fail "the pack's first track did not start"
first_at=$(captured)
sleep 0.5
high_title=$(region "${TITLE[@]}")
wait_until 8 changes "${TITLE[@]}" "$high_title" || fail "the second track did not follow the first"
second_at=$(captured)
low_title=$(region "${TITLE[@]}")
sleep 3.5
# The capture reaches the file through a rate-limited pipe, behind the device: the first track is
# measured over the second before the capture's last 0.5 s when the hand-over showed, the second
# from 1.5 s after it.
high=$(pitch_at "$((second_at - 176400 * 3 / 2))" 10 900)
low=$(pitch_at "$((second_at + 176400 * 3 / 2))" 15 600)
read -r gap gaps <<<"$(silence_runs "$WORK/out.raw" "$first_at" "$((second_at + 176400 * 2))")"
echo "pack: first track $high Hz, after the hand-over $low Hz; longest digital silence across it $gap frames"
awk -v f="$high" 'BEGIN { exit !(f > 630 && f < 690) }' || fail "the first track sounds at $high Hz, not 660"
awk -v f="$low" 'BEGIN { exit !(f > 420 && f < 460) }' || fail "the second track sounds at $low Hz, not 440"
[ "$gap" -le 44 ] || fail "the hand-over left $gap frames of silence (more than 1 ms)"
pass "a folder plays 660 Hz, then 440 Hz without a gap, and the title follows"
grep -q "lastPack = $WORK/pack" "$HOME/.config/kelvane/settings" || fail "the settings do not remember the pack"
pass "the settings file remembers the pack"

# The keys, on a pack of two 30 s tracks (time enough for them): N and the next key skip, P
# twice goes back to this track's start and then (within 3 s) to the track before.
mkdir "$WORK/album"
cp "$WORK/tone440.vgm" "$WORK/album/1 - low.vgm"
cp "$WORK/tone660.vgz" "$WORK/album/2 - high.vgz"
title=$(region "${TITLE[@]}")
timeout 15 "$KELVANE" "$WORK/album" >>"$WORK/second.log" 2>&1 || fail "the launch with an album did not exit cleanly"
wait_until 5 changes "${TITLE[@]}" "$title" || fail "the album's first track did not start"
sleep 0.3
first_title=$(region "${TITLE[@]}")
xdotool key n
wait_until 3 changes "${TITLE[@]}" "$first_title" || fail "N did not skip to the next track"
next_title=$(region "${TITLE[@]}")
xdotool key p key p
wait_until 3 region_is "${TITLE[@]}" "$first_title" || fail "P P did not go back to the first track"
pass "N skips to the next track and P goes back"
xdotool mousemove --window "$WID" 405 213 click 1 # next
wait_until 3 region_is "${TITLE[@]}" "$next_title" || fail "the next key did not skip to the next track"
pass "the next key skips"

# ---- A folder dropped onto the window -------------------------------------------------------------------
if [ -n "$XDND_DROP" ] && [ -x "$XDND_DROP" ]; then
    # Once in several loaded runs the framework took the drop but its XdndFinished did not come within
    # the helper's 5 s: a second drop of the same folder is harmless, and the title check below says
    # whether the folder was taken.
    if ! timeout 10 "$XDND_DROP" "$WID" 200 60 "$WORK/pack"; then
        echo "the first drop did not finish: dropping again"
        timeout 10 "$XDND_DROP" "$WID" 200 60 "$WORK/pack" || fail "the window did not take the folder"
    fi
    wait_until 5 region_is "${TITLE[@]}" "$high_title" || fail "a dropped folder did not play its first track"
    pass "a dropped folder plays"
fi

kill "$APP"
wait "$APP" 2>/dev/null
echo "all end-to-end checks passed"
