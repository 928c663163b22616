#!/usr/bin/env bash
# scripts/xvfb.sh: its usage line, and its X server's end when the script
# is killed (TERM: at once, with the command; KILL: by its watcher).
#   xvfb_test.sh <path of xvfb.sh>
set -uo pipefail
script=$1
command -v Xvfb >/dev/null || { echo "SKIP: no Xvfb"; exit 77; }

work=$(mktemp -d /tmp/marlix_xvfb_test_XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Usage: asked for, or for arguments that cannot be a run. No X server may
# start: a stub first on PATH notes any start.
mkdir "$work/stub"
printf '#!/bin/sh\ntouch "%s/started"\nexit 1\n' "$work" >"$work/stub/Xvfb"
chmod +x "$work/stub/Xvfb"
while IFS='|' read -r args want_status want_stream; do
  # shellcheck disable=SC2086 # the arguments are words
  PATH="$work/stub:$PATH" bash "$script" $args >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = "$want_status" ] || fail "'$args': status $status, want $want_status"
  grep -q '^usage: xvfb.sh <width>x<height> <command>' "$work/$want_stream" ||
    fail "'$args': no usage line on $want_stream"
  [ ! -e "$work/started" ] || fail "'$args': an X server was started"
  rm -f "$work/started"
done <<'EOF'
--help|0|out
-h|0|out
|2|err
--help true|0|out
640x480|2|err
--size true|2|err
640|2|err
640x480x24 true|2|err
EOF

# The script's children: its X server and the command.
child() { pgrep -P "$1" -x "$2" | head -n1; }
# Waits up to 30 s for process $1 to be gone.
gone() {
  for _ in $(seq 300); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
# Starts the script on a command that waits (less long than this test may
# run, so that it ends by itself whatever happens here), and waits for the
# command.
# With job control on, as from a terminal: a background job started
# without it would ignore INT.
set -m
start() {
  rm -f "$work/running"
  bash "$script" 64x64 sh -c "echo \$\$ >'$work/running'; exec sleep 100" &
  pid=$!
  for _ in $(seq 300); do
    [ -s "$work/running" ] && break
    sleep 0.1
  done
  command=$(cat "$work/running" 2>/dev/null)
  server=$(child "$pid" Xvfb)
  folder=$(tr '\0' '\n' <"/proc/$server/cmdline" 2>/dev/null |
    sed -n 's#^\(/tmp/marlix_xvfb_[^/]*\)/Xauthority$#\1#p')
}

for sig in TERM INT KILL; do
  start
  if [ -z "$command" ] || [ -z "$server" ] || [ -z "$folder" ]; then
    fail "$sig: the command or the X server did not start"
    kill -KILL "$pid" 2>/dev/null
    continue
  fi
  kill -"$sig" "$pid"
  # A script that ignores the signal is killed after 20 s (and fails below).
  (sleep 20 && kill -KILL "$pid" 2>/dev/null) &
  limit=$!
  wait "$pid"
  status=$?
  kill "$limit" 2>/dev/null
  wait "$limit" 2>/dev/null
  case $sig in
    TERM) want=143 ;;
    INT) want=130 ;;
    KILL) want=137 ;;
  esac
  [ "$status" = "$want" ] || fail "$sig: status $status, want $want"
  gone "$server" || fail "$sig: the X server $server outlived the script"
  # After a KILL the command loses its display but is not this test's to
  # wait for; after a TERM or INT it ends with the script.
  if [ "$sig" = KILL ]; then
    kill -KILL "$command" 2>/dev/null
  else
    gone "$command" || fail "$sig: the command $command outlived the script"
  fi
  for _ in $(seq 50); do
    [ -d "$folder" ] || break
    sleep 0.1
  done
  [ ! -d "$folder" ] || fail "$sig: $folder was left behind"
done

[ "$failures" = 0 ] && echo "PASS" || exit 1
