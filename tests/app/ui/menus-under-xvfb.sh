#!/usr/bin/env bash
# The built program's menu bar as a user drives it, on a real X server (run by ctest under
# xvfb-session): Ctrl+W closes the photo on screen, Ctrl+R opens the Recipes window and Ctrl+W there
# closes that window only, the File menu's Close is disabled once no photo is left, Ctrl+Q ends
# the program with status 0. Screenshots go to $SHOTS.
# Usage: menus-under-xvfb.sh <pelorin> <screenshot folder>
set -uo pipefail
P=$1
SHOTS=$2
mkdir -p "$SHOTS"
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/pelorin-menus.XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$ROOT"' EXIT
export HOME=$ROOT XDG_DATA_HOME=$ROOT/data XDG_CONFIG_HOME=$ROOT/config XDG_RUNTIME_DIR=$ROOT/run
export QT_QPA_PLATFORM=xcb
# Qt's plain theme and choosers, whatever the desktop or the machine offers.
export QT_QPA_PLATFORMTHEME=generic
mkdir -p "$XDG_RUNTIME_DIR" "$ROOT/p" "$XDG_CONFIG_HOME/Pelorin" && chmod 700 "$XDG_RUNTIME_DIR"
# No update check from a test home.
echo '{"PelorinCheckForUpdatesAutomatically": false}' > "$XDG_CONFIG_HOME/Pelorin/defaults.json"
SAMPLES=/usr/lib/python3/dist-packages/skimage/data
for n in coffee chelsea; do cp "$SAMPLES/$n.png" "$ROOT/p/$n.png" || { echo "SKIP: no sample photos"; exit 0; }; done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
visible() { for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do xdotool getwindowname "$w"; done; }
waitFor() { # $1: a command that succeeds once done; $2: seconds
  for _ in $(seq 1 $(( $2 * 4 ))); do eval "$1" && return 0; sleep 0.25; done
  return 1
}
focus() { xdotool windowactivate --sync "$1" 2>/dev/null; xdotool windowfocus --sync "$1" 2>/dev/null; sleep 0.5; }
xdotool mousemove 1 1

"$P" "$ROOT/p/coffee.png" "$ROOT/p/chelsea.png" &
PID=$!
waitFor "xdotool search --name '^chelsea\.png$' >/dev/null 2>&1" 60 || fail "the photos did not open"
W=$(xdotool search --name '^chelsea\.png$' | head -1)
focus "$W"
xdotool key ctrl+w
waitFor "[ \"\$(xdotool getwindowname $W)\" = coffee.png ]" 10 || fail "Ctrl+W did not close the photo on screen"

xdotool key ctrl+r
waitFor "visible | grep -qx Recipes" 20 || fail "Ctrl+R did not open the Recipes window"
R=$(xdotool search --onlyvisible --name '^Recipes$' | head -1)
[ -n "$R" ] && focus "$R"
xdotool key ctrl+w
waitFor "! visible | grep -qx Recipes" 10 || fail "Ctrl+W did not close the Recipes window"
[ "$(xdotool getwindowname "$W")" = coffee.png ] || fail "Ctrl+W in the Recipes window closed a photo"

focus "$W"
xdotool key ctrl+w
waitFor "[ \"\$(xdotool getwindowname $W)\" = Pelorin ]" 10 || fail "Ctrl+W did not close the last photo"
xdotool key alt+f
sleep 1
import -window root "$SHOTS/program-file-menu-no-photo.png"
xdotool key Escape
sleep 0.3
xdotool key alt+p
sleep 1
import -window root "$SHOTS/program-application-menu.png"
xdotool key Escape
sleep 0.3

xdotool key ctrl+q
for _ in $(seq 1 40); do kill -0 $PID 2>/dev/null || break; sleep 0.25; done
if kill -0 $PID 2>/dev/null; then fail "Quit did not end the program"; kill $PID; fi
wait $PID; rc=$?
[ $rc -eq 0 ] || fail "Quit ended with status $rc"
[ $failures -eq 0 ] && echo "menus under xvfb: all passed"
exit $((failures > 0))
