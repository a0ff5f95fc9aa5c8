#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a set time, each from its seed corpus
# (plus the real-world transcript samples in ../shared/realworld when present).
# Usage: scripts/fuzz.sh <fuzz build dir> [seconds per target]
set -uo pipefail

build=${1:?usage: fuzz.sh <fuzz build dir> [seconds]}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
realworld="$root/../shared/realworld"
export HOME="$build/fuzz-home"  # the targets never see the real home directory
mkdir -p "$HOME" "$build/artifacts"

failed=()
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  name=${name#fuzz_}
  work="$build/corpus/$name"
  mkdir -p "$work"
  seeds=("$root/fuzz/corpus/$name")
  case "$name" in
    transcript_claude_code) extra="$realworld/claude-code" ;;
    transcript_codex) extra="$realworld/codex" ;;
    transcript_kimicode) extra="$realworld/kimi" ;;
    transcript_openclaw) extra="$realworld/openclaw" ;;
    *) extra="" ;;
  esac
  if [ -n "$extra" ] && [ -d "$extra" ]; then seeds+=("$extra"); fi
  echo "== $name: ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "$work" "${seeds[@]}" >"$build/artifacts/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 40 "$build/artifacts/$name.log"
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/artifacts/$name.log" | tail -n 2
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (inputs in $build/artifacts)"
  exit 1
fi
echo "no findings"
