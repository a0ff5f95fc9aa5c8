#!/usr/bin/env bash
# Runs the main jobs of the helper against a sandbox home with sample agents and a local
# backend on loopback. Never touches the real home directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
exe="$build_dir/nuvemo-desktop-helper"
[ -x "$exe" ] || { echo "demo: $exe not built" >&2; exit 1; }

sandbox="$(mktemp -d "${TMPDIR:-/tmp}/nuvemo-demo.XXXXXX")"
export HOME="$sandbox/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME"
unset NUVCLI_API_BASE_URL NUVCLI_CONFIG_DIR CODEX_HOME HERMES_HOME CLAUDE_CONFIG_DIR 2>/dev/null || true
export NUVCLI_API_KEY="nvk_0123456789abcdef0123456789abcdef"

backend_started=0
cleanup() {
  if [ "$backend_started" = 1 ]; then
    bash scripts/stop-dev-backend.sh "$NUVEMO_DEV_BACKEND_PID_FILE" >/dev/null 2>&1 || true
  fi
  rm -rf "$sandbox"
}
trap cleanup EXIT

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }
run() { step "nuvemo-desktop-helper $*"; "$exe" "$@" || echo "(exit code $?)"; }

echo "Sandbox home: $HOME"
if [ -x "$build_dir/tools/dev-backend/nuvemo-dev-backend" ] && [ -f scripts/start-dev-backend.sh ]; then
  eval "$(bash scripts/start-dev-backend.sh --build-dir "$build_dir" --api-key "$NUVCLI_API_KEY" --state-dir "$sandbox/backend")"
  backend_started=1
  echo "Local backend: $NUVCLI_API_BASE_URL"
fi

run --version
run --help
run import conversations --format text
run nosuchcmd

# Integrations and imports join the demo as they are built.
for part in scripts/demo-plugins.sh scripts/demo-imports.sh; do
  if [ -f "$part" ]; then
    # shellcheck source=/dev/null
    EXE="$exe" source "$part"
  fi
done

if [ "$backend_started" = 1 ] && [ -n "${NUVEMO_DEV_BACKEND_DUMP:-}" ]; then
  bash scripts/stop-dev-backend.sh "$NUVEMO_DEV_BACKEND_PID_FILE" >/dev/null 2>&1 || true
  backend_started=0
  step "what the local backend received"
  cat "$NUVEMO_DEV_BACKEND_DUMP" 2>/dev/null || echo "(nothing)"
fi
