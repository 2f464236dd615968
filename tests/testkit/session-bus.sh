# shellcheck shell=bash
# The configuration of a test's session bus, for test-session and bin/dbus-run-session (sourced):
# `session_bus_config <file> <service folder>...` writes to <file> the tests' session-bus.conf
# with the given service folders as its only ones.
session_bus_config() {
  local file=$1 folder
  shift
  {
    echo '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
    echo ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
    echo '<busconfig>'
    session_bus_text "${BASH_SOURCE[0]%/*}/session-bus.conf"
    echo "  <include>$REPLY</include>"
    for folder in "$@"; do
      session_bus_text "$folder"
      echo "  <servicedir>$REPLY</servicedir>"
    done
    echo '</busconfig>'
  } >"$file"
}

# A path as XML text, in REPLY.
session_bus_text() {
  REPLY=${1//&/&amp;}
  REPLY=${REPLY//</&lt;}
  REPLY=${REPLY//>/&gt;}
}
