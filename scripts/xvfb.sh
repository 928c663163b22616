#!/usr/bin/env bash
# Runs a command on a virtual X server of its own and returns its status:
#   scripts/xvfb.sh <width>x<height> <command> [args...]
# The server picks its display itself (-displayfd): it skips every number
# another X server holds, by lock file or by socket, where xvfb-run -a reads
# only the lock files in this /tmp and can start a server that cannot listen
# (another /tmp sharing the network namespace, or a server starting at the
# same moment). Only holders of a fresh cookie may connect, and nothing
# listens on TCP. The server ends with the command, and with this script:
# a TERM or INT ends the command (TERM) and the server at once, and a
# watcher ends the server within a second of this script's death by
# SIGKILL, which no trap sees.
set -euo pipefail

usage() {
  echo "usage: $(basename "$0") <width>x<height> <command> [args...]"
  echo "Runs the command on a virtual X server of that screen size, and returns its status."
}
case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
esac
if [ $# -lt 2 ] || ! [[ $1 =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]]; then
  usage >&2
  exit 2
fi
size=$1
shift

dir=$(mktemp -d /tmp/marlix_xvfb_XXXXXX)
server=""
watcher=""
command_pid=""
finish() {
  if [ -n "$command_pid" ]; then
    kill -TERM "$command_pid" 2>/dev/null || true
    wait "$command_pid" 2>/dev/null || true
  fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  if [ -n "$watcher" ]; then
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The server reads every cookie in its file whatever display it names; the
# client's entry for the chosen display is added once that is known.
auth=$dir/Xauthority
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
touch "$auth"
xauth -q -f "$auth" add :0 . "$cookie"

# Nothing of the server holds this script's output open: a caller reading
# it to its end (a test runner) is not kept waiting by a server left over.
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset -auth "$auth" \
  3>"$dir/display" >"$dir/log" 2>&1 </dev/null &
server=$!

# Killed outright, this script runs no trap: the watcher, polling for it,
# then ends the server and removes the folder. The script is gone once the
# watcher has another parent (a zombie still answers kill -0).
script=$$
(
  trap - EXIT TERM INT
  self=$BASHPID
  parent() {
    local stat
    stat=$(cat "/proc/$self/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    set -- $stat
    echo "$2"
  }
  while kill -0 "$script" 2>/dev/null && [ "$(parent)" = "$script" ]; do sleep 1; done
  kill "$server" 2>/dev/null || true
  rm -rf "$dir"
) </dev/null >/dev/null 2>&1 &
watcher=$!

# The number is written once the server accepts connections.
display=""
for _ in $(seq 300); do
  read -r display <"$dir/display" || true
  [ -n "$display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "xvfb.sh: the X server did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "xvfb.sh: the X server chose no display within 30s:" >&2
  cat "$dir/log" >&2
  exit 1
fi
xauth -q -f "$auth" add ":$display" . "$cookie"

# In the background, so that a TERM or INT is handled at once rather than
# once the command ends; it keeps this script's standard input.
status=0
DISPLAY=":$display" XAUTHORITY="$auth" "$@" <&0 &
command_pid=$!
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
