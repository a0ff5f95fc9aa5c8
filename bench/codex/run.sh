#!/usr/bin/env bash
# Benchmarks the scan's count pass over a generated Codex corpus: MB/s, sessions/s and
# peak RSS. Usage: bench/codex/run.sh <build-dir>
#   BENCH_MB (default 1024), BENCH_SESSIONS (default 2000), BENCH_SEED (default 1),
#   BENCH_CORPUS (default <build-dir>/bench-codex-<mb>-<sessions>-<seed>; kept between runs),
#   BENCH_RUNS (default 3).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../args.sh"
bench_args "${1:-}" 1024 2000
corpus="${BENCH_CORPUS:-$build/bench-codex-$mb-$sessions-$seed}"

source "$src/bench/corpus.sh"
bench_corpus "$corpus" sessions "$here/gen_corpus.py" --mb "$mb" --sessions "$sessions" --seed "$seed"
bytes=$corpus_bytes files=$corpus_files

driver="$build/bench-codex-scan"
libs=(-lfmt -lyaml-cpp -lsimdjson -lre2 -lcurl -lcrypto -lpthread)
if [[ ! -x "$driver" || "$driver" -ot "$build/libnuvemo.a" || "$driver" -ot "$here/scan_bench.cpp" ]]; then
  g++ -std=c++23 -O2 -I"$src/src" -I"$build/generated" "$here/scan_bench.cpp" "$build/libnuvemo.a" "${libs[@]}" -o "$driver"
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
cmd=(env -i PATH="$PATH" HOME="$home" "$driver" "$corpus/sessions")

echo "corpus: $corpus ($files sessions, $bytes bytes)"
echo "command: bench-codex-scan (import service ScanWith codex, counts on)"
echo "cores: $(nproc)"
"${cmd[@]}" >/dev/null  # warm the page cache
for i in $(seq 1 "$runs"); do
  out="$(mktemp)"
  /usr/bin/time -f '%e %M %U %S' -o "$out.time" "${cmd[@]}" >"$out"
  read -r secs rsskb usr sys <"$out.time"
  listed=$(grep -c '"path"' "$out" || true)
  awk -v b="$bytes" -v f="$files" -v s="$secs" -v r="$rsskb" -v i="$i" -v l="$listed" -v c="$usr" -v k="$sys" 'BEGIN {
    if (s <= 0) s = 0.001
    printf "run %d: %.2f s wall (%.2f s CPU), %.0f MB/s, %.0f sessions/s, peak RSS %.1f MiB, %d sessions listed\n",
      i, s, c + k, b / 1e6 / s, f / s, r / 1024, l }'
  rm -f "$out" "$out.time"
done
