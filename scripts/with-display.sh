#!/bin/sh
# Runs one command on a virtual X server of its own:
#   scripts/with-display.sh COMMAND [ARGS...]
# The window and page tests read their windows' pixels off the screen and
# move the pointer, so each of them gets a screen nobody else draws on, and
# they can run side by side. Xvfb chooses a free display number itself
# (-displayfd) and writes it once it accepts connections.
set -eu
dir="$(mktemp -d "${TMPDIR:-/tmp}/brimvale-x-XXXXXX")"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
xpid=$!
stop() {
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  rm -rf "$dir"
}
trap 'stop; exit 143' TERM INT HUP
tries=0
until grep -q . "$dir/display" 2>/dev/null; do
  if ! kill -0 "$xpid" 2>/dev/null || [ "$tries" -ge 600 ]; then
    echo "with-display.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    stop
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
unset WAYLAND_DISPLAY
status=0
"$@" || status=$?
stop
exit "$status"
