# Driving the built program's windows on the X server in DISPLAY as a user would, for the scripts
# that ctest runs under xvfb-session (sourced). Every step waits for what it needs (a window
# mapped, painted, focused) rather than for a time; the bound on each wait is one only a hung
# program reaches. A failed step is counted in `failures` and said with `fail`.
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
# The windows `xdotool search` finds with the arguments given. A window going away while the search
# walks the tree ends xdotool with Xlib's BadWindow and an empty list, which says nothing of the
# windows still there: that search is made again (one that merely finds nothing stands).
searchWindows() {
  local errors found tries=0
  errors=$(mktemp) || return 1
  while :; do
    found=$(xdotool search "$@" 2>"$errors")
    grep -q "X Error of failed request" "$errors" && [ $((tries += 1)) -lt 200 ] || break
  done
  rm -f "$errors"
  [ -z "$found" ] || echo "$found"
}
# The id of a mapped window whose name matches $1 (an extended regular expression).
shownWindow() { searchWindows --onlyvisible --name "$1" | head -1; }
# The id of a mapped dialog (a message box, a sheet) of process $1.
dialogOf() {
  local w
  for w in $(searchWindows --onlyvisible --pid "$1"); do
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
# The id of an open menu of process $1.
menuOf() {
  local w
  for w in $(searchWindows --onlyvisible --pid "$1"); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q -e _NET_WM_WINDOW_TYPE_DROPDOWN_MENU \
      -e _NET_WM_WINDOW_TYPE_POPUP_MENU && { echo "$w"; return 0; }
  done
  return 1
}
