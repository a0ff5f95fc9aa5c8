#!/usr/bin/env python3
"""Writes a deterministic Claude Code corpus: <out>/projects/<project>/<session>.jsonl.

Records are compact JSON in the shapes Claude Code writes: user turns, assistant replies
with thinking, text and tool_use blocks plus model and usage members, tool results with
long outputs, and progress records. With --dense, every reply calls tools, their outputs
are long, and about one output line in twelve holds a credential of a kind the importer
redacts (or a near miss that it must leave alone). The same arguments always give the
same bytes.
"""
import argparse
import json
import os
import random
import uuid

WORDS = ("the of and to in is for that with on as it be this by are from or at an not "
         "function return value error file test build config import module class struct "
         "request response token cache buffer thread worker queue index parse write read").split()
TOOLS = ("Read", "Edit", "Bash", "Grep", "Glob", "Write", "TodoWrite", "WebFetch")


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def code_block(rng, lines):
    out = []
    for i in range(lines):
        out.append(f"{i + 1:5d}\t    {rng.choice(WORDS)}({rng.choice(WORDS)}, {rng.randint(0, 9999)}); // {sentence(rng, 6)}")
    return "\n".join(out)


ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def chars(rng, alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(n))


# Lines of tool output holding a credential, and two near misses that hold none.
SECRET_LINES = (
    lambda rng: f"OPENAI_API_KEY=sk-proj-{chars(rng, ALNUM + '_-', 40)}",
    lambda rng: f"NUVEMO_AGENT_TOKEN=nvt_{chars(rng, ALNUM, 32)}",
    lambda rng: f"  \"apiKey\": \"nvk_{chars(rng, ALNUM, 32)}\",",
    lambda rng: f"remote: https://x-access-token:ghp_{chars(rng, ALNUM, 36)}@github.com/acme/app.git",
    lambda rng: f"aws_access_key_id = AKIA{chars(rng, UPPER, 16)}",
    lambda rng: f"> Authorization: Bearer {chars(rng, ALNUM + '._-', 48)}",
    lambda rng: ("GET https://acme.s3.amazonaws.com/build.tar?X-Amz-Algorithm=AWS4-HMAC-SHA256"
                 f"&X-Amz-Signature={chars(rng, '0123456789abcdef', 64)}"),
    lambda rng: "-----BEGIN RSA PRIVATE KEY-----\n" + "\n".join(
        chars(rng, ALNUM + "+/", 64) for _ in range(rng.randint(3, 12))) + "\n-----END RSA PRIVATE KEY-----",
    lambda rng: "the bearer of this task-list sk-short AKIAlower ghp_tooShort nvt_x -----BEGIN CERTIFICATE-----",
    lambda rng: f"export TASK=sk-{rng.choice(WORDS)} # disk-{rng.randint(0, 99)} not a key",
)


def secret_line(rng):
    return rng.choice(SECRET_LINES)(rng)


