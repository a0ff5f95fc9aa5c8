#!/usr/bin/env bash
# Shows the whole product on a sandbox home holding all twelve agent hosts: the hosts before,
# one install of all twelve against a local backend on loopback, the hosts after, then a
# scan and an import of five sources under the tokens the installs wrote. The host tools
# are the stand-ins of tests/fakes. Never touches the real home directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
exe="$(cd "$build_dir" && pwd)/nuvemo-desktop-helper"
[ -x "$exe" ] || { echo "demo: $exe not built" >&2; exit 1; }

sandbox="$(mktemp -d "${TMPDIR:-/tmp}/nuvemo-demo.XXXXXX")"
key="nvk_0123456789abcdef0123456789abcdef"
backend_started=0
cleanup() {
  if [ "$backend_started" = 1 ]; then
    bash scripts/stop-dev-backend.sh "$NUVEMO_DEV_BACKEND_PID_FILE" >/dev/null 2>&1 || true
  fi
  rm -rf "$sandbox"
}
trap cleanup EXIT

say() { printf '\n\033[1m▶ %s\033[0m\n' "$*"; }
# Runs the helper with only the sandbox's environment, so nothing of this machine leaks in.
helper() {
  printf '\033[2m$ nuvemo-desktop-helper %s\033[0m\n' "$*"
  env -i "${demo_env[@]}" NUVCLI_API_KEY="$key" NUVCLI_API_BASE_URL="$NUVCLI_API_BASE_URL" \
    TMPDIR="$sandbox/tmp" "$exe" "$@" </dev/null
}
# Shows a file with agent tokens shortened.
show() {
  printf '\033[2m$ cat %s\033[0m\n' "${1#"$sandbox/home/"}"
  sed -E 's/(nvt_[0-9a-f]{4})[0-9a-f]+/\1…/g' "$1"
}

say "Starting the local backend on loopback"
mkdir -p "$sandbox/tmp"
eval "$(bash scripts/start-dev-backend.sh --build-dir "$build_dir" --api-key "$key" --state-dir "$sandbox/backend")"
backend_started=1
echo "$NUVCLI_API_BASE_URL"

say "Making a sandbox home with twelve agent hosts, their own settings and a few past sessions"
bash scripts/demo-home.sh "$sandbox/home" >/dev/null
mapfile -t demo_env <"$sandbox/home/demo.env"
echo "$sandbox/home"
helper --version

say "Before: every host is there, none is connected to Nuvemo"
helper plugin list --format text

hosts=(claude-code claude-desktop codex cursor devin dsh hermes kimicode openclaw opencode tansy workbuddy)
say "Installing the Nuvemo integration into all twelve hosts in one command"
helper plugin install "${hosts[@]}" --no-prompt --format text

say "The user's own entries stay beside Nuvemo's"
show "$sandbox/home/.config/claude-desktop/claude_desktop_config.json"
echo
show "$sandbox/home/.hermes/config.yaml"
show "$sandbox/home/.dsh/profiles/headless/cordis.patch.yml"

say "After: every host has its entry, its cloud agent and a readable token"
helper plugin list --format text

say "Previewing the past sessions the helper can import"
helper import conversations scan --format text

say "Importing Claude Code, Codex, Kimi Code and OpenClaw sessions and the memory note, each under its host's agent token"
helper import conversations run --platform claude-code --platform codex --platform kimicode --platform openclaw \
  --platform markdown --no-prompt --format text

say "What the local backend stored: each conversation under the agent of its host"
python3 - "$NUVCLI_API_BASE_URL" <<'PY'
import json, sys, urllib.request
state = json.load(urllib.request.urlopen(sys.argv[1] + "/debug/state"))
platform = {a["id"]: a["platform"] for a in state["agents"]}
for cid, c in sorted(state["conversations"].items()):
    agent = c["agentId"]
    n = c["messages"] if isinstance(c["messages"], int) else len(c["messages"])
    print("  %-45s %d messages  agent %s (%s)" % (cid, n, agent, platform.get(agent, "?")))
PY

say "A second run finds nothing new"
helper import conversations run --platform claude-code --platform codex --platform kimicode --platform openclaw \
  --platform markdown --no-prompt --format text

say "Taking WorkBuddy's integration out again"
helper plugin uninstall workbuddy --yes --format text

say "Done: demo finished without errors"
