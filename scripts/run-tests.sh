#!/bin/sh
# Runs the CTest suite of one build tree inside a private D-Bus session with an
# unlocked gnome-keyring (the Secret Service the credential-store tests use) and
# a virtual X server (the window tests).
#   scripts/run-tests.sh BUILD_DIR [ctest args...]
set -eu
build="$1"; shift
here="$(cd "$(dirname "$0")" && pwd)"
exec dbus-run-session -- sh "$here/run-tests-inner.sh" "$build" "$@"
