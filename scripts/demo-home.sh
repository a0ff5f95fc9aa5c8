#!/usr/bin/env bash
# Fills a sandbox home with the twelve agent hosts as a user has them: their own settings
# already in place, a few finished sessions of Claude Code, Codex, Kimi Code and OpenClaw,
# and a Claude Code memory note. The host tools (claude, codex, npm, dsh, npx, corepack,
# node) are the stand-ins of tests/fakes, linked into <home>/.demo-bin. Writes <home>/demo.env: one
# VAR=value line per variable that points the helper at that home and those tools.
# Usage: scripts/demo-home.sh <sandbox-home>
set -euo pipefail
home="${1:?usage: demo-home.sh <sandbox-home>}"
mkdir -p "$home"
home="$(cd "$home" && pwd -P)"
real_home="$(getent passwd "$(id -u)" | cut -d: -f6)"
if [ "$home" = "$(cd "$real_home" 2>/dev/null && pwd -P)" ]; then
  echo "demo-home: refusing to use the real home directory $home" >&2
  exit 2
fi
fakes="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/fakes" && pwd)"

put() {  # put <path> <content>: writes one file, making its folder
  mkdir -p "$(dirname "$home/$1")"
  printf '%s\n' "$2" >"$home/$1"
}

# Host tools: the fakes, beside a Node.js 22.19 stand-in that the DeepSeek Harness
# launcher search accepts.
bin="$home/.demo-bin"
mkdir -p "$bin"
for tool in claude codex npm npx dsh corepack node; do ln -sf "$fakes/$tool" "$bin/$tool"; done
echo v22.19.0 >"$bin/node-version"

# Plugin packages the npm-based hosts would fetch: a local Claude Code marketplace and a
# staged Kimi Code bundle that ships its node_modules.
put claude-code-plugin/.claude-plugin/marketplace.json \
  '{"name": "nuvemo", "owner": {"name": "Nuvemo demo"}, "plugins": [{"name": "nuvemo", "source": "./plugins/nuvemo", "version": "1.0.1"}]}'
put claude-code-plugin/plugins/nuvemo/.claude-plugin/plugin.json '{"name": "nuvemo", "version": "1.0.1"}'
put claude-code-plugin/plugins/nuvemo/.mcp.json '{"mcpServers": {"nuvemo": {"command": "nuvemo-runtime", "args": ["mcp"]}}}'
put kimicode-bundle/kimi.plugin.json '{"name": "nuvemo", "version": "0.3.0"}'
put kimicode-bundle/node_modules/nuvemo-demo-dep/index.js 'module.exports = {};'

# Each host's own settings, with the user's entries that the install must keep.
put .config/claude-desktop/claude_desktop_config.json \
  '{"mcpServers":{"filesystem":{"command":"npx","args":["-y","@modelcontextprotocol/server-filesystem","/tmp"]}},"globalShortcut":"Ctrl+Space"}'
put .codex/config.toml "$(printf '%s\n' '# my Codex settings' 'model = "gpt-5-codex"' '' '[mcp_servers.docs]' 'command = "docs-mcp"')"
put .cursor/mcp.json '{"mcpServers":{"github":{"command":"gh-mcp"}}}'
put .cursor/hooks.json '{"version":1,"hooks":{"stop":[{"command":"./my-stop-hook.sh"}]}}'
put .config/devin/config.json '{"theme":"dark"}'
put .config/devin/mcp_config.json '{"mcpServers":{}}'
put .dsh/profiles/headless/cordis.patch.yml "$(printf '%s\n' '# my own patch' '- patch:' '    id: theme' '    value: dark')"
put .hermes/config.yaml "$(printf '%s\n' '# my Hermes setup' 'model: local-7b  # the fast one' 'memory:' '  provider: builtin  # before Nuvemo')"
mkdir -p "$home/.kimi-code"
put .openclaw/openclaw.json '{"agents":{"defaults":{"model":"local/qwen"}},"plugins":{"allow":["lossless-claw"],"slots":{"contextEngine":"lossless-claw"}}}'
put .config/opencode/opencode.json '{"$schema":"https://opencode.ai/config.json","theme":"tokyonight"}'
put .tansy/config.json '{"model":"local","memory":{"backend":"sqlite"}}'
put .workbuddy/mcp.json '{"mcpServers":{}}'