def dumps(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


class Session:
    def __init__(self, rng, project, sid, start, dense=False):
        self.rng, self.project, self.sid, self.t = rng, project, sid, start
        self.parent = None
        self.dense = dense

    def base(self, kind):
        self.t += self.rng.randint(1, 30)
        u = str(uuid.UUID(int=self.rng.getrandbits(128)))
        rec = {"parentUuid": self.parent, "isSidechain": False, "userType": "external",
               "cwd": f"/Users/dev/{self.project}", "sessionId": self.sid, "version": "2.0.14",
               "gitBranch": "main", "type": kind, "uuid": u,
               "timestamp": f"2025-{1 + self.t // 2592000 % 12:02d}-{1 + self.t // 86400 % 28:02d}T"
                            f"{self.t // 3600 % 24:02d}:{self.t // 60 % 60:02d}:{self.t % 60:02d}.{self.rng.randint(0, 999):03d}Z"}
        self.parent = u
        return rec

    def user(self):
        rec = self.base("user")
        text = sentence(self.rng, self.rng.randint(5, 80))
        if self.dense and self.rng.randrange(4) == 0:
            text += " " + secret_line(self.rng)
        rec["message"] = {"role": "user", "content": text}
        return rec

    def output(self, lines):
        if not self.dense:
            return code_block(self.rng, lines)
        out = code_block(self.rng, lines).split("\n")
        for i in range(len(out)):
            if self.rng.randrange(12) == 0:
                out[i] = secret_line(self.rng)
        return "\n".join(out)

    def assistant(self, tool_ids):
        rec = self.base("assistant")
        blocks = [{"type": "thinking", "thinking": sentence(self.rng, self.rng.randint(20, 200)),
                   "signature": "Eq" + "x" * 40}]
        blocks.append({"type": "text", "text": sentence(self.rng, self.rng.randint(10, 150))})
        for tid in tool_ids:
            blocks.append({"type": "tool_use", "id": tid, "name": self.rng.choice(TOOLS),
                           "input": {"file_path": f"/Users/dev/{self.project}/src/{self.rng.choice(WORDS)}.cpp",
                                     "limit": self.rng.randint(10, 2000), "pattern": sentence(self.rng, 3)}})
        rec["message"] = {"id": "msg_" + "%024x" % self.rng.getrandbits(96), "type": "message", "role": "assistant",
                          "model": "claude-sonnet-4-5-20250929", "content": blocks, "stop_reason": None,
                          "usage": {"input_tokens": self.rng.randint(1, 5000),
                                    "cache_creation_input_tokens": self.rng.randint(0, 20000),
                                    "cache_read_input_tokens": self.rng.randint(0, 90000),
                                    "output_tokens": self.rng.randint(1, 4000), "service_tier": "standard"}}
        rec["requestId"] = "req_" + "%024x" % self.rng.getrandbits(96)
        return rec

    def tool_result(self, tid, lines):
        rec = self.base("user")
        rec["message"] = {"role": "user", "content": [{"tool_use_id": tid, "type": "tool_result",
                                                       "content": self.output(lines)}]}
        rec["toolUseResult"] = {"type": "text", "file": {"numLines": lines}}
        return rec

    def progress(self, tid):
        rec = self.base("progress")
        rec["data"] = {"type": "hook_progress", "hookEvent": "PostToolUse", "hookName": "PostToolUse:Read",
                       "command": "node hooks/post.js"}
        rec["toolUseID"] = tid
        rec["parentToolUseID"] = tid
        return rec


def write_session(path, rng, project, sid, target_bytes, dense=False):
    s = Session(rng, project, sid, rng.randint(0, 20_000_000), dense)
    written = 0
    # A tool output line is about 100 bytes; small sessions get short outputs.
    max_lines = max(2, target_bytes // 400)

    def turn():
        yield s.user()
        for _ in range(rng.randint(1, 6)):
            calls = rng.randint(1, 4) if dense else rng.randint(0, 2)
            ids = ["toolu_" + "%022x" % rng.getrandbits(88) for _ in range(calls)]
            yield s.assistant(ids)
            for tid in ids:
                yield s.progress(tid)
                sizes = (60, 200, 600, 1200) if dense else (5, 20, 60, 200, 600)
                yield s.tool_result(tid, min(max_lines, rng.choice(sizes)))

    with open(path, "w", encoding="utf-8") as f:
        while written < target_bytes:
            for r in turn():
                line = dumps(r) + "\n"
                f.write(line)
                written += len(line.encode("utf-8"))
                if written >= target_bytes:
                    break
    return written


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True, help="the Claude home to create (projects/ goes inside)")
    ap.add_argument("--mb", type=float, default=1024, help="total size in MiB")
    ap.add_argument("--sessions", type=int, default=2000, help="number of session files")
    ap.add_argument("--projects", type=int, default=40)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--even", action="store_true",
                    help="sessions of about the same size (default: many small, a few large)")
    ap.add_argument("--dense", action="store_true",
                    help="every reply calls tools with long outputs, and one output line in twelve holds a credential")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    total_target = int(a.mb * 1024 * 1024)
    # Session sizes vary widely, as they do on real machines: many small, a few large.
    if a.even:
        weights = [rng.uniform(0.5, 1.5) for _ in range(a.sessions)]
    else:
        weights = [rng.paretovariate(1.2) for _ in range(a.sessions)]
    scale = total_target / sum(weights)
    total = 0
    for i, w in enumerate(weights):
        project = f"-Users-dev-project{i % a.projects:03d}"
        os.makedirs(os.path.join(a.out, "projects", project), exist_ok=True)
        sid = str(uuid.UUID(int=rng.getrandbits(128)))
        total += write_session(os.path.join(a.out, "projects", project, sid + ".jsonl"), rng, project, sid,
                               max(2048, int(w * scale)), a.dense)
    print(f"wrote {a.sessions} sessions, {total} bytes under {a.out}/projects")


if __name__ == "__main__":
    main()
