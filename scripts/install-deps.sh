#!/bin/sh
# Installs, through apt-get, the Debian packages Brimvale needs, by purpose.
# Idempotent: asks apt only for what is missing and stays quiet when nothing is.
#   sh scripts/install-deps.sh          building and running the program (make run, make deb)
#   sh scripts/install-deps.sh test     that, plus the test and benchmark tools (make test,
#                                       make demo, make bench, make tsan)
#   sh scripts/install-deps.sh fuzz     that, plus the fuzzer runtime (make fuzz)
#   sh scripts/install-deps.sh --list MODE   prints MODE's packages, one a line; installs nothing
set -eu

# Building the program and running it: the compiler and build tools, and the
# libraries the executable links (their run-time packages come with them).
# `hostname` names the device at sign-in. dpkg-dev gives the package's
# hardening flags (dpkg-buildflags) and its Depends (dpkg-shlibdeps, which
# needs `file`) for make deb.
BUILD_RUN="
build-essential cmake ninja-build ccache pkg-config git make dpkg-dev file
nlohmann-json3-dev libfmt-dev
libcurl4-openssl-dev libssl-dev libnghttp2-dev
zlib1g-dev liblzma-dev libbrotli-dev brotli
libicu-dev libsecret-1-dev libglib2.0-dev
libgtk-3-dev libwebkit2gtk-4.1-dev
hostname
"

# The tests, the fakes, the page tests' web driver, the session bus and
# keyring they run in, the virtual display, the outside tools the tests and
# benchmarks compare against or check archives with, and the validators of
# the desktop entry, the AppStream file and the package (lintian), and clang
# for the lock check.
TEST="
libgtest-dev libgmock-dev googletest libbenchmark-dev
libcpp-httplib-dev
gnome-keyring dbus dbus-x11 libsecret-tools
xvfb xauth x11-utils xdotool imagemagick
webkit2gtk-driver python3-selenium node-sinon
curl zip unzip 7zip libarchive-tools xz-utils python3 python3-py7zr media-types
procps time rsync rclone
desktop-file-utils appstream lintian
locales
clang-16
"

# The locale the tests run the program under to see that no text it makes
# follows the user's locale (numbers above all).
TEST_LOCALE="vi_VN.UTF-8"

# clang 16 (the lock check of `make test`, and libFuzzer) is the oldest Debian
# clang that compiles libstdc++ 12's <expected>; its fuzzer and sanitizer
# runtimes are packaged apart.
FUZZ="libclang-rt-16-dev"

packages_of() {
  case "$1" in
    run) echo "$BUILD_RUN" ;;
    test) echo "$BUILD_RUN $TEST" ;;
    fuzz) echo "$BUILD_RUN $TEST $FUZZ" ;;
    *) echo "install-deps: unknown mode '$1' (run, test or fuzz)" >&2; exit 2 ;;
  esac
}

if [ "${1:-}" = "--list" ]; then
  for p in $(packages_of "${2:-run}"); do echo "$p"; done
  exit 0
fi

PACKAGES=$(packages_of "${1:-run}")

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "install-deps: installing:$missing"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# The test locale, generated once (locales keeps the list in /etc/locale.gen).
case "${1:-run}" in
  test|fuzz)
    if ! locale -a 2>/dev/null | grep -qix "$(echo "$TEST_LOCALE" | sed 's/UTF-8/utf8/')"; then
      echo "install-deps: generating the locale $TEST_LOCALE"
      SUDO=""
      if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
      if ! grep -qx "$TEST_LOCALE UTF-8" /etc/locale.gen 2>/dev/null; then
        echo "$TEST_LOCALE UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
      fi
      $SUDO locale-gen >/dev/null
    fi
    ;;
esac
