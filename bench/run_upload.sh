#!/usr/bin/env bash
# Benchmarks `import conversations run` end to end: the generated Claude Code corpus read,
# redacted, encoded and uploaded to the dev backend on loopback, once per --jobs value.
# Reports wall, CPU (user+sys of the helper), MB/s of transcript and peak RSS, after the
# CPU cost of the read, redact and encode path alone (no network) over the same corpus.
# Usage: bench/run_upload.sh <build-dir>
#   BENCH_MB (default 1024), BENCH_SESSIONS (default 2000), BENCH_SEED (default 1),
#   BENCH_CORPUS (default <build-dir>/bench-corpus-<mb>-<sessions>-<seed>; kept between runs),
#   BENCH_JOBS (default "1 4").
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/args.sh"
bench_args "${1:-}" 1024 2000
jobs_list="${BENCH_JOBS:-1 4}"
corpus="${BENCH_CORPUS:-$build/bench-corpus-$mb-$sessions-$seed}"
key="nvk_benchupload0000000000000000000"

source "$here/corpus.sh"
source "$here/backend.sh"
bench_corpus "$corpus" projects "$here/gen_corpus.py" --mb "$mb" --sessions "$sessions" --seed "$seed"
bytes=$corpus_bytes largest=$corpus_largest files=$corpus_files
echo "corpus: $corpus ($files sessions, $bytes bytes, largest $largest bytes)"
echo "cores: $(nproc)"

work="$(mktemp -d)"
trap 'bench_backend_stop; rm -rf "$work"' EXIT

cat "$corpus"/projects/*/*.jsonl >/dev/null  # warm the page cache
echo "read, redact and encode only:"
"$build/bench/nuvemo-upload-path-bench" "$corpus/projects" | sed 's/^/  /'
for jobs in $jobs_list; do
  home="$work/home-$jobs"
  mkdir -p "$home/tmp"
  bench_backend_start "$backend" "$key" "$work"
  url=$backend_url
  token=$(bench_agent_token "$key" claude-code)
  mkdir -p "$home/.claude"
  printf 'NUVEMO_AGENT_TOKEN=%s\n' "$token" >"$home/.claude/nuvemo.env"
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" \
    env -i PATH="$PATH" HOME="$home" TMPDIR="$home/tmp" CLAUDE_CONFIG_DIR="$corpus" NUVCLI_API_KEY="$key" \
    NUVCLI_API_BASE_URL="$url" "$helper" import conversations run claude-code --no-prompt --jobs "$jobs" \
    >"$work/out" 2>"$work/err" || { echo "run failed:"; tail -5 "$work/err"; exit 1; }
  read -r secs rsskb usr sys <"$work/time"
  backend_cpu=$(awk '{print ($14 + $15) / 100}' "/proc/$backend_pid/stat")
  bench_backend_stop
  uploaded=$(grep -c ' → ' "$work/out" || true)
  awk -v b="$bytes" -v s="$secs" -v r="$rsskb" -v j="$jobs" -v c="$usr" -v k="$sys" -v n="$uploaded" \
      -v bc="$backend_cpu" -v big="$largest" 'BEGIN {
    if (s <= 0) s = 0.001; cpu = c + k; if (cpu <= 0) cpu = 0.001
    printf "--jobs %d: %.2f s wall, %.2f s CPU (%.2f user, %.2f sys), wall/CPU %.2f, %.0f MB/s wall, %.0f MB/s per CPU second, peak RSS %.1f MiB (64 MiB + largest session = %.1f MiB), %d sessions, dev backend CPU %.2f s\n",
      j, s, cpu, c, k, s / cpu, b / 1e6 / s, b / 1e6 / cpu, r / 1024, 64 + big / 1048576, n, bc }'
done
