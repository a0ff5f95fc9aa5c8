# Sourced by the benchmarks that upload: the dev backend on loopback and an agent in it.
#
# bench_backend_start BACKEND KEY DIR: starts BACKEND for the account key KEY, its output
# in DIR, and sets backend_pid and backend_url. bench_backend_stop ends it.
# bench_agent_token KEY PLATFORM: prints a fresh agent token for PLATFORM.
bench_backend_start() {
  local bin="$1" key="$2" dir="$3"
  "$bin" --api-key "$key" >"$dir/backend.out" 2>"$dir/backend.err" &
  backend_pid=$!
  for _ in $(seq 1 100); do grep -q '^listening on' "$dir/backend.out" 2>/dev/null && break; sleep 0.05; done
  backend_url="http://$(sed -n 's/^listening on //p' "$dir/backend.out")"
}

bench_backend_stop() {
  if [[ -n "${backend_pid:-}" ]]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
    backend_pid=""
  fi
}

bench_agent_token() {
  curl -s -H "Authorization: Bearer $1" -H 'Content-Type: application/json' \
    -d "{\"platform\":\"$2\",\"machineFingerprint\":\"bench\"}" "$backend_url/api/v1/agents" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["result"]["agentToken"])'
}
