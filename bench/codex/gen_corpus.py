#!/usr/bin/env python3
"""Writes a deterministic Codex corpus: <out>/sessions/YYYY/MM/DD/rollout-<time>-<uuid>.jsonl.

Lines are compact envelopes in the shapes Codex writes: session_meta with long base
instructions, turn_context, event_msg (token counts, agent messages, reasoning), and
response items (developer and user messages, reasoning with encrypted content, assistant
output text, function calls with shell arguments and long outputs, custom tool calls).
The same arguments always give the same bytes.
"""
import argparse
import json
import os
import random
import uuid

WORDS = ("the of and to in is for that with on as it be this by are from or at an not "
         "function return value error file test build config import module class struct "
         "request response token cache buffer thread worker queue index parse write read").split()


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def dumps(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def code_block(rng, lines):
    return "\n".join(f"{i + 1:5d}: {rng.choice(WORDS)}({rng.choice(WORDS)}, {rng.randint(0, 9999)}); // {sentence(rng, 6)}"
                     for i in range(lines))


class Session:
    def __init__(self, rng, sid, start):
        self.rng, self.sid, self.t = rng, sid, start

    def stamp(self):
        self.t += self.rng.randint(1, 20_000)
        s, ms = divmod(self.t, 1000)
        return (f"2025-{1 + s // 2592000 % 12:02d}-{1 + s // 86400 % 28:02d}T"
                f"{s // 3600 % 24:02d}:{s // 60 % 60:02d}:{s % 60:02d}.{ms:03d}Z")

    def env(self, kind, payload):
        return {"timestamp": self.stamp(), "type": kind, "payload": payload}

    def meta(self):
        return self.env("session_meta", {"id": self.sid, "timestamp": self.stamp(), "cwd": "/Users/dev/project",
                                         "originator": "codex_cli_rs", "cli_version": "0.98.0",
                                         "instructions": sentence(self.rng, 1500), "source": "cli",
                                         "model_provider": "openai"})

    def turn(self):
        rng = self.rng
        out = [self.env("turn_context", {"cwd": "/Users/dev/project", "approval_policy": "on-request",
                                         "sandbox_policy": {"mode": "workspace-write"}, "model": "gpt-5-codex",
                                         "summary": "auto"}),
               self.env("response_item", {"type": "message", "role": "developer",
                                          "content": [{"type": "input_text", "text": sentence(rng, 120)}]}),
               self.env("response_item", {"type": "message", "role": "user",
                                          "content": [{"type": "input_text", "text": sentence(rng, rng.randint(5, 80))}]}),
               self.env("event_msg", {"type": "user_message", "message": sentence(rng, 20), "images": []}),
               self.env("event_msg", {"type": "task_started", "model_context_window": 272000})]
        for _ in range(rng.randint(1, 8)):
            out.append(self.env("response_item", {"type": "reasoning", "summary": [
                {"type": "summary_text", "text": sentence(rng, 40)}], "content": None,
                "encrypted_content": "gAAAA" + "%x" % rng.getrandbits(4000)}))
            out.append(self.env("event_msg", {"type": "agent_reasoning", "text": sentence(rng, 40)}))
            call = "call_" + "%024x" % rng.getrandbits(96)
            if rng.random() < 0.85:
                out.append(self.env("response_item", {"type": "function_call", "name": "shell", "call_id": call,
                                                      "arguments": dumps({"command": ["bash", "-lc", f"rg -n {rng.choice(WORDS)} src"],
                                                                          "workdir": "/Users/dev/project", "timeout_ms": 120000})}))
                out.append(self.env("response_item", {"type": "function_call_output", "call_id": call,
                                                      "output": dumps({"output": code_block(rng, rng.choice((5, 20, 60, 200, 600))),
                                                                       "metadata": {"exit_code": 0, "duration_seconds": 0.2}})}))
            else:
                out.append(self.env("response_item", {"type": "custom_tool_call", "status": "completed", "call_id": call,
                                                      "name": "apply_patch", "input": "*** Begin Patch\n" + code_block(rng, 30)}))
                out.append(self.env("response_item", {"type": "custom_tool_call_output", "call_id": call,
                                                      "output": dumps({"output": "Success. Updated the following files:\nM src/a.cpp\n"})}))
            out.append(self.env("event_msg", {"type": "token_count", "info": {
                "total_token_usage": {"input_tokens": rng.randint(1, 90000), "cached_input_tokens": rng.randint(0, 80000),
                                      "output_tokens": rng.randint(1, 4000), "reasoning_output_tokens": rng.randint(0, 2000),
                                      "total_tokens": rng.randint(1, 100000)}}, "rate_limits": None}))
        text = sentence(rng, rng.randint(10, 200))
        out.append(self.env("event_msg", {"type": "agent_message", "message": text}))
        out.append(self.env("response_item", {"type": "message", "role": "assistant",
                                              "content": [{"type": "output_text", "text": text}]}))
        out.append(self.env("event_msg", {"type": "task_complete", "last_agent_message": text}))
        return out


def write_session(path, rng, sid, target_bytes):
    s = Session(rng, sid, rng.randint(0, 20_000_000_000))
    written = 0
    with open(path, "w", encoding="utf-8") as f:
        recs = [s.meta()]
        while written < target_bytes:
            recs.extend(s.turn())
            for r in recs:
                line = dumps(r) + "\n"
                f.write(line)
                written += len(line.encode("utf-8"))
            recs = []
    return written


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True, help="the Codex home to create (sessions/ goes inside)")
    ap.add_argument("--mb", type=float, default=1024, help="total size in MiB")
    ap.add_argument("--sessions", type=int, default=2000, help="number of rollout files")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    total_target = int(a.mb * 1024 * 1024)
    weights = [rng.paretovariate(1.2) for _ in range(a.sessions)]  # many small, a few large
    scale = total_target / sum(weights)
    total = 0
    for i, w in enumerate(weights):
        day = os.path.join(a.out, "sessions", "2025", f"{1 + i % 12:02d}", f"{1 + i % 28:02d}")
        os.makedirs(day, exist_ok=True)
        sid = str(uuid.UUID(int=rng.getrandbits(128)))
        total += write_session(os.path.join(day, f"rollout-2025-01-01T00-00-{i % 60:02d}-{sid}.jsonl"), rng, sid,
                               max(2048, int(w * scale)))
    print(f"wrote {a.sessions} sessions, {total} bytes under {a.out}/sessions")


if __name__ == "__main__":
    main()
