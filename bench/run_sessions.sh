#!/usr/bin/env bash
# Benchmarks a long history: generated Claude Code homes of many small sessions (about
# 3 KB each), imported into the dev backend on loopback with default settings. For each
# count it times `import conversations scan` (JSON and text output), a first `run`, a
# second `run` that finds everything submitted, and reports the state file's size; then
# one table, CPU per session, and how CPU per session and peak RSS grow with the count.
# Usage: bench/run_sessions.sh <build-dir>
#   BENCH_COUNTS (default "10000 100000"), BENCH_SEED (default 1),
#   BENCH_CORPUS_DIR (default <build-dir>; corpora are kept there between runs as
#   bench-corpus-sessions-<count>-<seed>).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/args.sh"
bench_args "${1:-}"
counts="${BENCH_COUNTS:-10000 100000}"
corpora="${BENCH_CORPUS_DIR:-$build}"
key="nvk_benchsessions00000000000000000"

source "$here/corpus.sh"
source "$here/backend.sh"
echo "cores: $(nproc)"

work="$(mktemp -d)"
trap 'bench_backend_stop; rm -rf "$work"' EXIT

# measure NAME CMD...: runs CMD, keeps "wall rssKiB user sys" in $work/NAME.
measure() {
  local name="$1"
  shift
  /usr/bin/time -f '%e %M %U %S' -o "$work/$name" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    { echo "$name failed:"; tail -5 "$work/$name.err"; exit 1; }
}
# field NAME: "wall cpu rssMiB" of a measured command.
field() { awk '{printf "%.2f %.2f %.1f", $1, $3 + $4, $2 / 1024}' "$work/$1"; }

rows=()
for n in $counts; do
  mb=$(awk -v n="$n" 'BEGIN {printf "%.4f", n * 3000 / 1048576}')
  corpus="$corpora/bench-corpus-sessions-$n-$seed"
  bench_corpus "$corpus" projects "$here/gen_corpus.py" --mb "$mb" --sessions "$n" --seed "$seed" --even
  files=$corpus_files largest=$corpus_largest
  echo "corpus: $corpus ($files sessions, $corpus_bytes bytes, largest $largest bytes)"
  find "$corpus/projects" -name "*.jsonl" -exec cat {} + >/dev/null  # warm the page cache

  home="$work/home-$n"
  mkdir -p "$home/tmp" "$home/.claude"
  bench_backend_start "$backend" "$key" "$work"
  printf 'NUVEMO_AGENT_TOKEN=%s\n' "$(bench_agent_token "$key" claude-code)" >"$home/.claude/nuvemo.env"
  env=(env -i PATH="$PATH" HOME="$home" TMPDIR="$home/tmp" CLAUDE_CONFIG_DIR="$corpus" NUVCLI_API_KEY="$key"
       NUVCLI_API_BASE_URL="$backend_url")

  measure scan-json-$n "${env[@]}" "$helper" import conversations scan claude-code --format json
  measure scan-text-$n "${env[@]}" "$helper" import conversations scan claude-code --format text
  measure run-$n "${env[@]}" "$helper" import conversations run claude-code --no-prompt
  measure again-$n "${env[@]}" "$helper" import conversations run claude-code --no-prompt
  bench_backend_stop
  uploaded=$(grep -c ' → flushed$' "$work/run-$n.out" || true)
  [[ "$uploaded" -eq "$files" ]] || { echo "run uploaded $uploaded of $files sessions"; tail -3 "$work/run-$n.err"; exit 1; }
  state=$(find "$home" -name 'conversations_import_state*.json' -printf '%s\n' | awk '{s+=$1} END {print s + 0}')
  rows+=("$n $largest $state $(field scan-json-$n) $(field scan-text-$n) $(field run-$n) $(field again-$n) $(
    awk '{print $3, $4}' "$work/run-$n")")
done

echo
echo "| sessions | scan --format json: wall, CPU, RSS | scan (text): wall, CPU, RSS | run: wall, CPU (sys), RSS | second run (all skipped): wall, CPU, RSS | state file |"
echo "|---|---|---|---|---|---|"
for r in "${rows[@]}"; do
  awk -v r="$r" 'BEGIN {
    split(r, f, " ")
    printf "| %d | %.2f s, %.2f s, %.0f MiB | %.2f s, %.2f s, %.0f MiB | %.2f s, %.2f s (%.2f s), %.0f MiB | %.2f s, %.2f s, %.0f MiB | %.1f MB |\n",
      f[1], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[17], f[12], f[13], f[14], f[15], f[3] / 1e6 }'
done
echo
echo "CPU per session (µs) and peak RSS against the targets (128 MiB from 100,000 sessions; 64 MiB plus the largest session below):"
first=""
for r in "${rows[@]}"; do
  awk -v r="$r" 'BEGIN {
    split(r, f, " ")
    limit = f[1] >= 100000 ? 128 : 64 + f[2] / 1048576
    peak = f[6]; for (i = 9; i <= 15; i += 3) if (f[i] > peak) peak = f[i]
    printf "  %d sessions: scan %.0f µs, run %.0f µs, second run %.0f µs; peak RSS %.0f MiB (limit %.0f MiB: %s)\n",
      f[1], f[5] / f[1] * 1e6, f[11] / f[1] * 1e6, f[14] / f[1] * 1e6, peak, limit, peak <= limit ? "ok" : "OVER" }'
  [[ -z "$first" ]] && first="$r"
done
last="${rows[${#rows[@]}-1]}"
if [[ "$first" != "$last" ]]; then
  awk -v a="$first" -v b="$last" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    printf "CPU per session, %d against %d sessions (target at most 1.20): scan %.2f, run %.2f, second run %.2f\n",
      y[1], x[1], (y[5] / y[1]) / (x[5] / x[1]), (y[11] / y[1]) / (x[11] / x[1]), (y[14] / y[1]) / (x[14] / x[1]) }'
fi
