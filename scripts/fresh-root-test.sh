#!/bin/sh
# The README's two commands on a fresh machine: builds a minimal Debian 12 root
# (debootstrap --variant=minbase), adds only git and make, clones this
# checkout's HEAD into it and runs `make test` there as CI does (CI=true), then
# checks that the package it built installs on a root as fresh as the first
# (apt-get install --simulate against the new root's own package state).
# Run it whenever scripts/install-deps.sh, a build file or a test tool changes:
# this machine has programs a fresh one lacks.
#
#   sh scripts/fresh-root-test.sh [make target ...]     (as root; default target: test)
#
# FRESH_ROOT_DIR  where the root is made (default /var/tmp); it is removed at
#                 the end unless FRESH_ROOT_KEEP=1.
# The mirror is the one this machine's apt already uses (its sources and its
# own apt settings are copied in), so the root sees the same packages.
set -eu

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-root-test: needs root (debootstrap, chroot and mounts)" >&2
  exit 2
fi
SRC=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
TARGETS=${*:-test}
SUITE=bookworm

if ! command -v debootstrap >/dev/null 2>&1; then
  echo "fresh-root-test: installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null; }
fi

# The first Debian archive this machine's apt names for the suite.
mirror() {
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$SUITE" '
      /^[ \t]*$/ { if (uri != "" && ok) { print uri; exit } uri = ""; ok = 0; next }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) ok = 1 }
      END { if (uri != "" && ok) print uri }' "$f" | grep -v security | head -n 1
  done
  if [ -f /etc/apt/sources.list ]; then
    awk -v suite="$SUITE" '$1 == "deb" && $0 !~ /security/ {
      for (i = 2; i <= NF; i++) if ($i == suite) { print (($2 ~ /^\[/) ? $3 : $2); exit } }' /etc/apt/sources.list
  fi
}
MIRROR=$(mirror | head -n 1)
[ -n "$MIRROR" ] || MIRROR=http://deb.debian.org/debian

ROOT=$(mktemp -d "${FRESH_ROOT_DIR:-/var/tmp}/brimvale-fresh-root.XXXXXX")
LOG="$ROOT.log"

# Ends every process still running inside the root, then its mounts, then the root.
clean_up() {
  status=$?
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$ROOT" ] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  sleep 1
  for m in dev/pts dev sys proc ""; do
    umount -R "$ROOT/$m" 2>/dev/null || umount -l "$ROOT/$m" 2>/dev/null || true
  done
  if [ "${FRESH_ROOT_KEEP:-0}" = 1 ]; then
    echo "fresh-root-test: the root stays in $ROOT"
  elif ! grep -q " $ROOT" /proc/self/mountinfo; then
    rm -rf "$ROOT" "$ROOT.status" "$ROOT.simulate"
  else
    echo "fresh-root-test: $ROOT is still mounted; not removed" >&2
  fi
  exit $status
}
trap clean_up EXIT
trap 'exit 130' INT TERM

start=$(date +%s)
echo "fresh-root-test: debootstrap --variant=minbase $SUITE $ROOT $MIRROR (log: $LOG)"
debootstrap --variant=minbase "$SUITE" "$ROOT" "$MIRROR" >"$LOG" 2>&1 ||
  { tail -n 20 "$LOG" >&2; exit 1; }
# The package state of the fresh root, before anything is added: what a user's
# machine has that never saw the project.
cp "$ROOT/var/lib/dpkg/status" "$ROOT.status"

# Others may enter the root, and it is a mount point of its own, as / is on a
# machine (the program looks up the mount that holds a folder).
chmod 755 "$ROOT"
mount --bind "$ROOT" "$ROOT"
mount -t proc proc "$ROOT/proc"
mount --rbind /sys "$ROOT/sys"
mount --rbind /dev "$ROOT/dev"
mountpoint -q "$ROOT/dev/pts" || mount --bind /dev/pts "$ROOT/dev/pts"

# The machine's resolver and names, its apt sources and the apt settings that
# are its own (not a package's), so the root reaches the same mirror.
cp /etc/resolv.conf /etc/hosts "$ROOT/etc/" 2>/dev/null || true
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
         /etc/apt/apt.conf.d/*; do
  [ -f "$f" ] || continue
  dpkg -S "$f" >/dev/null 2>&1 && continue
  cp "$f" "$ROOT$f"
done

in_root() {
  chroot "$ROOT" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive "$@"
}
echo "fresh-root-test: apt-get install git make"
in_root apt-get update -qq >>"$LOG" 2>&1
in_root apt-get install -y -qq --no-install-recommends git make >>"$LOG" 2>&1 ||
  { tail -n 20 "$LOG" >&2; exit 1; }
git clone -q --no-local "$SRC" "$ROOT/src/brimvale"
echo "fresh-root-test: $(git -C "$ROOT/src/brimvale" log -1 --format='%h %s') (HEAD of $SRC; uncommitted changes are not in it)"
ready=$(date +%s)

echo "fresh-root-test: make $TARGETS, in the root"
set +e
in_root /bin/sh -c "cd /src/brimvale && CI=true make $TARGETS"
code=$?
set -e
done_at=$(date +%s)
echo "fresh-root-test: make $TARGETS ended with $code after $(( (done_at - ready) / 60 )) min $(( (done_at - ready) % 60 )) s" \
  "(the root took $(( ready - start )) s)"
[ "$code" -eq 0 ] || exit "$code"

# The package, built in the root, against the fresh root's package state.
echo "fresh-root-test: make deb, then apt-get install --simulate on the fresh root's package state"
in_root /bin/sh -c "cd /src/brimvale && make deb" >>"$LOG" 2>&1 || { tail -n 20 "$LOG" >&2; exit 1; }
cp "$ROOT.status" "$ROOT/var/tmp/fresh-status"
deb=$(cd "$ROOT/src/brimvale/build/package" && ls brimvale_*.deb)
in_root apt-get install --simulate -o Dir::State::status=/var/tmp/fresh-status \
  "/src/brimvale/build/package/$deb" >"$ROOT.simulate" 2>&1 || { cat "$ROOT.simulate" >&2; exit 1; }
grep -E '^(Inst|Conf) brimvale ' "$ROOT.simulate"
echo "fresh-root-test: $deb resolves on a fresh root ($(grep -c '^Inst ' "$ROOT.simulate") packages to install)"
