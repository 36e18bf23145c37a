#!/bin/bash
# The Windows editor under wine on an X server of its own: the Windows test host opens it in a
# top-level window; it must show the same frame as the Linux editor, play a drawn key with the
# pointer, and its file buttons must open the Windows file dialog (owned by the host's window)
# that exports a save and loads a package. A second run at scale 1.5 shows the frame stretched to
# the window's physical size and closes and reopens the editor.
#   editor_wine.sh WINE WORK LINUX_GUI_HOST LINUX_PLUGIN PACKAGE
# WORK holds the wine prefix, zt9-clap-gui-host.exe, zt9_plugin.clap and tone-state.json.
set -u
wine=$1 work=$2 linux_host=$3 linux_plugin=$4 package=$5
cd "$work" || exit 1
log() { echo "editor_wine: $*"; }
cleanup() {
    [ -n "${hpid:-}" ] && kill "$hpid" 2>/dev/null
    [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for f in linux.log win.log scaled.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
    exit 1
}

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>display 2>xvfb.log &
xpid=$!
for _ in $(seq 100); do [ -s display ] && break; sleep 0.1; done
[ -s display ] || fail "Xvfb did not start"
export DISPLAY=:$(head -1 display)

shot() { import -window root -crop "${2:-960x660}+0+0" +repage "$1"; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
wait_log() {  # file, pattern, count, seconds
    for _ in $(seq $(( $4 * 10 ))); do
        [ "$(grep -c -- "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
        sleep 0.1
    done
    return 1
}
# Share of pixels that differ by more than 8% between two images of one size.
differ() { compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 | awk -v n="$3" '{printf "%.4f", $1 / n}'; }

# The reference: the Linux editor's frame of the same state on the same display.
"$linux_host" --plugin "$linux_plugin" --state tone-state.json --seconds 5 >linux.log 2>&1 &
hpid=$!
wait_log linux.log "editor open 960x660" 1 60 || fail "the Linux editor did not open"
sleep 2
shot linux.png
wait "$hpid"
hpid=

# The Windows editor: opens at 960 x 660 in the host's window at the top left corner.
rm -f stop
"$wine" zt9-clap-gui-host.exe --plugin zt9_plugin.clap --state tone-state.json --seconds 240 --stop-file stop \
    --save-state win-saved.json >win.log 2>&1 &
hpid=$!
wait_log win.log "editor open 960x660" 1 120 || fail "the Windows editor did not open at 960x660"
sleep 3
shot win.png
d=$(differ linux.png win.png 633600)
log "pixels differing from the Linux editor's frame: $d"
# (the status line's speed and late-frame texts differ from run to run)
awk "BEGIN{exit !($d < 0.05)}" || fail "the Windows editor's frame is not the editor's ($d differ)"

# A drawn key, found from where the panel's face is (the pixels that are not the area's fill
# (24, 25, 27) across a row through the panel and down a column through it): one of the lower
# keys, at 6.84% of the face's width from its left edge and 5.4% of it above its bottom edge.
not_fill() { convert win.png -crop "$1" +repage txt:- | awk -F'[,:]' -v c="$2" 'NR > 1 && $0 !~ /#18191B/ {
    if (first == "") first = $c; last = $c } END { print first, last }'; }
read -r left right < <(not_fill 960x1+0+300 1)
read -r _ bottom < <(not_fill 1x660+480+0 2)
[ -n "$left" ] && [ -n "$bottom" ] || fail "no panel face found"
kx=$(awk "BEGIN{print int($left + 0.0684 * ($right - $left + 1) + 0.5)}")
ky=$(awk "BEGIN{print int($bottom - 0.054 * ($right - $left + 1) + 0.5)}")
log "panel face from x ${left} to ${right}, bottom ${bottom}: key at ${kx},${ky}"
before=$(pixel win.png "$kx" "$ky")
xdotool mousemove "$kx" "$ky" mousedown 1
sleep 0.8
shot down.png
xdotool mouseup 1
sleep 0.8
shot up.png
[ "$(pixel down.png "$kx" "$ky")" != "$before" ] || fail "the key was not drawn pressed ($before)"
[ "$before" = "$(pixel linux.png "$kx" "$ky")" ] || fail "the key is not drawn as on Linux ($before)"
# A held key is lit warm: red well above blue (the frame's channels are not swapped on the way).
lit=$(pixel down.png "$kx" "$ky"); lit=${lit#srgb(}; lit=${lit%)}
IFS=, read -r lr _ lb <<<"$lit"
[ "$lr" -gt $((lb + 40)) ] || fail "the held key is not lit warm (${lit})"
[ "$(pixel up.png "$kx" "$ky")" = "$before" ] || fail "the key stayed pressed ($(pixel up.png "$kx" "$ky"))"

# The wheel over an encoder (SELECT, at 18.85% of the face's width and 53.4% of it above the
# bottom) turns it: three notches up redraw the knob's pointer. A click first gives the editor the
# focus, which the wheel follows.
ex=$(awk "BEGIN{print int($left + 0.1885 * ($right - $left + 1) + 0.5)}")
ey=$(awk "BEGIN{print int($bottom - 0.5336 * ($right - $left + 1) + 0.5)}")
xdotool mousemove "$ex" "$ey" click 1
sleep 0.5
shot before-wheel.png
xdotool click 4 click 4 click 4
sleep 0.8
shot wheel.png
knob="60x60+$((ex - 30))+$((ey - 30))"
convert before-wheel.png -crop "$knob" +repage knob-before.png
convert wheel.png -crop "$knob" +repage knob-after.png
turned=$(compare -metric AE -fuzz 8% knob-before.png knob-after.png null: 2>&1)
log "encoder at ${ex},${ey}: ${turned} pixels of the knob redrawn by the wheel"
[ "${turned%%.*}" -ge 40 ] 2>/dev/null || fail "the wheel did not turn the encoder (${turned})"

# A file dialog: clicked open at the button, owned by the host's window (which it disables while
# it is open), answered by typing a file name.
dialog() {  # button x, name to type, count of dialogs so far
    xdotool mousemove "$1" 20 click 1
    wait_log win.log "host window disabled" "$3" 60 || fail "no dialog owned by the host window"
    local w=
    for _ in $(seq 100); do
        w=$(xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r id; do
            [ "$(xdotool getwindowname "$id")" != "zt9 editor host" ] && echo "$id"; done | tail -1)
        [ -n "$w" ] && break
        sleep 0.1
    done
    [ -n "$w" ] || fail "no dialog window"
    log "dialog \"$(xdotool getwindowname "$w")\""
    sleep 1
    xdotool windowfocus --sync "$w"
    sleep 0.3
    xdotool type --delay 40 "$2"
    xdotool key Return
    wait_log win.log "host window enabled" "$3" 60 || fail "the dialog did not close"
}

# Export: the save dialog offers the firmware's name; a name typed without extension gets it.
dialog 400 exported 1
for _ in $(seq 300); do [ -s exported.zt9save ] && break; sleep 0.1; done
[ -s exported.zt9save ] || fail "no exported.zt9save written ($(ls))"
grep -q '"name":"tone"' exported.zt9save || fail "the export is not the running firmware's save"

# Load: a package chosen in the open dialog boots under its file's stem.
cp "$package" picked.fwsc
dialog 60 picked.fwsc 2
sleep 3
shot loaded.png
touch stop
wait "$hpid" || fail "the Windows host failed"
hpid=
grep -q '\\"name\\":\\"picked\\"' win-saved.json || fail "the loaded package is not in the saved state"

# At scale 1.5 the window is 1440 x 990 physical pixels showing the same frame; the editor closes
# and reopens, and keeps its own size 960 x 660 in the state.
"$wine" zt9-clap-gui-host.exe --plugin zt9_plugin.clap --state tone-state.json --scale 1.5 --seconds 14 \
    --reopen-at 7 --save-state scaled-saved.json >scaled.log 2>&1 &
hpid=$!
wait_log scaled.log "editor open 1440x990" 1 120 || fail "the scaled editor did not open at 1440x990"
sleep 3
shot scaled.png 1440x990
convert scaled.png -resize 960x660! scaled-small.png
d=$(differ linux.png scaled-small.png 633600)
log "pixels of the scaled frame (brought back to 960 x 660) differing: $d"
awk "BEGIN{exit !($d < 0.15)}" || fail "the scaled window does not show the editor's frame ($d differ)"
wait_log scaled.log "editor open 1440x990" 2 60 || fail "the editor did not reopen"
wait "$hpid" || fail "the scaled host failed"
hpid=
grep -q '\\"size\\":\[960,660\]' scaled-saved.json || fail "the editor's own size is not kept at scale 1.5"
echo "editor under wine: ok"
