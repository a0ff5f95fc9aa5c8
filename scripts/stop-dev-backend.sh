#!/usr/bin/env bash
# Stops a dev backend started by start-dev-backend.sh; it writes its dump as it exits.
# usage: stop-dev-backend.sh [PID_FILE]   (default: $NUVEMO_DEV_BACKEND_PID_FILE)
set -euo pipefail

pid_file="${1:-${NUVEMO_DEV_BACKEND_PID_FILE:-}}"
if [ -z "$pid_file" ]; then
  echo "usage: $0 PID_FILE (or set NUVEMO_DEV_BACKEND_PID_FILE)" >&2
  exit 2
fi
if [ ! -f "$pid_file" ]; then
  echo "stop-dev-backend: $pid_file not found; nothing to stop" >&2
  exit 0
fi
pid="$(tr -d '[:space:]' <"$pid_file")"
case "$pid" in
  ''|*[!0-9]*) echo "stop-dev-backend: $pid_file does not hold a process id" >&2; exit 1 ;;
esac

# Only signal the process if it still is the dev backend (the id may have been reused).
comm="$(ps -p "$pid" -o comm= 2>/dev/null || true)"
case "$comm" in
  *nuvemo-dev-bac*)
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "stop-dev-backend: $pid did not stop after SIGTERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    ;;
  *) echo "stop-dev-backend: process $pid is not running" >&2 ;;
esac
rm -f "$pid_file"
