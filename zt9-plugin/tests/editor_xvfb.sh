#!/bin/bash
# The editor in a real X server: opened by the test host in a parent window,
# shown, played with the pointer, closed and reopened, its size kept in the
# host state.
#   editor_xvfb.sh GUI_HOST PLUGIN STATE
set -u
host=$1 plugin=$2 state=$3
dir=$(mktemp -d /tmp/zt9-editor-XXXXXX)
cleanup() {
    [ -n "${hpid:-}" ] && kill "$hpid" 2>/dev/null
    [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$dir/host.log" 2>/dev/null; exit 1; }

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$dir/display")

"$host" --plugin "$plugin" --state "$state" --seconds 12 --reopen-at 7 --save-state "$dir/out.json" >"$dir/host.log" 2>&1 &
hpid=$!
wait_for() {  # count of "editor open" lines
    for _ in $(seq 200); do
        [ "$(grep -c "editor open 960x660" "$dir/host.log")" -ge "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
wait_for 1 || fail "the editor did not open at 960x660"
sleep 1.5

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
shot() { import -window root -crop 960x660+0+0 "$dir/$1"; }
close_to() {  # pixel text, r g b, tolerance
    local p=$1; p=${p#srgb(}; p=${p%)}
    IFS=, read -r r g b <<<"$p"
    local d=$(( (r-$2)*(r-$2) + (g-$3)*(g-$3) + (b-$4)*(b-$4) ))
    [ "$d" -le $(( $5 * $5 )) ]
}

shot open.png
# The top bar, the status line and the panel's fill around the drawn panel.
close_to "$(pixel "$dir/open.png" 950 4)" 0x34 0x36 0x3A 12 || fail "no top bar: $(pixel "$dir/open.png" 950 4)"
close_to "$(pixel "$dir/open.png" 950 52)" 0x22 0x23 0x26 8 || fail "no status line: $(pixel "$dir/open.png" 950 52)"
close_to "$(pixel "$dir/open.png" 4 400)" 24 25 27 4 || fail "no panel area: $(pixel "$dir/open.png" 4 400)"
# The bar's text is drawn (bright pixels in the first button).
bright=$(convert "$dir/open.png" -crop 200x26+8+7 -threshold 80% -format "%[fx:mean]" info:)
awk "BEGIN{exit !($bright > 0.02)}" || fail "no text in the top bar ($bright)"
# The panel itself: its face is not the area's fill.
close_to "$(pixel "$dir/open.png" 480 300)" 24 25 27 10 && fail "no panel drawn"

# A click held on a drawn key: the key is drawn pressed, and up again after the release.
key_before=$(pixel "$dir/open.png" 88 600)
xdotool mousemove 88 600 mousedown 1
sleep 0.5
shot down.png
xdotool mouseup 1
sleep 0.5
shot up.png
key_down=$(pixel "$dir/down.png" 88 600)
key_up=$(pixel "$dir/up.png" 88 600)
[ "$key_down" != "$key_before" ] || fail "the key was not drawn pressed ($key_down)"
[ "$key_up" = "$key_before" ] || fail "the key stayed pressed ($key_up)"

wait_for 2 || fail "the editor did not reopen"
grep -q "editor closed" "$dir/host.log" || fail "no close"
wait "$hpid" || fail "the host failed"
hpid=
grep -q '"editor-state"' "$dir/out.json" || fail "no editor-state in the saved state"
grep -q '960' "$dir/out.json" && grep -q '660' "$dir/out.json" || fail "the editor size is not kept"
echo "editor under Xvfb: ok"
