# Sourced by the benchmarks. A generated corpus is kept between runs; .complete marks one
# whose generator finished, so an interrupted generation is started again from scratch.
#
# bench_corpus DIR SUBDIR GENERATOR [ARGS...]: runs `python3 GENERATOR --out DIR ARGS...`
# unless DIR is complete, dates every transcript under DIR/SUBDIR before the active-session
# window, and sets corpus_files, corpus_bytes and corpus_largest (bytes of the largest).
bench_corpus() {
  local dir="$1" sub="$2" gen="$3"
  shift 3
  if [[ ! -f "$dir/.complete" ]]; then
    rm -rf "$dir"
    python3 "$gen" --out "$dir" "$@"
    touch "$dir/.complete"
  fi
  # Sessions written in the last minutes count as active and are left out of a scan.
  find "$dir/$sub" -name '*.jsonl' -newermt '-10 minutes' -exec touch -d '1 hour ago' {} +
  corpus_files=$(find "$dir/$sub" -name '*.jsonl' | wc -l)
  corpus_bytes=$(find "$dir/$sub" -name '*.jsonl' -printf '%s\n' | awk '{s+=$1} END {print s}')
  corpus_largest=$(find "$dir/$sub" -name '*.jsonl' -printf '%s\n' | sort -n | tail -1)
}
