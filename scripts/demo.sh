#!/usr/bin/env bash
# Shows the whole product on a sandbox home holding all twelve agent hosts, as the desktop
# application and a person at a terminal see it: the hosts before, one install of all twelve
# against a local backend on loopback, the `plugin list` envelope the application reads, a
# scan and an import of five sources under the tokens the installs wrote, what the backend
# stored, and one uninstall. The host tools are the stand-ins of tests/fakes. Never touches
# the real home directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
exe="$(cd "$build_dir" && pwd)/nuvemo-desktop-helper"
[ -x "$exe" ] || { echo "demo: $exe not built" >&2; exit 1; }

# A short home path keeps the helper's tables in their columns.
home="$(mktemp -d "${TMPDIR:-/tmp}/nvd.XXXX")"
key="nvk_0123456789abcdef0123456789abcdef"
backend_started=0
cleanup() {
  if [ "$backend_started" = 1 ]; then
    bash scripts/stop-dev-backend.sh "$NUVEMO_DEV_BACKEND_PID_FILE" >/dev/null 2>&1 || true
  fi
  rm -rf "$home"
}
trap cleanup EXIT

step=0
# step <title> <what it shows>: a numbered heading and its one-line explanation.
say() {
  step=$((step + 1))
  printf '\n\033[1m%d. %s\033[0m\n\033[2m   %s\033[0m\n' "$step" "$1" "$2"
}
# Runs the helper with only the sandbox's environment, so nothing of this machine leaks in.
helper() {
  printf '\033[36m$ nuvemo-desktop-helper %s\033[0m\n' "$*"
  env -i "${demo_env[@]}" NUVCLI_API_KEY="$key" NUVCLI_API_BASE_URL="$NUVCLI_API_BASE_URL" \
    TMPDIR="$home/.tmp" "$exe" "$@" </dev/null
}

mkdir -p "$home/.tmp"
eval "$(bash scripts/start-dev-backend.sh --build-dir "$build_dir" --api-key "$key" --state-dir "$home/.backend")"
backend_started=1
bash scripts/demo-home.sh "$home" >/dev/null
mapfile -t demo_env <"$home/demo.env"
echo "sandbox home $home, backend $NUVCLI_API_BASE_URL, $("$exe" --version | head -n1)"

say "Before" "Twelve hosts are installed (✓); none carries the Nuvemo entry or has a cloud agent (—)."
helper plugin list --format text

hosts=(claude-code claude-desktop codex cursor devin dsh hermes kimicode openclaw opencode tansy workbuddy)
say "Install all twelve" "Local checks first, then one agent registered per host and its token written where the host reads it."
# The host tools' own chatter and the helper's notes go to stderr; counted here, not shown.
helper plugin install "${hosts[@]}" --no-prompt --format text 2>"$home/.tmp/install.err"
printf '\033[2m   (%d lines of host-tool output, notes and warnings on stderr not shown)\033[0m\n' \
  "$(wc -l <"$home/.tmp/install.err")"

say "The user's settings stay" "Claude Desktop keeps its own MCP server and settings beside Nuvemo's entry; a -bak copy is kept."
python3 - "$home/.config/claude-desktop/claude_desktop_config.json" <<'PY'
import json, os, sys
cfg = json.load(open(sys.argv[1]))
print("  settings:    " + ", ".join(k for k in cfg if k != "mcpServers"))
print("  mcpServers:  " + ", ".join(cfg["mcpServers"]))
print("  backup:      " + ("claude_desktop_config.json-bak" if os.path.exists(sys.argv[1] + "-bak") else "none"))
PY

say "What the desktop app reads" "plugin list from a pipe: one JSON envelope, one host per line here, tokens masked."
printf '\033[36m$ nuvemo-desktop-helper plugin list | (one line per platform)\033[0m\n'
env -i "${demo_env[@]}" NUVCLI_API_KEY="$key" NUVCLI_API_BASE_URL="$NUVCLI_API_BASE_URL" TMPDIR="$home/.tmp" \
  "$exe" plugin list </dev/null | python3 -c '
import json, sys
env = json.load(sys.stdin)
rows = ",\n".join("    " + json.dumps(p, separators=(",", ":")) for p in env["data"]["platforms"])
print("{\"ok\":%s,\"data\":{\"platforms\":[\n%s\n]},\"meta\":%s}" % (json.dumps(env["ok"]), rows,
      json.dumps(env["meta"], separators=(",", ":"))))'

say "Preview" "scan lists the past sessions it could import; nothing is uploaded."
helper import conversations scan --format text

say "Import" "Five sources, each session under the agent token of its host; one summary line at the end."
helper import conversations run --platform claude-code --platform codex --platform kimicode --platform openclaw \
  --platform markdown --no-prompt --format text

say "What the backend stored" "Each conversation under the cloud agent of the host it came from."
python3 - "$NUVCLI_API_BASE_URL" <<'PY'
import json, sys, urllib.request
state = json.load(urllib.request.urlopen(sys.argv[1] + "/debug/state"))
platform = {a["id"]: a["platform"] for a in state["agents"]}
for cid, c in sorted(state["conversations"].items()):
    n = c["messages"] if isinstance(c["messages"], int) else len(c["messages"])
    print("  %-36s %2d messages  %s" % (cid[:36], n, platform.get(c["agentId"], "?")))
PY

say "A second import" "Nothing new: the import state remembers what this account already sent."
helper import conversations run --platform claude-code --platform codex --platform kimicode --platform openclaw \
  --platform markdown --no-prompt --format text

say "Uninstall" "WorkBuddy's entry comes out, its settings are back, its cloud agent is disconnected."
helper plugin uninstall workbuddy --yes --format text

printf '\n\033[1mDemo finished without errors.\033[0m\n'
