#!/usr/bin/env bash
# Benchmarks `import conversations run` over a slow link: the dev backend behind
# bench/delay_proxy.py, which holds every byte for half the round trip in each direction.
# Reports, in one run, MB per CPU second at --jobs 1 without delay; MB/s of transcript and
# peak RSS for each round trip and --jobs value ("default" passes no --jobs); and a run
# at the default --jobs against a backend answering 429 with Retry-After: 1 to every third
# agent-memory request: sessions uploaded, batches stored, and batches sent again after
# they had been accepted (the backend's duplicates; 0 when nothing was sent twice).
# Usage: bench/run_latency.sh <build-dir>
#   BENCH_MB (default 148), BENCH_SESSIONS (default 86), BENCH_SEED (default 1),
#   BENCH_CORPUS (default <build-dir>/bench-corpus-<mb>-<sessions>-<seed>; kept between runs),
#   BENCH_RTT_MS (default "0 50"), BENCH_JOBS (default "1 4 default").
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/args.sh"
bench_args "${1:-}" 148 86
rtts="${BENCH_RTT_MS:-0 50}"
jobs_list="${BENCH_JOBS:-1 4 default}"
corpus="${BENCH_CORPUS:-$build/bench-corpus-$mb-$sessions-$seed}"
key="nvk_benchlatency000000000000000000"

source "$here/corpus.sh"
source "$here/backend.sh"
bench_corpus "$corpus" projects "$here/gen_corpus.py" --mb "$mb" --sessions "$sessions" --seed "$seed"
bytes=$corpus_bytes files=$corpus_files
echo "corpus: $corpus ($files sessions, $bytes bytes, the largest $corpus_largest)"
echo "cores: $(nproc)"

work="$(mktemp -d)"
proxy_pid=""
stop_proxy() {
  if [[ -n "$proxy_pid" ]]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; proxy_pid=""; fi
}
trap 'stop_proxy; bench_backend_stop; rm -rf "$work"' EXIT
cat "$corpus"/projects/*/*.jsonl >/dev/null  # warm the page cache

# run_once RTT_MS JOBS [FAULT_JSON]: one import of the corpus; sets secs, rsskb, cpu, url.
run_once() {
  local rtt="$1" jobs="$2" fault="${3:-}" home="$work/home"
  rm -rf "$home"; mkdir -p "$home/tmp" "$home/.claude"
  bench_backend_start "$backend" "$key" "$work"
  printf 'NUVEMO_AGENT_TOKEN=%s\n' "$(bench_agent_token "$key" claude-code)" >"$home/.claude/nuvemo.env"
  if [[ -n "$fault" ]]; then
    curl -s -o /dev/null -H 'Content-Type: application/json' -d "{\"faults\":[$fault]}" "$backend_url/debug/faults"
  fi
  url=$backend_url
  if [[ "$rtt" != 0 ]]; then
    python3 "$here/delay_proxy.py" "${backend_url#http://}" "$((rtt / 2))" >"$work/proxy.out" &
    proxy_pid=$!
    for _ in $(seq 1 100); do grep -q '^listening on' "$work/proxy.out" 2>/dev/null && break; sleep 0.05; done
    url="http://$(sed -n 's/^listening on //p' "$work/proxy.out")"
  fi
  local jobs_args=()
  status=0
  [[ "$jobs" != default ]] && jobs_args=(--jobs "$jobs")
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" \
    env -i PATH="$PATH" HOME="$home" TMPDIR="$home/tmp" CLAUDE_CONFIG_DIR="$corpus" NUVCLI_API_KEY="$key" \
    NUVCLI_API_BASE_URL="$url" "$helper" import conversations run claude-code --no-prompt "${jobs_args[@]}" \
    >"$work/out" 2>"$work/err" || { status=$?; [[ -n "$fault" ]] || { echo "run failed:"; tail -5 "$work/err"; exit 1; }; }
  stop_proxy
  local usr sys
  read -r secs rsskb usr sys < <(tail -1 "$work/time")
  cpu=$(awk -v u="$usr" -v s="$sys" 'BEGIN { print u + s }')
}

run_once 0 1
awk -v b="$bytes" -v c="$cpu" 'BEGIN { printf "--jobs 1, no delay: %.2f s CPU, %.0f MB per CPU second\n", c, b / 1e6 / (c > 0 ? c : 0.001) }'
bench_backend_stop
for rtt in $rtts; do
  for jobs in $jobs_list; do
    run_once "$rtt" "$jobs"
    bench_backend_stop
    label=$jobs
    [[ "$jobs" == default ]] && label="auto (default)"
    awk -v b="$bytes" -v s="$secs" -v r="$rsskb" -v j="$label" -v t="$rtt" -v c="$cpu" 'BEGIN {
      printf "round trip %3d ms, --jobs %-14s: %6.2f s wall, %6.1f MB/s, %.2f s CPU, peak RSS %.1f MiB\n",
        t, j, s, b / 1e6 / (s > 0 ? s : 0.001), c, r / 1024 }'
  done
done

run_once 0 default '{"path":"/api/v1/mem/agent-memory","status":429,"retryAfter":"1","every":3}'
curl -s "$backend_url/debug/state" | python3 -c '
import json, sys
convs = json.load(sys.stdin)["conversations"].values()
print("429 to every third batch, --jobs auto (default): %d sessions stored, %d batches, %d flushes, %d accepted batches sent again" % (
    len(convs), sum(c["syncBatches"] for c in convs), sum(c["flushes"] for c in convs), sum(c["duplicates"] for c in convs)))'
uploaded=$(grep -c ' → ' "$work/out" || true)
failed=$(grep -c ' → failed' "$work/out" || true)
echo "  $uploaded session lines, $failed failed, exit $status, $secs s wall"
grep -m3 ' → failed' "$work/out" | sed 's/^/  /' || true
bench_backend_stop
