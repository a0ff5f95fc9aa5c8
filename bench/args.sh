# Sourced first by the benchmark scripts: the folders and defaults they share.
#
# bench_args BUILD_DIR DEFAULT_MB DEFAULT_SESSIONS: sets src (the repository), build (BUILD_DIR,
# else <src>/build), seed (BENCH_SEED, default 1), runs (BENCH_RUNS, default 3), mb and
# sessions (BENCH_MB and BENCH_SESSIONS, else the defaults given), helper and backend (the
# built helper and dev backend).
bench_args() {
  src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="$(cd "${1:-$src/build}" && pwd)"
  seed="${BENCH_SEED:-1}"
  runs="${BENCH_RUNS:-3}"
  mb="${BENCH_MB:-${2:-}}"
  sessions="${BENCH_SESSIONS:-${3:-}}"
  helper="$build/nuvemo-desktop-helper"
  backend="$build/tools/dev-backend/nuvemo-dev-backend"
}
