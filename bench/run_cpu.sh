#!/usr/bin/env bash
# CPU cost of a whole `import conversations run --jobs 1` against the dev backend on
# loopback (counting pass, read, redaction, encoding and HTTP): MB of transcript per CPU
# second (user + sys) of the helper process, the median of BENCH_RUNS runs, per corpus
# shape. Given a baseline build directory, its helper runs in turn with this one
# (A B A B ...), so that both meet the same machine load, and the ratio of the medians is
# printed. Every run starts from an empty import state and a fresh backend.
# Usage: bench/run_cpu.sh <build-dir> [<baseline-build-dir>]
#   BENCH_SHAPES (default "mixed dense"): mixed is the generator's default shape; dense has
#     every reply call tools with long outputs, one line in twelve holding a credential.
#   BENCH_MB (default 148), BENCH_SESSIONS (default 86), BENCH_SEED (default 1),
#   BENCH_RUNS (default 5), BENCH_CORPUS_DIR (default <build-dir>; corpora are kept there).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/args.sh"
bench_args "${1:-}" 148 86
runs="${BENCH_RUNS:-5}"
baseline="${2:+$(cd "$2" && pwd)}"
shapes="${BENCH_SHAPES:-mixed dense}"
corpora="${BENCH_CORPUS_DIR:-$build}"
key="nvk_benchcpu0000000000000000000000"

source "$here/corpus.sh"
source "$here/backend.sh"
work="$(mktemp -d)"
trap 'bench_backend_stop; rm -rf "$work"' EXIT
echo "cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# run_once BUILD CORPUS: one import of CORPUS by BUILD's helper; prints CPU seconds.
run_once() {
  local dir="$1" corpus="$2" home="$work/home"
  rm -rf "$home"
  mkdir -p "$home/tmp" "$home/.claude"
  bench_backend_start "$dir/tools/dev-backend/nuvemo-dev-backend" "$key" "$work"
  printf 'NUVEMO_AGENT_TOKEN=%s\n' "$(bench_agent_token "$key" claude-code)" >"$home/.claude/nuvemo.env"
  /usr/bin/time -f '%U %S' -o "$work/time" \
    env -i PATH="$PATH" HOME="$home" TMPDIR="$home/tmp" CLAUDE_CONFIG_DIR="$corpus" NUVCLI_API_KEY="$key" \
    NUVCLI_API_BASE_URL="$backend_url" "$dir/nuvemo-desktop-helper" import conversations run claude-code \
    --no-prompt --jobs 1 >"$work/out" 2>"$work/err" || { echo "run failed:" >&2; tail -5 "$work/err" >&2; exit 1; }
  bench_backend_stop
  awk '{printf "%.3f\n", $1 + $2}' "$work/time"
}

for shape in $shapes; do
  case "$shape" in
    mixed) corpus="$corpora/bench-corpus-$mb-$sessions-$seed"; gen=() ;;
    dense) corpus="$corpora/bench-corpus-dense-$mb-$sessions-$seed"; gen=(--dense) ;;
    *) echo "BENCH_SHAPES takes mixed and dense" >&2; exit 2 ;;
  esac
  bench_corpus "$corpus" projects "$here/gen_corpus.py" --mb "$mb" --sessions "$sessions" --seed "$seed" "${gen[@]}"
  bytes=$corpus_bytes
  cat "$corpus"/projects/*/*.jsonl >/dev/null  # warm the page cache
  echo "$shape: $corpus ($corpus_files sessions, $bytes bytes)"
  newT=() baseT=()
  for i in $(seq 1 "$runs"); do
    newT+=("$(run_once "$build" "$corpus")")
    line="  run $i: ${newT[-1]} s CPU"
    if [[ -n "$baseline" ]]; then
      baseT+=("$(run_once "$baseline" "$corpus")")
      line+=", baseline ${baseT[-1]} s CPU"
    fi
    echo "$line"
  done
  mn=$(printf '%s\n' "${newT[@]}" | median)
  awk -v b="$bytes" -v c="$mn" 'BEGIN { printf "  median %.3f s CPU, %.0f MB of transcript per CPU second\n", c, b / 1e6 / c }'
  if [[ -n "$baseline" ]]; then
    mb_=$(printf '%s\n' "${baseT[@]}" | median)
    awk -v b="$bytes" -v c="$mb_" -v n="$mn" 'BEGIN {
      printf "  baseline median %.3f s CPU, %.0f MB per CPU second; this build / baseline: %.2f\n", c, b / 1e6 / c, n / c }'
  fi
done
