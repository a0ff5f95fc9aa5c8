#!/usr/bin/env bash
# Installs the Nuvemo integration into Claude Desktop, WorkBuddy, Hermes, Tansy and DeepSeek
# Harness inside a sandbox home against a local backend, lists every host, then takes
# WorkBuddy's integration out again.
#
# Sourced by scripts/demo.sh with EXE, HOME (a sandbox), NUVCLI_API_BASE_URL and
# NUVCLI_API_KEY set, or run on its own:
#   scripts/demo-plugins.sh <executable> <sandbox-home> <backend-url> <api-key>

demo_plugins() {
  local exe="${1:-${EXE:-}}" home="${2:-$HOME}" url="${3:-${NUVCLI_API_BASE_URL:-}}" key="${4:-${NUVCLI_API_KEY:-}}"
  local real_home
  real_home="$(getent passwd "$(id -u)" | cut -d: -f6)"
  if [ -z "$exe" ] || [ -z "$home" ] || [ -z "$url" ] || [ -z "$key" ]; then
    echo "demo-plugins: need the executable, a sandbox home, the backend URL and an API key" >&2
    return 2
  fi
  if [ "$(cd "$home" 2>/dev/null && pwd -P)" = "$(cd "$real_home" 2>/dev/null && pwd -P)" ]; then
    echo "demo-plugins: refusing to use the real home directory $home" >&2
    return 2
  fi
  if ! "$exe" plugin install --help 2>/dev/null | grep -- '--dry-run' >/dev/null; then
    echo "demo-plugins: $exe has no plugin install command" >&2
    return 1
  fi

  mkdir -p "$home/Claude" "$home/.workbuddy"
  printf '%s\n' '{"mcpServers":{"filesystem":{"command":"npx","args":["-y","@modelcontextprotocol/server-filesystem","/tmp"]}},"globalShortcut":"Ctrl+Space"}' \
    >"$home/Claude/claude_desktop_config.json"

  local -a env=(env "HOME=$home" "XDG_CONFIG_HOME=$home/.config" "XDG_DATA_HOME=$home/.local/share"
    "XDG_CACHE_HOME=$home/.cache" "NUVCLI_API_BASE_URL=$url" "NUVCLI_API_KEY=$key"
    "NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR=$home/Claude" "NUVCLI_WORKBUDDY_CONFIG_DIR=$home/.workbuddy")
  demo_plugins_run() {
    printf '\n\033[1m$ nuvemo-desktop-helper %s\033[0m\n' "$*"
    "${env[@]}" "$exe" "$@" || echo "(exit code $?)"
  }

  demo_plugins_run plugin install claude-desktop workbuddy --dry-run --format text
  demo_plugins_run plugin install claude-desktop workbuddy --format text
  printf '\n\033[1m$ cat %s\033[0m\n' "$home/Claude/claude_desktop_config.json"
  sed -E 's/(nvt_[0-9a-f]{4})[0-9a-f]+/\1…/' "$home/Claude/claude_desktop_config.json"
  echo
  # Hermes keeps a hand-written config.yaml: the install changes only its own line.
  mkdir -p "$home/.hermes" "$home/.tansy"
  printf '%s\n' '# my Hermes setup' 'model: local-7b  # the fast one' 'memory:' '  provider: builtin  # before Nuvemo' \
    >"$home/.hermes/config.yaml"
  demo_plugins_run plugin install hermes tansy --format text
  printf '\n\033[1m$ cat %s\033[0m\n' "$home/.hermes/config.yaml"
  cat "$home/.hermes/config.yaml"
  # DeepSeek Harness through the fake launcher of the tests, beside a Node.js 22.19 stand-in:
  # the package goes into both profiles, the user's own patch entries stay first.
  local fakes dsh_bin
  fakes="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/fakes" && pwd)"
  dsh_bin="$home/dsh-bin"
  mkdir -p "$dsh_bin" "$home/.dsh/profiles/headless"
  for tool in dsh npx corepack node; do ln -sf "$fakes/$tool" "$dsh_bin/$tool"; done
  echo v22.19.0 >"$dsh_bin/node-version"
  printf '%s\n' '# my own patch' '- patch:' '    id: theme' '    value: dark' \
    >"$home/.dsh/profiles/headless/cordis.patch.yml"
  printf '\n\033[1m$ nuvemo-desktop-helper plugin install dsh --no-prompt --format text\033[0m\n'
  # The pinned pnpm shim is always written, so no pnpm of this machine is run.
  "${env[@]}" "PATH=$dsh_bin:$PATH" "NUVCLI_DSH_PNPM_DIR=$home/.cache/nuvcli/dsh-pnpm" "$exe" plugin install dsh --no-prompt --format text || echo "(exit code $?)"
  printf '\n\033[1m$ cat %s\033[0m\n' "$home/.dsh/profiles/headless/cordis.patch.yml"
  cat "$home/.dsh/profiles/headless/cordis.patch.yml"
  demo_plugins_run plugin list --format text
  demo_plugins_run plugin install Codex --format json
  demo_plugins_run plugin uninstall workbuddy --dry-run --format text
  demo_plugins_run plugin uninstall workbuddy --yes --format text
  demo_plugins_run plugin list --format text
  unset -f demo_plugins_run
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  demo_plugins "$@"
else
  demo_plugins
  unset -f demo_plugins
fi
