#!/usr/bin/env bash
# Starts the local dev backend in the background on a free loopback port and prints
# shell lines to eval:  eval "$(scripts/start-dev-backend.sh --api-key nvk_...)"
#   export NUVCLI_API_BASE_URL=http://127.0.0.1:PORT
#   export NUVEMO_DEV_BACKEND_PID_FILE=...   (give it to stop-dev-backend.sh)
#   export NUVEMO_DEV_BACKEND_DUMP=...       (JSON of everything received, written at stop)
set -euo pipefail

usage() {
  echo "usage: $0 [--build-dir DIR] [--api-key nvk_...]... [--state-dir DIR]" >&2
  exit 2
}

build_dir="${BUILD_DIR:-build}"
state_dir=""
keys=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build_dir="$2"; shift 2 ;;
    --api-key) [ $# -ge 2 ] || usage; keys+=(--api-key "$2"); shift 2 ;;
    --state-dir) [ $# -ge 2 ] || usage; state_dir="$2"; shift 2 ;;
    *) usage ;;
  esac
done

bin="${NUVEMO_DEV_BACKEND:-$build_dir/tools/dev-backend/nuvemo-dev-backend}"
if [ ! -x "$bin" ]; then
  echo "start-dev-backend: $bin not found; build the project first" >&2
  exit 1
fi
if [ -z "$state_dir" ]; then
  state_dir="$(mktemp -d "${TMPDIR:-/tmp}/nuvemo-dev-backend.XXXXXX")"
fi
mkdir -p "$state_dir"
state_dir="$(cd "$state_dir" && pwd)"
port_file="$state_dir/port"
pid_file="$state_dir/pid"
log_file="$state_dir/log"
dump_file="$state_dir/dump.json"
rm -f "$port_file"

nohup "$bin" --port-file "$port_file" --dump "$dump_file" ${keys[@]+"${keys[@]}"} >"$log_file" 2>&1 </dev/null &
pid=$!
echo "$pid" >"$pid_file"

# Wait until it listens (the port file is written after the socket is bound).
for _ in $(seq 1 100); do
  if [ -s "$port_file" ]; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "start-dev-backend: the server exited early:" >&2
    cat "$log_file" >&2
    rm -f "$pid_file"
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$port_file" ]; then
  echo "start-dev-backend: the server did not start listening within 10 seconds" >&2
  kill "$pid" 2>/dev/null || true
  rm -f "$pid_file"
  exit 1
fi
port="$(tr -d '[:space:]' <"$port_file")"

printf 'export NUVCLI_API_BASE_URL=%q\n' "http://127.0.0.1:$port"
printf 'export NUVEMO_DEV_BACKEND_PID_FILE=%q\n' "$pid_file"
printf 'export NUVEMO_DEV_BACKEND_DUMP=%q\n' "$dump_file"
printf 'export NUVEMO_DEV_BACKEND_LOG=%q\n' "$log_file"
