#!/usr/bin/env bash
# The player on a private session bus, driven as the desktop's media keys and widgets drive it
# (MPRIS 2 through playerctl and gdbus), under a virtual display with its sound captured.
# Usage: mpris_end_to_end.sh KELVANE MAKE_FIXTURES
# Exit 77 (skipped) when Xvfb, D-Bus or the tools it needs are not available.
set -u
KELVANE="$1"
MAKE_FIXTURES="$2"

. "$(dirname "$0")/lib.sh"
e2e_require_tools Xvfb xdotool xwininfo import convert sox pv file dbus-run-session dbus-monitor playerctl gdbus
# Everything below runs on a session bus of its own, which ends with the script.
if [ -z "${KELVANE_MPRIS_E2E_BUS:-}" ]; then
    KELVANE_MPRIS_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

e2e_begin mpris-e2e

e2e_start_display 1280x800 -noreset
mkdir -m 700 "$WORK/run" "$WORK/run2" "$WORK/run3" "$WORK/home"
export XDG_RUNTIME_DIR="$WORK/run" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
cat > "$WORK/asound.conf" <<ALSA
pcm.!default {
    type plug
    slave { pcm "tofile"; format S16_LE; rate 44100; channels 2 }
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

NAME=org.mpris.MediaPlayer2.kelvane
OBJECT=/org/mpris/MediaPlayer2
PLAYER=org.mpris.MediaPlayer2.Player
ctl() { playerctl -p kelvane "$@" 2>/dev/null; }
bus_get() { gdbus call --session --dest "$NAME" --object-path "$OBJECT" \
    --method org.freedesktop.DBus.Properties.Get "$PLAYER" "$1"; }

# ---- Started with a tune, on the bus from the start ------------------------------------------------------
"$KELVANE" "$WORK/tone440.vgm" >"$WORK/app.log" 2>&1 &
APP=$!
PIDS+=($APP)
# xdotool may trip over a window that goes away while it looks (BadWindow): look again.
window_of() { xdotool search --onlyvisible --pid "$1" --name '^Kelvane$' 2>/dev/null | head -1; }
has_window() { [ -n "$(window_of "$1")" ]; }
wait_until 20 has_window "$APP" || fail "no Kelvane window"
WID=$(window_of "$APP")
listed() { playerctl -l 2>/dev/null | grep -qx kelvane; }
wait_until 10 listed || fail "playerctl -l does not list kelvane: $(playerctl -l 2>&1)"
pass "playerctl -l lists kelvane"

introspection=$(gdbus introspect --session --dest "$NAME" --object-path "$OBJECT")
for interface in org.mpris.MediaPlayer2 org.mpris.MediaPlayer2.Player; do
    grep -q "interface $interface {" <<<"$introspection" || fail "introspection lacks $interface"
done
pass "gdbus introspect lists both interfaces"

# The tune loads off the message thread: the bus may be up a moment before it is.
title_is() { [ "$(ctl metadata xesam:title)" = "$1" ]; }
wait_until 5 title_is "Tone 440" || fail "title is '$(ctl metadata xesam:title)'"
[ "$(ctl metadata xesam:url)" = "file://$WORK/tone440.vgm" ] || fail "url is '$(ctl metadata xesam:url)'"
[ "$(ctl metadata mpris:length)" = 30000000 ] || fail "length is '$(ctl metadata mpris:length)'"
art="$(ctl metadata mpris:artUrl)"
[ "$art" = "file://$WORK/run/kelvane/mpris-art.png" ] || fail "artUrl is '$art'"
file "$WORK/run/kelvane/mpris-art.png" | grep -q "PNG image" || fail "the cover is not a PNG"
pass "metadata: title, url, length and cover of the tune"
[ "$(ctl status)" = Playing ] || fail "status is '$(ctl status)', not Playing"

shot() { import -window "$WID" "$WORK/shot.png" 2>/dev/null; }
region()
{
    shot && convert "$WORK/shot.png" -crop "${3}x${4}+${1}+${2}" +repage -depth 8 rgb:- | md5sum | cut -d' ' -f1
}
changes() { [ "$(region "$1" "$2" "$3" "$4")" != "$5" ]; }
same() { [ "$(region "$1" "$2" "$3" "$4")" = "$5" ]; }
# Regions in window pixels (the panel's components; the display sits at (5, 120)).
PAUSE_KEY=(194 191 41 45)
VOLUME_KNOB=(311 191 41 51)
TIME_BAR=(77 157 277 11)
ELAPSED=(17 154 70 15)
PLAY_AT=(173 213)
PAUSE_AT=(214 213)
STOP_AT=(256 213)

# The RMS of one channel of what the device received from byte offset $1 on, over $2 seconds.
bytes_now() { stat -c %s "$WORK/out.raw" 2>/dev/null || echo 0; }
has_bytes() { [ "$(bytes_now)" -ge "$1" ]; }
rms_from()
{
    local from="$1" seconds="$2"
    local bytes=$((seconds * 176400))
    wait_until $((seconds + 5)) has_bytes $((from + bytes)) || { echo 0; return; }
    tail -c +$((from + 1)) "$WORK/out.raw" | head -c "$bytes" >"$WORK/part.raw"
    sox -t raw -r 44100 -e signed -b 16 -c 2 "$WORK/part.raw" -n remix 1 stat 2>&1 | awk '/RMS +amplitude/ {print $3}'
}
louder() { awk -v r="$1" -v t="$2" 'BEGIN { exit !(r > t) }'; }

sleep 4.5 # the intro animation
louder "$(rms_from "$(bytes_now)" 1)" 0.01 || fail "the tune is not heard before pausing"

# ---- play-pause pauses (silence, pause key lit) and resumes -------------------------------------------
key_up=$(region "${PAUSE_KEY[@]}")
ctl play-pause
status_is() { [ "$(ctl status)" = "$1" ]; }
wait_until 3 status_is Paused || fail "play-pause does not pause: status '$(ctl status)'"
wait_until 3 changes "${PAUSE_KEY[@]}" "$key_up" || fail "the pause key is not lit"
# The capture lags the device by its buffers and the pipe's: the second after them is silent.
silent_second()
{
    local tries
    for tries in 1 2 3 4; do
        rms=$(rms_from "$(bytes_now)" 1)
        louder "$rms" 0.001 || return 0
    done
    return 1
}
silent_second || fail "the captured audio is not silent while paused (RMS $rms)"
pass "play-pause pauses: status Paused, pause key lit, the device hears silence (RMS $rms)"
ctl play-pause
wait_until 3 status_is Playing || fail "play-pause does not resume: status '$(ctl status)'"
wait_until 3 same "${PAUSE_KEY[@]}" "$key_up" || fail "the pause key stays lit"
sleep 0.3
rms=$(rms_from "$(bytes_now)" 1)
louder "$rms" 0.01 || fail "the captured audio stays silent after resuming (RMS $rms)"
pass "play-pause resumes: status Playing, pause key up, the tune is heard again (RMS $rms)"

# ---- The panel's own keys show on the bus ----------------------------------------------------------------
xdotool windowfocus --sync "$WID" 2>/dev/null
xdotool mousemove --window "$WID" "${PAUSE_AT[@]}" click 1
wait_until 2 status_is Paused || fail "the panel's pause key: status '$(ctl status)'"
xdotool mousemove --window "$WID" "${PLAY_AT[@]}" click 1
wait_until 2 status_is Playing || fail "the panel's play key: status '$(ctl status)'"
xdotool mousemove --window "$WID" "${STOP_AT[@]}" click 1
wait_until 2 status_is Stopped || fail "the panel's stop key: status '$(ctl status)'"
pass "playerctl status follows the panel's pause, play and stop keys"

# ---- A seek from the bus moves the time bar and is signalled ---------------------------------------------
dbus-monitor --session "type='signal',interface='$PLAYER',member='Seeked'" >"$WORK/signals.log" 2>&1 &
PIDS+=($!)
sleep 0.5
bar=$(region "${TIME_BAR[@]}")
elapsed=$(region "${ELAPSED[@]}")
ctl position 10
wait_until 3 changes "${TIME_BAR[@]}" "$bar" || fail "position 10 does not move the time bar"
wait_until 3 changes "${ELAPSED[@]}" "$elapsed" || fail "position 10 does not change the elapsed time"
# (playerctl itself says 0 for a stopped player, so ask the bus.)
position=$(bus_get Position | sed -E "s/.*int64 ([0-9]+).*/\1/")
awk -v p="$position" 'BEGIN { exit !(p >= 9900000 && p <= 10100000) }' || fail "Position is $position after position 10"
seeked() { grep -A1 'member=Seeked' "$WORK/signals.log" | awk '/int64/ && $2 >= 9900000 && $2 <= 10100000 {found=1} END {exit !found}'; }
wait_until 3 seeked || fail "no Seeked signal at 10 s: $(cat "$WORK/signals.log")"
pass "position 10 moves the time bar, Position reads $position us and Seeked is sent"

# ---- Volume, rate and play mode turn the knobs -----------------------------------------------------------
knob=$(region "${VOLUME_KNOB[@]}")
ctl volume 0.5
wait_until 3 changes "${VOLUME_KNOB[@]}" "$knob" || fail "volume 0.5 does not turn the knob"
[ "$(ctl volume)" = 0.500000 ] || fail "volume reads '$(ctl volume)'"
pass "volume 0.5 turns the volume knob"
gdbus call --session --dest "$NAME" --object-path "$OBJECT" --method org.freedesktop.DBus.Properties.Set \
    "$PLAYER" Rate "<1.5>" >/dev/null || fail "setting the rate"
rate_is() { [ "$(bus_get Rate)" = "(<1.5>,)" ]; }
wait_until 3 rate_is || fail "rate reads $(bus_get Rate) after setting 1.5"
pass "the rate turns the speed knob"
ctl loop Track
[ "$(ctl loop)" = Track ] || fail "loop reads '$(ctl loop)'"
pass "loop Track: the play mode is loop forever"

# ---- OpenUri plays another log ---------------------------------------------------------------------------
ctl open "file://$WORK/tone660.vgz"
wait_until 5 title_is "Tone 660" || fail "open: the title is '$(ctl metadata xesam:title)'"
wait_until 3 status_is Playing || fail "open: status '$(ctl status)'"
pass "open file:// plays the log and its title shows"

# ---- A pack: next and previous, the track's number and length, the play mode ---------------------------
[ "$(bus_get CanGoNext)" = "(<false>,)" ] || fail "CanGoNext is $(bus_get CanGoNext) for a single tune"
MODE_BUTTON=(356 170 62 13) # the LCD's play mode button
loop_is() { [ "$(ctl loop)" = "$1" ]; }
can_go_next_is() { [ "$(bus_get CanGoNext)" = "(<$1>,)" ]; }
mode=$(region "${MODE_BUTTON[@]}")
mkdir "$WORK/album" # two 30 s tracks: time enough for the keys
cp "$WORK/tone440.vgm" "$WORK/album/1 - low.vgm"
cp "$WORK/tone660.vgz" "$WORK/album/2 - high.vgz"
ctl open "file://$WORK/album"
wait_until 5 title_is "Tone 440" || fail "open a folder: the title is '$(ctl metadata xesam:title)'"
[ "$(ctl metadata xesam:trackNumber)" = 1 ] || fail "trackNumber is '$(ctl metadata xesam:trackNumber)'"
wait_until 2 loop_is None || fail "a pack plays in pack mode: loop reads '$(ctl loop)'"
wait_until 3 changes "${MODE_BUTTON[@]}" "$mode" || fail "the LCD does not show the pack mode"
wait_until 2 can_go_next_is true || fail "CanGoNext is $(bus_get CanGoNext) on the first track"
trackid=$(ctl metadata mpris:trackid)
dbus-monitor --session "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'" \
    >"$WORK/changes.log" 2>&1 &
PIDS+=($!)
sleep 0.5
ctl next
wait_until 3 title_is "Tone 660" || fail "next: the title is '$(ctl metadata xesam:title)'"
[ "$(ctl metadata xesam:trackNumber)" = 2 ] || fail "trackNumber is '$(ctl metadata xesam:trackNumber)' after next"
[ "$(ctl metadata mpris:trackid)" != "$trackid" ] || fail "the track id stays $trackid after next"
[ "$(ctl metadata mpris:length)" = 30000000 ] || fail "the track's length is '$(ctl metadata mpris:length)'"
wait_until 2 can_go_next_is false || fail "CanGoNext is $(bus_get CanGoNext) on the pack's last track"
signalled() { grep -A3 '"CanGoNext"' "$WORK/changes.log" | grep -q 'boolean false'; }
wait_until 2 signalled || fail "no PropertiesChanged with CanGoNext false: $(cat "$WORK/changes.log")"
pass "next changes the title, the track number and id; CanGoNext follows the pack, with PropertiesChanged"
ctl loop Playlist
wait_until 2 can_go_next_is true || fail "CanGoNext is $(bus_get CanGoNext) on the last track of a repeating pack"
ctl previous
wait_until 3 title_is "Tone 440" || fail "previous: the title is '$(ctl metadata xesam:title)'"
pass "repeat pack: CanGoNext on the last track; previous goes back"
mode=$(region "${MODE_BUTTON[@]}")
ctl loop Track
wait_until 2 loop_is Track || fail "loop reads '$(ctl loop)' after loop Track"
wait_until 3 changes "${MODE_BUTTON[@]}" "$mode" || fail "loop Track does not change the LCD's play mode"
pass "loop Track sets the play mode to loop forever, on the LCD too"

# ---- A second player with its own runtime folder takes the per-process name -------------------------------
XDG_RUNTIME_DIR="$WORK/run2" "$KELVANE" >"$WORK/second.log" 2>&1 &
SECOND=$!
PIDS+=($SECOND)
second_listed() { playerctl -l 2>/dev/null | grep -qx "kelvane.instance$SECOND"; }
wait_until 10 second_listed || fail "no kelvane.instance$SECOND: $(playerctl -l 2>&1)"
pass "a second player registers as kelvane.instance$SECOND"
kill "$SECOND"

# ---- No session bus: the player runs and says why once -----------------------------------------------------
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$WORK/run3" "$KELVANE" >"$WORK/nobus.log" 2>&1 &
NOBUS=$!
PIDS+=($NOBUS)
said_why() { grep -q "MPRIS" "$WORK/nobus.log"; }
wait_until 10 said_why || fail "no word about the missing bus: $(cat "$WORK/nobus.log")"
[ "$(grep -c MPRIS "$WORK/nobus.log")" = 1 ] || fail "the missing bus is reported more than once"
wait_until 10 has_window "$NOBUS" || fail "no window without a session bus"
pass "without a session bus the player opens and says once: $(grep MPRIS "$WORK/nobus.log")"
kill "$NOBUS"

# ---- Quit from the bus ---------------------------------------------------------------------------------
gdbus call --session --dest "$NAME" --object-path "$OBJECT" --method org.mpris.MediaPlayer2.Quit >/dev/null
gone() { ! kill -0 "$APP" 2>/dev/null; }
wait_until 10 gone || fail "Quit does not end the player"
wait "$APP"
status=$?
[ "$status" = 0 ] || fail "the player exits with $status after Quit"
[ ! -e "$WORK/run/kelvane/mpris-art.png" ] || fail "the cover picture is left behind"
pass "Quit ends the player cleanly and removes its cover picture"
echo "all MPRIS end-to-end checks passed"
