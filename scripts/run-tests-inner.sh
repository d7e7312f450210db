#!/bin/sh
# Inside the D-Bus session of run-tests.sh.
set -eu
build="$1"; shift
# Unlock a throw-away keyring for this session only.
export XDG_DATA_HOME="$(mktemp -d)"
export HOME_KEYRING_DIR="$XDG_DATA_HOME"
printf 'brimvale-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
export NO_PROXY=127.0.0.1,localhost,::1 no_proxy=127.0.0.1,localhost,::1
# Most tests wait (on fakes, retries, windows) far more than they compute, so
# twice as many run at once as there are cores; a page suite counts for two
# (PROCESSORS in ui-tests/CMakeLists.txt).
jobs="$(( $(nproc) * 2 ))"
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || status=$?
rm -rf "$XDG_DATA_HOME"
exit $status
