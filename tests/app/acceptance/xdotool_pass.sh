#!/usr/bin/env bash
# The shipped MarlixSQL program driven from outside, as a person would on a
# fresh account: the window opens with the first-run sheet, Escape closes it,
# Ctrl+T adds a query tab that the settings file then keeps.
#   tests/app/acceptance/xdotool_pass.sh <MarlixSQL> <picture-dir>
# It runs on its own virtual X server (scripts/xvfb.sh) with
# HOME and the XDG folders in a temporary directory and no session bus, so
# nothing of the user's is touched. Each step keeps a picture of the screen
# in <picture-dir>; a failing step names itself and keeps its picture as
# "<step>-failed.png". Every wait polls with a limit, and the program is
# ended by its recorded process group, whatever the outcome.
set -euo pipefail

if [ "${1:-}" != --inner ]; then
  program=$(realpath "$1")
  out=$2
  tmp=$(mktemp -d /tmp/marlix_xdotool_XXXXXX)
  trap 'rm -rf "$tmp"' EXIT
  for d in home config data cache state runtime; do mkdir -m 700 "$tmp/$d"; done
  rm -rf "$out"
  mkdir -p "$out"
  # The program is killed, never closed, so a leak report has no end to
  # run at; the fast unwinder would stop at libraries without frame pointers.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
  exec env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
    XDG_CACHE_HOME="$tmp/cache" XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/runtime" \
    QT_SCALE_FACTOR=1 LC_ALL=C.UTF-8 \
    bash "$(dirname "$0")/../../../scripts/xvfb.sh" 1400x900 bash "$0" --inner "$program" "$out"
fi

program=$2
out=$3
settings="$XDG_CONFIG_HOME/MarlixSQL/MarlixSQL.conf"
limit=${MARLIX_XDOTOOL_LIMIT:-30}
step=start

app=""
stop_app() {
  if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then
    # The program leads its own process group: whatever it started goes too.
    kill -TERM -- "-$app" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$app" 2>/dev/null || true
  fi
  if [ -n "$app" ]; then wait "$app" 2>/dev/null || true; fi
  app=""
}
trap stop_app EXIT

picture() { import -window root "$out/$1.png"; }

fail() {
  picture "$step-failed" || true
  echo "xdotool pass: step \"$step\" failed: $*" >&2
  exit 1
}

# until <what> <command...>: polls the command every tenth of a second until
# it succeeds or the limit passes; the program ending early fails the step.
until_true() {
  local what=$1; shift
  local tries=$((limit * 10))
  while ! "$@" >/dev/null 2>&1; do
    kill -0 "$app" 2>/dev/null || fail "the program ended while waiting for $what"
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "no $what within ${limit}s"
    sleep 0.1
  done
}

visible() { xdotool search --onlyvisible --name "$1"; }
hidden() { ! xdotool search --onlyvisible --name "$1"; }
main_window() { xdotool search --onlyvisible --name '^MarlixSQL$' | head -n1; }
sheet_window() { xdotool search --onlyvisible --name '^Set Up MarlixSQL$' | head -n1; }

# The picture holds the window, not one flat colour. A window is mapped
# before its first paint (long before under the sanitizers), so the picture
# is taken again until it shows more than a blank screen.
painted() {
  picture "$1" && [ "$(identify -format '%k' "$out/$1.png")" -gt 16 ]
}

setsid "$program" &
app=$!

step=first-run-sheet
until_true "main window" visible '^MarlixSQL$'
until_true "first-run sheet" visible '^Set Up MarlixSQL$'
until_true "painted picture 1-first-run-sheet.png" painted 1-first-run-sheet

step=escape-closes-sheet
xdotool windowfocus --sync "$(sheet_window)" key Escape || fail "could not type Escape into the sheet"
until_true "closed first-run sheet" hidden '^Set Up MarlixSQL$'
until_true "painted picture 2-sheet-closed.png" painted 2-sheet-closed

step=ctrl-t-adds-tab
xdotool windowfocus --sync "$(main_window)" key ctrl+t || fail "could not type Ctrl+T into the window"
until_true "\"Query 2\" in $settings" grep -q '\\"title\\":\\"Query 2\\"' "$settings"
until_true "painted picture 3-new-tab.png" painted 3-new-tab

step=stop
stop_app
echo "xdotool pass: every step passed; pictures in $out"
