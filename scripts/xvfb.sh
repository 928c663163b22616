#!/usr/bin/env bash
# Runs a command on a virtual X server of its own and returns its status:
#   scripts/xvfb.sh <width>x<height> <command> [args...]
# The server picks its display itself (-displayfd): it skips every number
# another X server holds, by lock file or by socket, where xvfb-run -a reads
# only the lock files in this /tmp and can start a server that cannot listen
# (another /tmp sharing the network namespace, or a server starting at the
# same moment). Only holders of a fresh cookie may connect, and nothing
# listens on TCP. The server ends with the command.
set -euo pipefail
size=$1
shift

dir=$(mktemp -d /tmp/marlix_xvfb_XXXXXX)
server=""
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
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

Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset -auth "$auth" \
  3>"$dir/display" 2>"$dir/log" </dev/null &
server=$!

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

status=0
DISPLAY=":$display" XAUTHORITY="$auth" "$@" || status=$?
exit "$status"
