#!/bin/bash
# The editor in a real X server: opened by the test host in a parent window at
# 960 x 660, shown and played with the pointer. A firmware that watches the key
# matrix turns the LCD green while a clicked key is down; the parameter controls
# reach the host as gestures; Learn binds a controller message that the host
# plays in; closing and reopening keeps the editor's state; the size and the
# parameters are in the saved host state.
#   editor_xvfb.sh GUI_HOST PLUGIN KEY_WATCH_STATE
# The screenshots stay in $ZT9_EDITOR_SHOTS when it is set.
#
# The window points below are where the editor lays out its controls at
# 960 x 660 for a firmware named "Key watch" (EditorLayout.ControlsWhereTheXvfbTestClicks
# checks them).
set -u
host=$1 plugin=$2 state=$3
dir=$(mktemp -d /tmp/zt9-editor-XXXXXX)
cleanup() {
    exec 4>&- 2>/dev/null
    [ -n "${hpid:-}" ] && kill "$hpid" 2>/dev/null
    [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null
    wait 2>/dev/null
    if [ -n "${ZT9_EDITOR_SHOTS:-}" ]; then mkdir -p "$ZT9_EDITOR_SHOTS" && cp "$dir"/*.png "$ZT9_EDITOR_SHOTS"/; fi
    rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$dir/host.log" 2>/dev/null; exit 1; }

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$dir/display")
# The plugin's settings folder (learned profiles, the remembered choice) in the test's own place.
export XDG_CONFIG_HOME=$dir/config

mkfifo "$dir/commands"
"$host" --plugin "$plugin" --state "$state" --seconds 90 --save-state "$dir/out.json" \
    <"$dir/commands" >"$dir/host.log" 2>&1 &
hpid=$!
exec 4>"$dir/commands"

wait_log() {  # pattern [count]: waits for the host's log to hold the pattern that many times
    for _ in $(seq 300); do
        [ "$(grep -c -- "$1" "$dir/host.log")" -ge "${2:-1}" ] && return 0
        sleep 0.1
    done
    return 1
}
pixel() {  # file x y: "r,g,b"
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r+0.5)],%[fx:int(255*p{$2,$3}.g+0.5)],%[fx:int(255*p{$2,$3}.b+0.5)]" info:
}
shot() { import -window root -crop 960x660+0+0 "$dir/$1"; }
close_to() {  # pixel text, r g b, tolerance
    IFS=, read -r r g b <<<"$1"
    local d=$(( (r-$2)*(r-$2) + (g-$3)*(g-$3) + (b-$4)*(b-$4) ))
    [ "$d" -le $(( $5 * $5 )) ]
}
# Waits until the LCD's middle (window 461, 322) shows the colour.
lcd_is() {  # name r g b
    for _ in $(seq 50); do
        shot "$1.png"
        close_to "$(pixel "$dir/$1.png" 461 322)" "$2" "$3" "$4" 40 && return 0
        sleep 0.2
    done
    return 1
}
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.3; }

wait_log "editor open 960x660" || fail "the editor did not open at 960x660"
lcd_is open 255 0 0 || fail "the firmware did not paint its LCD red: $(pixel "$dir/open.png" 461 322)"
# The top bar, the status line, the controller row and the panel's fill around the drawn panel.
close_to "$(pixel "$dir/open.png" 950 4)" 0x34 0x36 0x3A 12 || fail "no top bar: $(pixel "$dir/open.png" 950 4)"
close_to "$(pixel "$dir/open.png" 950 92)" 0x22 0x23 0x26 8 || fail "no status line: $(pixel "$dir/open.png" 950 92)"
close_to "$(pixel "$dir/open.png" 950 110)" 0x2E 0x30 0x34 12 || fail "no controller row: $(pixel "$dir/open.png" 950 110)"
close_to "$(pixel "$dir/open.png" 4 400)" 24 25 27 4 || fail "no panel area: $(pixel "$dir/open.png" 4 400)"
# The bar's text is drawn (bright pixels in the first button).
bright=$(convert "$dir/open.png" -crop 280x20+18+10 -threshold 80% -format "%[fx:mean]" info:)
awk "BEGIN{exit !($bright > 0.05)}" || fail "no text in the top bar ($bright)"
close_to "$(pixel "$dir/open.png" 480 300)" 24 25 27 10 && fail "no panel drawn"

# A click held on a drawn key: drawn pressed, and the firmware reads it (its LCD turns green).
key_before=$(pixel "$dir/open.png" 137 612)
xdotool mousemove 137 612 mousedown 1
lcd_is down 0 255 0 || fail "the firmware did not see the key: $(pixel "$dir/down.png" 461 322)"
[ "$(pixel "$dir/down.png" 137 612)" != "$key_before" ] || fail "the key was not drawn pressed"
xdotool mouseup 1
lcd_is up 255 0 0 || fail "the firmware still sees the key"
[ "$(pixel "$dir/up.png" 137 612)" = "$key_before" ] || fail "the key stayed pressed"

# The parameter controls: each change reaches the host as one gesture.
click 377 60                       # the Lead menu opens
shot lead-menu.png
click 340 116                      # its second entry, 12 ms
wait_log "param Lead = 1 (Low)" || fail "the Lead menu did not set the parameter"
grep -A1 "gesture begin Lead" "$dir/host.log" | grep -q "param Lead = 1" || fail "no gesture around the Lead change"
wait_log "gesture end Lead" || fail "the Lead gesture did not end"
click 445 60                       # Host sync off
wait_log "param Host sync = 0 (Off)" || fail "Host sync did not change"
click 925 20                       # the MIDI channel slider at its right end
wait_log "param MIDI channel = 16 (16)" || fail "the channel slider did not set the parameter"
wait_log "gesture end MIDI channel" || fail "the channel gesture did not end"

# Learn: a profile, Learn on, a click on KNOB1, then a controller message from the host.
click 265 126                      # the profile menu
shot profile-menu.png
click 265 182                      # its first profile
# The Learn toggle appears once the machine thread has taken the profile.
for _ in $(seq 50); do
    shot profile.png
    close_to "$(pixel "$dir/profile.png" 740 118)" 0x2E 0x30 0x34 12 || break
    sleep 0.2
done
click 699 126                      # Learn
click 665 221                      # KNOB1 on the panel
# The panel marks the control that waits for the controller ("LEARN" in its own red).
learning=0
for _ in $(seq 50); do
    shot learning.png
    learning=$(convert "$dir/learning.png" -fuzz 8% -fill black +opaque "#FF6B6B" -fill white -opaque "#FF6B6B" \
               -format "%[fx:mean]" info:)
    awk "BEGIN{exit !($learning > 0)}" && break
    sleep 0.2
done
awk "BEGIN{exit !($learning > 0)}" || fail "KNOB1 is not marked as waiting for the controller"
echo "midi B0 14 40" >&4
saved=""
for _ in $(seq 100); do
    saved=$(grep -l '"cc": 20' "$XDG_CONFIG_HOME"/zt9-emu/controllers/*.json 2>/dev/null | head -1)
    [ -n "$saved" ] && break
    sleep 0.1
done
[ -n "$saved" ] || fail "no learned profile saved in the settings folder"
grep -q '"to": "KNOB1"' "$saved" || fail "the learned binding is not KNOB1: $(cat "$saved")"
[ -s "$XDG_CONFIG_HOME/zt9-emu/plugin-controller.txt" ] || fail "the chosen profile is not remembered"
sleep 0.5
shot learned.png

# Closing and reopening keeps the editor's state: Learn and Labels still on.
before=$(convert "$dir/learned.png" -crop 180x30+655+111 +repage -format "%#" info:)
echo reopen >&4
wait_log "editor open 960x660" 2 || fail "the editor did not reopen"
sleep 1
shot reopened.png
after=$(convert "$dir/reopened.png" -crop 180x30+655+111 +repage -format "%#" info:)
[ "$before" = "$after" ] || fail "the controller row changed across the reopen"

echo quit >&4
exec 4>&-
wait "$hpid" || fail "the host failed"
hpid=
python3 - "$dir/out.json" <<'EOF' || fail "the saved state: $(cat "$dir/out.json")"
import json, sys
d = json.load(open(sys.argv[1]))
assert json.loads(d["fields"]["editor-state"])["size"] == [960, 660], d["fields"]["editor-state"]
p = d["params"]
assert p["lead"] == {"string": "512"}, p
assert p["hostsync"] == {"bool": False}, p
assert p["channel"] == {"i32": 16}, p
assert json.loads(d["fields"]["controller"])["chosen"] is True, d["fields"]["controller"]
EOF
echo "editor under Xvfb: ok"
