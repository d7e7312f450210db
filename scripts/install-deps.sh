#!/bin/sh
# Installs, through apt-get, every Debian package that building, running and
# testing Brimvale needs. Idempotent: asks apt only for what is missing and
# stays quiet when nothing is.
#   sh scripts/install-deps.sh        what build, run and test need
#   sh scripts/install-deps.sh fuzz   that, plus the fuzzing compiler (make fuzz)
set -eu

PACKAGES="
build-essential cmake ninja-build ccache pkg-config git make
libgtest-dev libgmock-dev googletest libbenchmark-dev
nlohmann-json3-dev libfmt-dev
libcurl4-openssl-dev libssl-dev libnghttp2-dev
zlib1g-dev liblzma-dev libbrotli-dev brotli
libicu-dev libsecret-1-dev libglib2.0-dev
libgtk-3-dev libwebkit2gtk-4.1-dev
libcpp-httplib-dev
gnome-keyring dbus dbus-x11 libsecret-tools
xvfb xauth x11-utils imagemagick
webkit2gtk-driver python3-selenium node-sinon
curl zip unzip 7zip libarchive-tools xz-utils python3 media-types
hostname procps time rsync rclone
"

# libFuzzer targets: clang 16 is the oldest Debian clang that compiles
# libstdc++ 12's <expected>; its fuzzer and sanitizer runtimes are packaged apart.
if [ "${1:-}" = "fuzz" ]; then
  PACKAGES="$PACKAGES clang-16 libclang-rt-16-dev"
fi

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
