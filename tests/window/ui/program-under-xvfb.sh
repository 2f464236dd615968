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
. "$(dirname "$0")/../../testkit/xdriving.sh"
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
