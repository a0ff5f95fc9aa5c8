#!/usr/bin/env bash
# Benchmarks `import conversations scan claude-code` (counts on) over a generated Claude
# Code home of one shape, and in the same run `cat` of the same bytes and, when given, a
# usage analyzer over the same home; prints each run and the ratio of the medians.
# Usage: bench/run.sh <build-dir>
#   BENCH_SHAPE: mixed (default: BENCH_MB MiB in BENCH_SESSIONS sessions of widely varying
#     size), huge (one session of 463 MB) or small (10,000 sessions of about 27 KB).
#   BENCH_MB (default 1024), BENCH_SESSIONS (default 2000): the mixed shape's size.
#   BENCH_SEED (default 1), BENCH_RUNS (default 3),
#   BENCH_CORPUS (default <build-dir>/bench-corpus-<shape>-...; kept between runs),
#   BENCH_ANALYZER: a command run with CLAUDE_CONFIG_DIR set to the home, for example
#     "/tmp/x/node_modules/.bin/ccusage daily --offline --json".
#   BENCH_BASELINE: another build directory whose helper scans in the same runs.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/args.sh"
bench_args "${1:-}" 1024 2000
shape="${BENCH_SHAPE:-mixed}"
case "$shape" in
  mixed) gen=() ;;
  huge) mb=441.6; sessions=1; gen=() ;;
  small) mb=245; sessions=10000; gen=(--even) ;;
  *) echo "BENCH_SHAPE must be mixed, huge or small" >&2; exit 2 ;;
esac
corpus="${BENCH_CORPUS:-$build/bench-corpus-$shape-$mb-$sessions-$seed}"

source "$here/corpus.sh"
bench_corpus "$corpus" projects "$here/gen_corpus.py" --mb "$mb" --sessions "$sessions" --seed "$seed" "${gen[@]}"
bytes=$corpus_bytes files=$corpus_files

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
find "$corpus/projects" -name '*.jsonl' -print0 >"$home/files"

scanBy() {
  scan=(env -i PATH="$PATH" HOME="$home" CLAUDE_CONFIG_DIR="$corpus" NUVCLI_API_KEY=
        "$1" import conversations scan claude-code --format json)
}
baseline=()
if [[ -n "${BENCH_BASELINE:-}" ]]; then
  scanBy "$(cd "$BENCH_BASELINE" && pwd)/nuvemo-desktop-helper"
  baseline=("${scan[@]}")
fi
scanBy "$helper"
catall=(sh -c 'xargs -0 cat <"$1"' cat "$home/files")
analyzer=()
if [[ -n "${BENCH_ANALYZER:-}" ]]; then
  read -r -a words <<<"$BENCH_ANALYZER"
  analyzer=(env -i PATH="$PATH" HOME="$home" CLAUDE_CONFIG_DIR="$corpus" "${words[@]}")
fi

echo "corpus: $corpus ($shape: $files sessions, $bytes bytes)"
echo "cores: $(nproc)"
# One run: wall seconds, peak RSS KiB, CPU seconds.
measure() {
  local t
  t="$(mktemp)"
  /usr/bin/time -f '%e %M %U %S' -o "$t" "$@" >/dev/null
  awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' "$t"
  rm -f "$t"
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

"${scan[@]}" >/dev/null  # warm the page cache
"${catall[@]}" >/dev/null
[[ ${#analyzer[@]} -eq 0 ]] || "${analyzer[@]}" >/dev/null
scanT=() catT=() anaT=() baseT=()
for i in $(seq 1 "$runs"); do
  read -r secs rss cpu < <(measure "${scan[@]}")
  scanT+=("$secs")
  awk -v b="$bytes" -v f="$files" -v s="$secs" -v r="$rss" -v i="$i" -v c="$cpu" 'BEGIN {
    if (s <= 0) s = 0.001
    printf "run %d scan: %.2f s wall (%.2f s CPU), %.0f MB/s, %.0f sessions/s, peak RSS %.1f MiB\n",
      i, s, c, b / 1e6 / s, f / s, r / 1024 }'
  if [[ ${#baseline[@]} -gt 0 ]]; then
    read -r secs rss cpu < <(measure "${baseline[@]}")
    baseT+=("$secs")
    awk -v s="$secs" -v r="$rss" -v i="$i" -v c="$cpu" \
      'BEGIN { printf "run %d baseline scan: %.2f s wall (%.2f s CPU), peak RSS %.1f MiB\n", i, s, c, r / 1024 }'
  fi
  read -r secs rss cpu < <(measure "${catall[@]}")
  catT+=("$secs")
  echo "run $i cat: $secs s wall ($cpu s CPU)"
  if [[ ${#analyzer[@]} -gt 0 ]]; then
    read -r secs rss cpu < <(measure "${analyzer[@]}")
    anaT+=("$secs")
    awk -v s="$secs" -v r="$rss" -v i="$i" -v c="$cpu" \
      'BEGIN { printf "run %d analyzer: %.2f s wall (%.2f s CPU), peak RSS %.1f MiB\n", i, s, c, r / 1024 }'
  fi
done
ms=$(printf '%s\n' "${scanT[@]}" | median)
mc=$(printf '%s\n' "${catT[@]}" | median)
echo "median scan $ms s, cat $mc s: scan/cat $(awk -v a="$ms" -v b="$mc" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')"
if [[ ${#anaT[@]} -gt 0 ]]; then
  ma=$(printf '%s\n' "${anaT[@]}" | median)
  echo "median analyzer $ma s: scan/analyzer $(awk -v a="$ms" -v b="$ma" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')"
fi
if [[ ${#baseT[@]} -gt 0 ]]; then
  mb_=$(printf '%s\n' "${baseT[@]}" | median)
  echo "median baseline scan $mb_ s: scan/baseline $(awk -v a="$ms" -v b="$mb_" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')"
fi
