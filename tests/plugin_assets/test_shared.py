"""Pieces both plugins share: one source built into both, configuration, message conversion, rendering, manifests."""

import json
import os
import re
import ast
import sys
import time
import unittest

try:
    import tomllib
except ImportError:  # Python < 3.11 runs the rest of the suite
    tomllib = None

from support import (
    HERMES_DIR,
    REPO,
    TANSY_DIR,
    TANSY_PKG,
    TOKEN,
    IsolatedTestCase,
    hermes_config,
    nuvemo,
    tansy_backend,
    tansy_config,
)

SHARED_START = "# --- shared helpers:"
SHARED_END = "# --- end of shared helpers ---"


def shared_block(path):
    text = path.read_text(encoding="utf-8")
    start = text.index(SHARED_START)
    return text[start:text.index(SHARED_END, start)]


class BuiltFromOneSourceTest(unittest.TestCase):
    """The installed folders: the shared client and helpers filled in for each plugin."""

    def test_client_modules_differ_only_in_product_word(self):
        hermes = (HERMES_DIR / "client.py").read_text(encoding="utf-8")
        tansy = (TANSY_PKG / "client.py").read_text(encoding="utf-8")
        product = re.compile(r'^_USER_AGENT_PRODUCT = "[^"]*"$', re.MULTILINE)
        self.assertEqual(product.findall(hermes), ['_USER_AGENT_PRODUCT = "nuvemo-hermes-provider"'])
        self.assertEqual(product.findall(tansy), ['_USER_AGENT_PRODUCT = "nuvemo-tansy-plugin"'])
        self.assertEqual(product.sub("", hermes), product.sub("", tansy))

    def test_message_and_rendering_helpers_are_one_copy(self):
        hermes = shared_block(HERMES_DIR / "__init__.py")
        self.assertIn("def _convert_messages(", hermes)
        self.assertIn("def _render_profile(", hermes)
        self.assertEqual(hermes, shared_block(TANSY_PKG / "backend.py"))

    @unittest.skipIf(tomllib is None, "tomllib needs Python 3.11")
    def test_default_api_base_matches_the_program(self):
        header = (REPO / "src" / "core" / "defaults.h").read_text(encoding="utf-8")
        program = re.search(r'kDefaultAPIBaseURL\s*=\s*"([^"]+)"', header).group(1)
        manifest = tomllib.loads((TANSY_DIR / "tansy-plugin.toml").read_text(encoding="utf-8"))
        self.assertEqual(hermes_config.DEFAULT_API_BASE, program)
        self.assertEqual(tansy_config.DEFAULT_API_BASE, program)
        self.assertEqual(manifest["plugin"]["config_schema"]["api_base"]["default"], program)


