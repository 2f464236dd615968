#!/usr/bin/env bash
# The built program as a user drives it, on a real X server (run by ctest under xvfb-session):
# three photos open as tabs with the last one shown; a second launch with a photo adds a tab, a
# plain one is taken by the running window, Quit ends it with status 0; a damaged publication
# journal ends in the recovery alert and status 1; a Files run (after its first-run prompt) killed
# while publishing, then a plain launch, offers to resume,
# Return resumes, and the job ends in its review window. Screenshots go to $SHOTS.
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
# Waits up to $2 seconds for a window whose name matches $1 (extended regex).
waitWindow() {
  for _ in $(seq 1 $(( $2 * 4 ))); do
    if xdotool search --name "$1" >/dev/null 2>&1; then return 0; fi
    sleep 0.25
  done
  return 1
}
# Waits up to $2 seconds for process $1 to end and returns its status; one still running is
# killed and counts as 124, so a step that waits on a window nobody answers fails instead of hanging.
waitExit() {
  for _ in $(seq 1 $(( $2 * 4 ))); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return $?; }
    sleep 0.25
  done
  kill -9 "$1" 2>/dev/null; wait "$1" 2>/dev/null
  return 124
}
# Waits up to $2 seconds for at least $3 visible windows whose name matches $1.
waitWindows() {
  for _ in $(seq 1 $(( $2 * 4 ))); do
    [ "$(xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l)" -ge "$3" ] && return 0
    sleep 0.25
  done
  return 1
}
xdotool mousemove 1 1

# Three photos: three tabs, the last one shown and named in the title.
"$P" "$ROOT/p/astronaut.png" "$ROOT/p/coffee.png" "$ROOT/p/chelsea.png" &
FIRST=$!
# Nothing later can pass without this window: stop here rather than wait out every step.
waitWindow '^chelsea\.png$' 60 || { fail "the last photo's name is not the window title"; exit 1; }
sleep 1
import -window root "$SHOTS/program-three-tabs.png"
# A second launch with a photo adds its tab; a plain one is taken by the running instance.
cp "$ROOT/p/coffee.png" "$ROOT/p/extra.png"
"$P" "$ROOT/p/extra.png" || fail "the second launch was not taken"
waitWindow '^extra\.png$' 60 || fail "the second launch's photo is not shown"
"$P" || fail "a plain second launch was not taken"
# Quit (Ctrl+Q) ends the program with status 0.
xdotool search --name '^extra\.png$' windowactivate --sync 2>/dev/null; sleep 0.5
xdotool key ctrl+q
for _ in $(seq 1 40); do kill -0 $FIRST 2>/dev/null || break; sleep 0.25; done
if kill -0 $FIRST 2>/dev/null; then fail "Quit did not end the program"; kill $FIRST; fi
wait $FIRST; rc=$?
[ $rc -eq 0 ] || fail "Quit ended with status $rc"
grep -q "file://$ROOT/p/extra.png" "$XDG_DATA_HOME/recently-used.xbel" || fail "recently-used.xbel lacks the photo"

# A damaged publication journal: the recovery alert, then status 1.
J=$XDG_DATA_HOME/Pelorin/ReceiptPublications/6F1C1D0A-0000-4000-8000-000000000001
mkdir -p "$J" && echo '{not json' > "$J/journal.json"
"$P" &
PID=$!
sleep 4
import -window root "$SHOTS/program-recovery-alert.png"
xdotool key Return
waitExit $PID 60; rc=$?
[ $rc -eq 1 ] || fail "recovery failure ended with $rc, not 1"

# A Files run killed while publishing its first output, with the window shown (so the job is
# the user's, not one that quits when done); a plain launch then offers to resume.
cp "$ROOT/p/coffee.png" "$ROOT/in/a.png"; cp "$ROOT/p/chelsea.png" "$ROOT/in/b.png"
PELORIN_TESTING=1 PELORIN_TEST_KILL_AT=publish.movedImage "$P" &
PID=$!
waitWindow '^Pelorin$' 30
"$P" "pelorin://enlarge?scale=2&path=$ROOT/in/a.png&path=$ROOT/in/b.png"
# The first Files run asks first: its prompt is a sheet on the main window; Return uses the defaults.
waitWindows '^Pelorin$' 30 2 || fail "no first-run prompt on the main window"
sleep 1
import -window root "$SHOTS/program-first-run-prompt.png"
xdotool search --onlyvisible --name '^Pelorin$' windowactivate --sync 2>/dev/null; sleep 0.5
xdotool key Return
waitExit $PID 240; rc=$?
[ $rc -eq 137 ] || fail "the Files run was not killed (status $rc)"
"$P" &
PID=$!
sleep 5
import -window root "$SHOTS/program-resume-question.png"
xdotool key Return
waitWindow '^Exported ' 240 || fail "no review window after resuming"
sleep 1
import -window root "$SHOTS/program-review.png"
ls "$ROOT/in" | grep -q '^b_.*\.png$' || fail "the interrupted item was not exported"
kill $PID; wait $PID 2>/dev/null
[ $failures -eq 0 ] && echo "all steps passed"
exit $failures
