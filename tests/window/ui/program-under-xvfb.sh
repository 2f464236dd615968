#!/usr/bin/env bash
# The built program as a user drives it, on a real X server (run by ctest under xvfb-session):
# three photos open as tabs with the last one shown; a second launch with a photo adds a tab, a
# plain one is taken by the running window, Quit ends it with status 0; a damaged publication
# journal ends in the recovery alert and status 1; a Files run (after its first-run prompt) killed
# while publishing, then a plain launch, offers to resume,
# Return resumes, and the job ends in its review window. Screenshots go to $SHOTS.
# Every step waits for what it needs (a window mapped, painted, focused) rather than for a time;
# the bound on each wait is one only a hung program reaches.
# Usage: program-under-xvfb.sh <pelorin> <screenshot folder>
set -uo pipefail
P=$1
SHOTS=$2
mkdir -p "$SHOTS"
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/pelorin-xvfb.XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$ROOT"' EXIT
export HOME=$ROOT XDG_DATA_HOME=$ROOT/data XDG_CONFIG_HOME=$ROOT/config XDG_RUNTIME_DIR=$ROOT/run
export QT_QPA_PLATFORM=xcb
# Qt's plain theme and choosers, whatever the desktop or the machine offers.
export QT_QPA_PLATFORMTHEME=generic
unset PELORIN_TEST_KILL_AT
mkdir -p "$XDG_RUNTIME_DIR" "$ROOT/p" "$ROOT/in" && chmod 700 "$XDG_RUNTIME_DIR"
SAMPLES=/usr/lib/python3/dist-packages/skimage/data
for n in astronaut coffee chelsea; do cp "$SAMPLES/$n.png" "$ROOT/p/$n.png" || { echo "SKIP: no sample photos"; exit 0; }; done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
patience=240 # seconds
# Succeeds once the command $1 does (polled); fails after $2 seconds (default: patience).
waitUntil() {
  local until=$((SECONDS + ${2:-$patience}))
  until eval "$1"; do
    [ "$SECONDS" -ge "$until" ] && return 1
    sleep 0.25
  done
}
# The id of a mapped window whose name matches $1 (an extended regular expression).
shownWindow() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
# The id of a mapped dialog (a message box, a sheet) of process $1.
dialogOf() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG && { echo "$w"; return 0; }
  done
  return 1
}
# Waits for the window that the command $1 prints, and sets W to its id.
awaitWindow() { W=; waitUntil 'W=$('"$1"'); [ -n "$W" ]'; }
# Keeps a picture of the screen as $SHOTS/$2 once window $1 is painted (it maps before it
# paints, and a window that has not painted is one flat colour).
shoot() {
  waitUntil "[ \"\$(import -window $1 png:- 2>/dev/null | identify -format %k - 2>/dev/null)\" -ge 8 ] 2>/dev/null" ||
    fail "window $1 never painted ($2)"
  import -window root "$SHOTS/$2"
}
# Keys to window $1 once it has the keyboard focus (there is no window manager here to give it,
# and xdotool's windowactivate needs one); the window takes the focus before the keys.
press() {
  local w=$1
  shift
  xdotool windowfocus --sync "$w" || { fail "window $w could not take the focus"; return 1; }
  xdotool key --clearmodifiers "$@"
}
# Waits for process $1 to end and returns its status; one still running past $2 seconds is
# killed and counts as 124, so a step that waits on a window nobody answers fails instead of hanging.
waitExit() {
  waitUntil "! kill -0 $1 2>/dev/null" "$2" || { kill -9 "$1" 2>/dev/null; wait "$1" 2>/dev/null; return 124; }
  wait "$1"
}
xdotool mousemove 1 1

# Three photos: three tabs, the last one shown and named in the title.
"$P" "$ROOT/p/astronaut.png" "$ROOT/p/coffee.png" "$ROOT/p/chelsea.png" &
FIRST=$!
# Nothing later can pass without this window: stop here rather than wait out every step.
awaitWindow "shownWindow '^chelsea\.png$'" || { fail "the last photo's name is not the window title"; exit 1; }
shoot "$W" program-three-tabs.png
# A second launch with a photo adds its tab; a plain one is taken by the running instance.
cp "$ROOT/p/coffee.png" "$ROOT/p/extra.png"
"$P" "$ROOT/p/extra.png" || fail "the second launch was not taken"
awaitWindow "shownWindow '^extra\.png$'" || fail "the second launch's photo is not shown"
"$P" || fail "a plain second launch was not taken"
# Quit (Ctrl+Q) ends the program with status 0.
if awaitWindow "shownWindow '^extra\.png$'"; then press "$W" ctrl+q; fi
waitExit $FIRST "$patience"; rc=$?
[ $rc -eq 0 ] || fail "Quit ended with status $rc"
grep -q "file://$ROOT/p/extra.png" "$XDG_DATA_HOME/recently-used.xbel" || fail "recently-used.xbel lacks the photo"

# A damaged publication journal: the recovery alert, then status 1.
J=$XDG_DATA_HOME/Pelorin/ReceiptPublications/6F1C1D0A-0000-4000-8000-000000000001
mkdir -p "$J" && echo '{not json' > "$J/journal.json"
"$P" &
PID=$!
if awaitWindow "dialogOf $PID"; then
  shoot "$W" program-recovery-alert.png
  press "$W" Return
else
  fail "no recovery alert"
fi
waitExit $PID "$patience"; rc=$?
[ $rc -eq 1 ] || fail "recovery failure ended with $rc, not 1"

# A Files run killed while publishing its first output, with the window shown (so the job is
# the user's, not one that quits when done); a plain launch then offers to resume.
cp "$ROOT/p/coffee.png" "$ROOT/in/a.png"; cp "$ROOT/p/chelsea.png" "$ROOT/in/b.png"
PELORIN_TESTING=1 PELORIN_TEST_KILL_AT=publish.movedImage "$P" &
PID=$!
awaitWindow "shownWindow '^Pelorin$'" || fail "no main window for the Files run"
"$P" "pelorin://enlarge?scale=2&path=$ROOT/in/a.png&path=$ROOT/in/b.png"
# The first Files run asks first: its prompt is a sheet on the main window; Return uses the defaults.
if awaitWindow "dialogOf $PID"; then
  shoot "$W" program-first-run-prompt.png
  press "$W" Return
else
  fail "no first-run prompt on the main window"
fi
waitExit $PID "$patience"; rc=$?
[ $rc -eq 137 ] || fail "the Files run was not killed (status $rc)"
"$P" &
PID=$!
if awaitWindow "dialogOf $PID"; then
  shoot "$W" program-resume-question.png
  press "$W" Return
else
  fail "no question to resume"
fi
if awaitWindow "shownWindow '^Exported '"; then
  shoot "$W" program-review.png
else
  fail "no review window after resuming"
fi
ls "$ROOT/in" | grep -q '^b_.*\.png$' || fail "the interrupted item was not exported"
kill $PID; wait $PID 2>/dev/null
[ $failures -eq 0 ] && echo "all steps passed"
exit $failures