class ConfigTest(IsolatedTestCase):
    def write_env_file(self, text):
        (self.tmp / "nuvemo.env").write_text(text, encoding="utf-8")

    def test_api_base_normalisation(self):
        cases = [
            ("", "https://api.nuvemo.com/api/v1"),
            (None, "https://api.nuvemo.com/api/v1"),
            ("https://eu.nuvemo.com/", "https://eu.nuvemo.com/api/v1"),
            ("https://eu.nuvemo.com//", "https://eu.nuvemo.com/api/v1"),
            ("https://eu.nuvemo.com/api/v1", "https://eu.nuvemo.com/api/v1"),
            ("https://eu.nuvemo.com/api/v1/", "https://eu.nuvemo.com/api/v1"),
        ]
        for module in (hermes_config, tansy_config):
            self.assertEqual(module.API_PATH_PREFIX, "/api/v1")
            for value, expected in cases:
                with self.subTest(module=module.__name__, value=value):
                    self.assertEqual(module.normalize_api_base(value), expected)

    def test_hermes_sources_in_order(self):
        self.write_env_file(
            "# written by nuvcli\n\n"
            "NUVEMO_API_BASE = https://file.example/ \n"
            "not a pair\n"
            "NUVEMO_AGENT_ID=agt_file\n"
            "NUVEMO_AGENT_TOKEN=tok=with=equals\n"
        )
        home = str(self.tmp)
        self.assertEqual(
            hermes_config.resolve_config(home),
            {"api_base": "https://file.example/api/v1", "agent_id": "agt_file", "agent_token": "tok=with=equals"},
        )
        os.environ["NUVEMO_AGENT_ID"] = "agt_env"
        os.environ["NUVEMO_AGENT_TOKEN"] = ""
        self.assertEqual(hermes_config.resolve_config(home)["agent_id"], "agt_env")
        self.assertEqual(hermes_config.resolve_config(home)["agent_token"], "tok=with=equals")
        resolved = hermes_config.resolve_config(home, agent_id="agt_kw", agent_token="", api_base="https://kw.example")
        self.assertEqual(resolved, {"api_base": "https://kw.example/api/v1", "agent_id": "agt_kw",
                                    "agent_token": "tok=with=equals"})

    def test_hermes_unreadable_or_missing_file(self):
        (self.tmp / "nuvemo.env").mkdir()
        empty = {"api_base": "https://api.nuvemo.com/api/v1", "agent_id": "", "agent_token": ""}
        self.assertEqual(hermes_config.resolve_config(str(self.tmp)), empty)
        self.assertEqual(hermes_config.resolve_config(str(self.tmp / "absent")), empty)
        self.assertEqual(hermes_config.resolve_config(""), empty)
        (self.tmp / "bad").mkdir()
        (self.tmp / "bad" / "nuvemo.env").write_bytes(b"NUVEMO_AGENT_TOKEN=\xff\xfe\n")
        self.assertEqual(hermes_config.resolve_config(str(self.tmp / "bad")), empty)

    def test_tansy_settings(self):
        os.environ["NUVEMO_AGENT_TOKEN"] = "env-token"
        os.environ["NUVEMO_API_BASE"] = "https://env.example"
        defaults = tansy_config.resolve_config({})
        self.assertEqual(defaults, {"api_base": "https://env.example/api/v1", "agent_id": "",
                                    "agent_token": "env-token", "flush_every_turns": 1, "timeout_s": 30.0})
        self.assertEqual((tansy_config.DEFAULT_FLUSH_EVERY_TURNS, tansy_config.DEFAULT_TIMEOUT_S), (1, 30.0))
        given = tansy_config.resolve_config({"agent_token": TOKEN, "agent_id": 42, "api_base": ""})
        self.assertEqual((given["agent_token"], given["agent_id"], given["api_base"]),
                         (TOKEN, "42", "https://env.example/api/v1"))
        numbers = [
            ({"flush_every_turns": "3", "timeout_s": "2.5"}, 3, 2.5),
            ({"flush_every_turns": "x", "timeout_s": None}, 1, 30.0),
            ({"flush_every_turns": -2, "timeout_s": 0}, -2, 0.0),
            ({"flush_every_turns": None, "timeout_s": -1}, 1, 30.0),
            ({"timeout_s": float("inf")}, 1, 30.0),
        ]
        for cfg, flush, timeout in numbers:
            with self.subTest(cfg=cfg):
                resolved = tansy_config.resolve_config(cfg)
                self.assertEqual((resolved["flush_every_turns"], resolved["timeout_s"]), (flush, timeout))


