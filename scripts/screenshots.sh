#!/usr/bin/env bash
# Captures the desktop application's window in its fixed states as PNG files:
#   scripts/screenshots.sh <MarlixSQL_Screenshots> <out-dir> [--check]
# The window runs on a virtual X server of a fixed size (scripts/xvfb.sh), with HOME and the XDG folders in a temporary directory and
# no session bus, so the user's files, keyring and desktop are never touched.
# With --check, the PNGs are verified afterwards (present, window-sized, not
# one flat colour).
set -euo pipefail
driver=$1
out=$2
check=${3:-}

tmp=$(mktemp -d /tmp/marlix_screenshots_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
for d in home config data cache state runtime; do mkdir -m 700 "$tmp/$d"; done

# In the sanitizer build: the fast unwinder stops at libraries built without
# frame pointers (libdbus under Qt's X11 platform), and a leak stack cut
# short there no longer shows the Qt frames the leak suppressions name.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"

rm -rf "$out"
mkdir -p "$out"
env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
  XDG_CACHE_HOME="$tmp/cache" XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/runtime" \
  QT_SCALE_FACTOR=1 LC_ALL=C.UTF-8 \
  bash "$(dirname "$0")/xvfb.sh" 1600x1000 "$driver" "$out"

if [ "$check" = --check ]; then
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" \
    XDG_RUNTIME_DIR="$tmp/runtime" "$driver" --check "$out"
fi
