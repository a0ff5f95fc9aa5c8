#!/usr/bin/env bash
# Installs the Claude Code and Kimi Code integrations (fake `claude`, local plugin
# sources), puts three sample Claude Code sessions into a sandbox home, previews them, and
# uploads them to a local backend with `run --platform claude-code --no-prompt`.
#
# Sourced by scripts/demo.sh with EXE, HOME (a sandbox), NUVCLI_API_BASE_URL and
# NUVCLI_API_KEY set, or run on its own:
#   scripts/demo-imports.sh <executable> <sandbox-home> <backend-url> <api-key>

demo_imports() {
  local exe="${1:-${EXE:-}}" home="${2:-$HOME}" url="${3:-${NUVCLI_API_BASE_URL:-}}" key="${4:-${NUVCLI_API_KEY:-}}"
  local real_home
  real_home="$(getent passwd "$(id -u)" | cut -d: -f6)"
  if [ -z "$exe" ] || [ -z "$home" ] || [ -z "$url" ] || [ -z "$key" ]; then
    echo "demo-imports: need the executable, a sandbox home, the backend URL and an API key" >&2
    return 2
  fi
  if [ "$(cd "$home" 2>/dev/null && pwd -P)" = "$(cd "$real_home" 2>/dev/null && pwd -P)" ]; then
    echo "demo-imports: refusing to use the real home directory $home" >&2
    return 2
  fi
  if ! "$exe" import conversations run --help 2>/dev/null | grep -- '--dry-run' >/dev/null; then
    echo "demo-imports: $exe has no import conversations run command" >&2
    return 1
  fi

  # Install the Claude Code integration the way a user would: the fake `claude` stands in
  # for the real CLI and a local marketplace directory for the npm package.
  local fakes plugin_src
  fakes="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/fakes" && pwd)"
  plugin_src="$home/claude-code-plugin"
  mkdir -p "$plugin_src/.claude-plugin" "$plugin_src/plugins/nuvemo/.claude-plugin"
  printf '%s\n' '{"name": "nuvemo", "owner": {"name": "Nuvemo demo"}, "plugins": [{"name": "nuvemo", "source": "./plugins/nuvemo", "version": "1.0.1"}]}' \
    >"$plugin_src/.claude-plugin/marketplace.json"
  printf '%s\n' '{"name": "nuvemo", "version": "1.0.1"}' >"$plugin_src/plugins/nuvemo/.claude-plugin/plugin.json"
  printf '%s\n' '{"mcpServers": {"nuvemo": {"command": "nuvemo-runtime", "args": ["mcp"]}}}' \
    >"$plugin_src/plugins/nuvemo/.mcp.json"
  # Kimi Code takes a staged bundle; this one ships its node_modules, so no npm runs.
  local kimi_src="$home/kimicode-bundle"
  mkdir -p "$home/.kimi-code" "$kimi_src/node_modules/nuvemo-demo-dep"
  printf '%s\n' '{"name": "nuvemo", "version": "0.3.0"}' >"$kimi_src/kimi.plugin.json"
  printf '%s\n' 'module.exports = {};' >"$kimi_src/node_modules/nuvemo-demo-dep/index.js"

  local proj="$home/.claude/projects/-Users-demo-work-shop" notes="$home/.claude/projects/-Users-demo-notes"
  mkdir -p "$proj" "$notes"
  cat >"$proj/0b6f6c1e-cart.jsonl" <<'JSONL'
{"sessionId":"0b6f6c1e-cart","type":"user","message":{"role":"user","content":"Why does the cart total ignore the discount code?"},"timestamp":"2025-05-02T09:14:03Z"}
{"sessionId":"0b6f6c1e-cart","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Let me look at the pricing module."},{"type":"tool_use","id":"tu_1","name":"Read","input":{"file_path":"src/pricing.ts"}}]},"timestamp":"2025-05-02T09:14:09Z"}
{"sessionId":"0b6f6c1e-cart","type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu_1","content":"export function total(items, code) { return sum(items) }"}]},"timestamp":"2025-05-02T09:14:10Z"}
{"sessionId":"0b6f6c1e-cart","type":"assistant","message":{"role":"assistant","content":"total() never applies the code; I will pass it through applyDiscount()."},"timestamp":"2025-05-02T09:14:30Z"}
JSONL
  cat >"$proj/5d1e22aa-deploy.jsonl" <<'JSONL'
{"sessionId":"5d1e22aa-deploy","type":"user","message":{"role":"user","content":"Deploy with key sk-demo0123456789abcdefXYZ please"},"timestamp":"2025-05-06T16:01:00Z"}
{"sessionId":"5d1e22aa-deploy","type":"assistant","message":{"role":"assistant","content":"Never paste keys into chat; I used the one from the environment instead."},"timestamp":"2025-05-06T16:01:12Z"}
JSONL
  cat >"$notes/9aa0f3d2-reading.jsonl" <<'JSONL'
{"sessionId":"9aa0f3d2-reading","type":"user","message":{"role":"user","content":"Summarise chapter 3 in two lines."},"timestamp":"2025-04-20T20:30:00Z"}
{"sessionId":"9aa0f3d2-reading","type":"assistant","message":{"role":"assistant","content":"Chapter 3 covers caching; stale reads are the main risk."},"timestamp":"2025-04-20T20:30:05Z"}
JSONL
  # Files last written long ago count as finished sessions.
  touch -d '2025-05-02 09:15:00' "$proj/0b6f6c1e-cart.jsonl"
  touch -d '2025-05-06 16:02:00' "$proj/5d1e22aa-deploy.jsonl"
  touch -d '2025-04-20 20:31:00' "$notes/9aa0f3d2-reading.jsonl"

  local -a env=(env "HOME=$home" "XDG_CONFIG_HOME=$home/.config" "XDG_DATA_HOME=$home/.local/share"
    "XDG_CACHE_HOME=$home/.cache" "NUVCLI_API_BASE_URL=$url" "NUVCLI_API_KEY=$key" "TMPDIR=${TMPDIR:-/tmp}"
    "NUVCLI_CLAUDE_CMD=$fakes/claude" "NUVCLI_CLAUDE_PLUGIN_SOURCE=$plugin_src"
    "NUVCLI_KIMICODE_PLUGIN_SOURCE=$kimi_src")
  demo_imports_run() {
    printf '\n\033[1m$ nuvemo-desktop-helper %s\033[0m\n' "$*"
    "${env[@]}" "$exe" "$@" </dev/null || echo "(exit code $?)"
  }

  demo_imports_run plugin install claude-code kimicode --no-prompt --format text
  printf '\n\033[1m$ cat %s\033[0m\n' "$home/.claude/nuvemo.env"
  sed -E 's/(nvt_[0-9a-f]{4})[0-9a-f]+/\1…/' "$home/.claude/nuvemo.env"
  demo_imports_run plugin list --format text
  demo_imports_run import conversations scan claude-code --format text
  demo_imports_run import conversations scan claude-code --detail --format text
  demo_imports_run import conversations run --platform claude-code --no-prompt
  demo_imports_run import conversations scan claude-code --format json
  # A second run finds nothing new.
  demo_imports_run import conversations run --platform claude-code --no-prompt
  unset -f demo_imports_run
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  demo_imports "$@"
else
  demo_imports
fi