class ConversionTest(unittest.TestCase):
    MODULES = (nuvemo, tansy_backend)

    def test_text_cap_and_timestamps(self):
        now_ms = int(time.time() * 1000)
        for module in self.MODULES:
            with self.subTest(module=module.__name__):
                to_text, cap, ts = module._to_text, module._cap, module._coerce_ts
                self.assertEqual(to_text("plain"), "plain")
                self.assertEqual(
                    to_text(["a", "", {"text": "b"}, {"content": "c"}, {"text": "", "content": "d"}, {"x": 1}, 7]),
                    "a\nb\nc\nd",
                )
                self.assertEqual(to_text({"text": "t"}), "t")
                self.assertEqual((to_text({"content": "c"}), to_text(None), to_text(5)), ("", "", ""))
                self.assertEqual((cap(None), cap(12), len(cap("x" * 9000))), ("", "12", 8000))
                self.assertEqual(ts(1_700_000_000), 1_700_000_000_000)
                self.assertEqual(ts(1_700_000_000_000), 1_700_000_000_000)
                self.assertEqual(ts(1_700_000_000.5), 1_700_000_000_500)
                for bad in (None, "2024-01-01", float("nan"), True):
                    self.assertAlmostEqual(ts(bad), now_ms, delta=60_000)

    def test_every_message_shape(self):
        messages = [
            {"role": "system", "content": "be nice", "timestamp": 1},
            {"role": "user", "content": "hello", "timestamp": 1_700_000_000},
            {"role": "user", "content": [{"type": "text", "text": "part one"}, "part two"], "timestamp": 1_700_000_001_000},
            {"role": "user", "content": ""},
            {"role": "assistant", "timestamp": 1_700_000_002, "content": [
                {"type": "text", "text": "Let me check."},
                {"type": "tool_use", "id": "tu_1", "name": "read", "input": {"path": "/a"}},
                {"type": "toolCall", "name": None, "arguments": '{"raw": true}'},
                {"type": "thinking", "thinking": "hidden"},
                {"text": "no type"},
            ]},
            {"role": "assistant", "timestamp": 1_700_000_003, "content": "", "tool_calls": [
                {"id": "call_1", "type": "function", "function": {"name": "grep", "arguments": {"q": "x"}}},
                {"id": "call_2", "name": "ls"},
                "junk",
            ]},
            {"role": "assistant", "content": "", "toolCalls": []},
            {"role": "tool", "tool_call_id": "call_1", "content": [{"type": "text", "text": "found"}],
             "timestamp": 1_700_000_004},
            {"role": "tool_result", "toolCallId": "tu_1", "content": "x" * 9000, "timestamp": 1_700_000_005},
            {"role": "tool", "content": "orphan result"},
            "not a mapping",
        ]
        expected = [
            {"role": "user", "timestamp": 1_700_000_000_000, "content": "hello"},
            {"role": "user", "timestamp": 1_700_000_001_000, "content": "part one\npart two"},
            {"role": "assistant", "timestamp": 1_700_000_002_000, "content": "Let me check.", "toolCalls": [
                {"id": "tu_1", "type": "function", "name": "read", "arguments": '{"path":"/a"}'},
                {"id": "", "type": "function", "name": "unknown", "arguments": '{"raw": true}'},
            ]},
            {"role": "assistant", "timestamp": 1_700_000_003_000, "toolCalls": [
                {"id": "call_1", "type": "function", "name": "grep", "arguments": '{"q":"x"}'},
                {"id": "call_2", "type": "function", "name": "ls", "arguments": "{}"},
            ]},
            {"role": "tool", "timestamp": 1_700_000_004_000, "toolCallId": "call_1", "content": "found"},
            {"role": "tool", "timestamp": 1_700_000_005_000, "toolCallId": "tu_1", "content": "x" * 8000},
        ]
        self.assertEqual(nuvemo._convert_agent_messages(messages), expected)
        self.assertEqual(tansy_backend._convert_messages(messages), expected)
        self.assertEqual(tansy_backend._convert_messages(None), [])

    def test_profile_rendering(self):
        profile = {
            "explicit_info": [
                {"category": "pref", "description": " likes green tea "},
                {"category": "", "description": "lives in Lyon"},
                {"category": "x", "description": "   "},
                "junk",
            ],
            "implicit_traits": [
                {"trait": "curious", "description": "asks follow-ups"},
                {"trait": None, "description": "prefers short answers"},
                {"trait": "empty", "description": ""},
            ],
        }
        expected = "- [pref] likes green tea\n- lives in Lyon\n- curious: asks follow-ups\n- prefers short answers"
        for module in (nuvemo, tansy_backend):
            with self.subTest(module=module.__name__):
                self.assertEqual(module._render_profile({"profile": profile}), expected)
                self.assertEqual(module._render_profile(profile), expected)
                self.assertEqual(module._render_profile({"profile": None}), "")
                self.assertEqual(module._render_profile(["x"]), "")

    def test_search_rendering(self):
        result = {
            "items": [
                {"episode": "Planned a trip to Kyoto", "atomicFacts": ["flies in May", " ", "likes temples"],
                 "relevanceScore": 0.9, "id": "ep1"},
                {"episode": "  ", "atomicFacts": ["skipped"]},
            ],
            "agentMemory": {
                "cases": [
                    {"taskIntent": "fix CI", "approach": "pin the compiler", "relevanceScore": 1.7, "id": "c1"},
                    {"taskIntent": "", "approach": "only approach"},
                    {"taskIntent": " ", "approach": ""},
                ],
                "skills": [
                    {"name": "deploy", "description": "ships the app", "content": "run make deploy",
                     "relevanceScore": "high"},
                    {"name": "", "description": "", "content": "bare content", "relevanceScore": -1, "id": ""},
                    {"name": "", "description": "", "content": ""},
                ],
            },
        }
        self.assertEqual(nuvemo._render_search(result), "\n".join([
            "- Planned a trip to Kyoto", "  - flies in May", "  - likes temples",
            "- Task: fix CI", "  - Approach: pin the compiler",
            "  - Approach: only approach",
            "- Skill: deploy — ships the app", "  - run make deploy",
            "- Skill", "  - bare content",
        ]))
        self.assertEqual(nuvemo._render_search({}), "")
        self.assertEqual(nuvemo._render_search("nope"), "")
        memories = tansy_backend._search_to_memories(result, "agent")
        self.assertEqual(
            [(m.text, m.score, m.metadata) for m in memories],
            [
                ("- Planned a trip to Kyoto\n  - flies in May\n  - likes temples", 0.9,
                 {"type": "episode", "owner_type": "agent", "id": "ep1"}),
                ("- Task: fix CI\n  - Approach: pin the compiler", 1.0,
                 {"type": "case", "owner_type": "agent", "id": "c1"}),
                ("  - Approach: only approach", 0.0, {"type": "case", "owner_type": "agent"}),
                ("- Skill: deploy — ships the app\n  - run make deploy", 0.0,
                 {"type": "skill", "owner_type": "agent"}),
                ("- Skill\n  - bare content", 0.0, {"type": "skill", "owner_type": "agent"}),
            ],
        )