# Finished sessions (last written long ago) of four sources.
put .claude/projects/-Users-demo-work-shop/0b6f6c1e-cart.jsonl "$(cat <<'JSONL'
{"sessionId":"0b6f6c1e-cart","type":"user","message":{"role":"user","content":"Why does the cart total ignore the discount code?"},"timestamp":"2025-05-02T09:14:03Z"}
{"sessionId":"0b6f6c1e-cart","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Let me look at the pricing module."},{"type":"tool_use","id":"tu_1","name":"Read","input":{"file_path":"src/pricing.ts"}}]},"timestamp":"2025-05-02T09:14:09Z"}
{"sessionId":"0b6f6c1e-cart","type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu_1","content":"export function total(items, code) { return sum(items) }"}]},"timestamp":"2025-05-02T09:14:10Z"}
{"sessionId":"0b6f6c1e-cart","type":"assistant","message":{"role":"assistant","content":"total() never applies the code; I will pass it through applyDiscount()."},"timestamp":"2025-05-02T09:14:30Z"}
JSONL
)"
put .claude/projects/-Users-demo-work-shop/5d1e22aa-deploy.jsonl "$(cat <<'JSONL'
{"sessionId":"5d1e22aa-deploy","type":"user","message":{"role":"user","content":"Deploy with key sk-demo0123456789abcdefXYZ please"},"timestamp":"2025-05-06T16:01:00Z"}
{"sessionId":"5d1e22aa-deploy","type":"assistant","message":{"role":"assistant","content":"Never paste keys into chat; I used the one from the environment instead."},"timestamp":"2025-05-06T16:01:12Z"}
JSONL
)"
put .codex/sessions/2025/05/03/rollout-2025-05-03T10-00-00-7f1c.jsonl "$(cat <<'JSONL'
{"timestamp":"2025-05-03T10:00:00Z","type":"session_meta","payload":{"id":"7f1c-codex-demo"}}
{"timestamp":"2025-05-03T10:00:01Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Add a retry to the uploader."}]}}
{"timestamp":"2025-05-03T10:00:05Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Added three retries with backoff in uploader.go."}]}}
JSONL
)"
put .kimi-code/sessions/h1/session_demo/agents/main/wire.jsonl "$(cat <<'JSONL'
{"type":"metadata","protocol_version":"1.1"}
{"type":"context.append_message","time":1746266400000,"message":{"role":"user","content":[{"type":"text","text":"Explain the build cache."}]}}
{"type":"context.append_loop_event","time":1746266405000,"event":{"type":"content.part","turnId":"t1","step":1,"part":{"type":"text","text":"It keys objects by their inputs."}}}
{"type":"context.append_loop_event","time":1746266406000,"event":{"type":"step.end","turnId":"t1","step":1}}
JSONL
)"
put .openclaw/agents/main/sessions/demo.trajectory.jsonl "$(cat <<'JSONL'
{"type":"trace.metadata","sessionId":"openclaw-demo"}
{"type":"model.completed","sessionId":"openclaw-demo","data":{"messagesSnapshot":[{"role":"user","timestamp":"2025-05-04T08:00:00Z","content":"Which tests are flaky?"},{"role":"assistant","timestamp":"2025-05-04T08:00:04Z","content":[{"type":"text","text":"Two: the timer test and the port test."}]}]}}
JSONL
)"
# A memory note the user keeps for Claude Code.
put .claude/CLAUDE.md "$(printf '%s\n' '# House rules' '' '- Prices are in cents everywhere.' '- Never log a customer e-mail address.')"
find "$home/.claude" "$home/.codex/sessions" "$home/.kimi-code/sessions" "$home/.openclaw/agents" -type f -exec touch -d '2025-05-06 17:00:00' {} +

cat >"$home/demo.env" <<ENV
HOME=$home
XDG_CONFIG_HOME=$home/.config
XDG_DATA_HOME=$home/.local/share
XDG_CACHE_HOME=$home/.cache
PATH=$bin:/usr/bin:/bin
NUVCLI_CLAUDE_PLUGIN_SOURCE=$home/claude-code-plugin
NUVCLI_KIMICODE_PLUGIN_SOURCE=$home/kimicode-bundle
NUVCLI_DSH_PNPM_DIR=$home/.cache/nuvcli/dsh-pnpm
ENV
