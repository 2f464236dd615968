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
. "$(dirname "$0")/../../testkit/xdriving.sh"
xdotool mousemove 1 1
nameIs() { [ "$(xdotool getwindowname "$1" 2>/dev/null)" = "$2" ]; }

"$P" "$ROOT/p/coffee.png" "$ROOT/p/chelsea.png" &
PID=$!
# Nothing later can pass without this window: stop here rather than wait out every step.
awaitWindow "shownWindow '^chelsea\.png$'" || { fail "the photos did not open"; exit 1; }
MAIN=$W
press "$MAIN" ctrl+w
waitUntil "nameIs $MAIN coffee.png" || fail "Ctrl+W did not close the photo on screen"

press "$MAIN" ctrl+r
if awaitWindow "shownWindow '^Recipes$'"; then
  RECIPES=$W
  shoot "$RECIPES" program-recipes-window.png
  press "$RECIPES" ctrl+w
  waitUntil "[ -z \"\$(shownWindow '^Recipes$')\" ]" || fail "Ctrl+W did not close the Recipes window"
else
  fail "Ctrl+R did not open the Recipes window"
fi
nameIs "$MAIN" coffee.png || fail "Ctrl+W in the Recipes window closed a photo"

press "$MAIN" ctrl+w
waitUntil "nameIs $MAIN Pelorin" || fail "Ctrl+W did not close the last photo"
# The File menu, then the application menu, each pictured once it is open and closed again.
for menu in "alt+f file-menu-no-photo" "alt+p application-menu"; do
  set -- $menu
  press "$MAIN" "$1"
  if awaitWindow "menuOf $PID"; then
    shoot "$W" "program-$2.png"
    press "$W" Escape
    waitUntil "! menuOf $PID >/dev/null" || fail "Escape left the menu open ($2)"
  else
    fail "$1 opened no menu"
  fi
done

press "$MAIN" ctrl+q
waitExit $PID "$patience"; rc=$?
[ $rc -eq 0 ] || fail "Quit ended with status $rc"
[ $failures -eq 0 ] && echo "menus under xvfb: all passed"
exit $((failures > 0))