class ManifestTest(unittest.TestCase):
    @unittest.skipIf(tomllib is None, "tomllib needs Python 3.11")
    def test_tansy_manifest(self):
        text = (TANSY_DIR / "tansy-plugin.toml").read_text(encoding="utf-8")
        self.assertTrue(text.startswith("#"))
        for needle in ("nuvcli plugin install tansy", "~/.tansy/plugins/nuvemo-memory/",
                       "<user_dir>/<plugin_id>/tansy-plugin.toml", "plugins.config"):
            self.assertIn(needle, text.split("[plugin]")[0])
        plugin = tomllib.loads(text)["plugin"]
        self.assertEqual(
            {k: plugin[k] for k in ("id", "version", "display_name", "tansy", "enabled_by_default")},
            {"id": "nuvemo-memory", "version": "0.1.0", "display_name": "Nuvemo memory", "tansy": ">=0.1",
             "enabled_by_default": True},
        )
        self.assertEqual(plugin["contributes"]["memory_backends"],
                         [{"name": "nuvemo", "factory": "nuvemo_tansy.backend:make_backend"}])
        self.assertEqual(plugin["config_schema"], {
            "api_base": {"type": "string", "default": "https://api.nuvemo.com"},
            "agent_id": {"type": "string"},
            "agent_token": {"type": "string", "secret": True},
            "flush_every_turns": {"type": "integer", "default": 1},
            "timeout_s": {"type": "number", "default": 30.0},
        })
        module, _, factory = plugin["contributes"]["memory_backends"][0]["factory"].partition(":")
        self.assertEqual((module, factory), (tansy_backend.__name__, "make_backend"))
        self.assertTrue(callable(getattr(tansy_backend, factory)))

    def test_hermes_manifest(self):
        lines = (HERMES_DIR / "plugin.yaml").read_text(encoding="utf-8").splitlines()
        self.assertEqual(lines, [
            "name: nuvemo",
            "version: 0.1.0",
            'description: "Nuvemo cross-session memory — native MemoryProvider with automatic per-turn capture '
            'and recall, no model-initiated tool calls required."',
            "pip_dependencies: []",
            "hooks:",
            "  - sync_turn",
            "  - on_session_end",
            "  - on_pre_compress",
            "  - on_session_switch",
            "  - on_memory_write",
        ])

    def test_plugins_are_python39_standard_library_code(self):
        allowed_host = {"agent", "tools", "hermes_constants", "tansy"}
        stdlib = getattr(sys, "stdlib_module_names", None)
        for path in sorted(HERMES_DIR.glob("*.py")) + sorted(TANSY_PKG.glob("*.py")):
            source = path.read_text(encoding="utf-8")
            ast.parse(source, filename=str(path), feature_version=(3, 9))
            for node in ast.walk(ast.parse(source)):
                if isinstance(node, ast.Import):
                    names = [alias.name for alias in node.names]
                elif isinstance(node, ast.ImportFrom) and node.level == 0:
                    names = [node.module]
                else:
                    continue
                for name in names:
                    top = name.split(".")[0]
                    with self.subTest(file=path.name, module=name):
                        self.assertTrue(top in allowed_host or stdlib is None or top in stdlib, name)

if __name__ == "__main__":
    unittest.main()
