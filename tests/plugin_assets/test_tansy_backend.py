"""The Tansy memory backend against a loopback backend, driven from an asyncio loop."""

import asyncio
import logging
import os
import time
import unittest

from support import (
    TOKEN,
    IsolatedTestCase,
    Reply,
    envelope,
    failing,
    nuvemo_tansy,
    ok,
    tansy_backend,
)

PROFILE = {"profile": {"explicit_info": [{"category": "pref", "description": "likes tea"}]}}
SEARCH = {
    "items": [{"episode": "Booked Kyoto flights", "relevanceScore": 1.7, "id": "ep1"}],
    "agentMemory": {"skills": [{"name": "deploy", "relevanceScore": "n/a"}]},
}
TURN = [{"role": "user", "content": "hi"}, {"role": "assistant", "content": "hello"}]


class Ctx:
    def __init__(self, config, logger=None):
        self.config = config
        if logger is not None:
            self.logger = logger


class BackendTestCase(IsolatedTestCase):
    def setUp(self):
        super().setUp()
        self.logger = logging.getLogger("test.tansy.%s" % self.id())
        self.logger.propagate = False
        self.server.reply("/mem/context", ok(PROFILE))

    def backend(self, **config):
        cfg = {"api_base": self.server.origin, "agent_id": "agt_t", "agent_token": TOKEN}
        cfg.update(config)
        return nuvemo_tansy.make_backend(Ctx(cfg, self.logger))

    def run_async(self, coro):
        return asyncio.run(coro)


class ConstructionTest(BackendTestCase):
    def test_missing_token_raises(self):
        for config in ({}, {"agent_token": ""}, {"agent_token": None}):
            with self.subTest(config=config), self.assertRaises(ValueError) as caught:
                tansy_backend.make_backend(Ctx(config))
            self.assertEqual(str(caught.exception), 'nuvemo-memory: agent_token missing in plugins.config'
                             '["nuvemo-memory"] (and NUVEMO_AGENT_TOKEN unset); run `nuvcli plugin install tansy`')
        os.environ["NUVEMO_AGENT_TOKEN"] = TOKEN
        self.assertIsInstance(tansy_backend.make_backend(Ctx({})), nuvemo_tansy.NuvemoBackend)

    def test_version_and_constants(self):
        self.assertEqual(nuvemo_tansy.__version__, "0.1.0")
        self.assertEqual((tansy_backend._QUERY_MAX_CHARS, tansy_backend._QUERY_MIN_CHARS,
                          tansy_backend._MAX_CONTENT_CHARS), (1024, 3, 8000))
        backend = self.backend()
        self.run_async(backend.store("s", TURN))
        self.assertEqual(self.server.requests[-1].headers["User-Agent"], "nuvemo-tansy-plugin/0.1.0 (agentId=agt_t)")

    def test_default_logger_and_config_copy(self):
        config = {"agent_token": TOKEN, "api_base": self.server.origin}
        backend = tansy_backend.NuvemoBackend(Ctx(config))
        config["agent_token"] = "changed"
        self.assertEqual(backend._log.name, "tansy.plugin.nuvemo")
        self.assertEqual(backend._client.agent_token, TOKEN)


class RecallTest(BackendTestCase):
    def test_start_warms_profile_and_recall_orders_tracks(self):
        self.server.reply("/mem/search", ok(SEARCH))
        backend = self.backend()
        with self.assertLogs(self.logger, level="INFO") as logs:
            self.run_async(backend.start())
            self.run_async(backend.stop())
        self.assertEqual(logs.output, [
            "INFO:%s:NuvemoBackend.start (api_base=%s/api/v1, agent_id=agt_t)" % (self.logger.name, self.server.origin),
            "INFO:%s:NuvemoBackend.stop" % self.logger.name,
        ])
        user = self.run_async(backend.recall("  kyoto trip  ", user_id="u1", top_k=0))
        self.assertEqual(self.server.bodies("/mem/search")[-1], {"query": "kyoto trip", "topK": 1})
        self.assertEqual([(m.text, m.score, m.metadata) for m in user], [
            ("- [pref] likes tea", 1.0, {"type": "profile", "owner_type": "user"}),
            ("- Booked Kyoto flights", 1.0, {"type": "episode", "owner_type": "user", "id": "ep1"}),
            ("- Skill: deploy", 0.0, {"type": "skill", "owner_type": "user"}),
        ])
        agent = self.run_async(backend.recall("x" * 2000, agent_id="a1", top_k=8))
        self.assertEqual(self.server.bodies("/mem/search")[-1], {"query": "x" * 1024, "topK": 8})
        self.assertEqual([m.metadata["type"] for m in agent], ["episode", "skill"])
        self.assertEqual({m.metadata["owner_type"] for m in agent}, {"agent"})

    def test_short_queries_are_not_searched(self):
        backend = self.backend()
        self.run_async(backend.start())
        user = self.run_async(backend.recall(" ab ", user_id="u1", top_k=5))
        agent = self.run_async(backend.recall("ab", agent_id="a1", top_k=5))
        self.assertEqual([m.metadata["type"] for m in user], ["profile"])
        self.assertEqual(agent, [])
        self.assertEqual(self.server.count("/mem/search"), 0)

    def test_exactly_one_owner(self):
        backend = self.backend()
        for ids in ({"user_id": "u", "agent_id": "a"}, {}):
            with self.subTest(ids=ids), self.assertLogs(self.logger, level="WARNING") as logs:
                self.assertEqual(self.run_async(backend.recall("kyoto", top_k=5, **ids)), [])
            self.assertIn("NuvemoBackend.recall: expected exactly one of user_id / agent_id (got user_id=%r, "
                          "agent_id=%r); returning empty" % (ids.get("user_id"), ids.get("agent_id")), logs.output[0])
        self.assertEqual(self.server.count("/mem/search"), 0)

    def test_failures_are_swallowed(self):
        self.server.reply("/mem/context", Reply("<html>bad gateway</html>", http_status=502))
        self.server.reply("/mem/search", failing(30001, "token %s revoked" % TOKEN, http_status=401))
        backend = self.backend()
        with self.assertLogs(self.logger, level="WARNING") as logs:
            self.run_async(backend.start())
            self.assertEqual(self.run_async(backend.recall("kyoto", user_id="u", top_k=3)), [])
        self.assertEqual(logs.output, [
            "WARNING:%s:NuvemoBackend.start: profile warm-up failed: HTTP 502 — <html>bad gateway</html>"
            % self.logger.name,
            "WARNING:%s:NuvemoBackend.recall failed (token %s_REDACTED revoked); returning empty"
            % (self.logger.name, TOKEN[:8]),
        ])

    def test_slow_backend_times_out_without_blocking_the_loop(self):
        self.server.reply("/mem/search", Reply(envelope(SEARCH), delay=1.5))
        backend = self.backend(timeout_s=0.2)

        async def scenario():
            ticks = 0

            async def ticker():
                nonlocal ticks
                while True:
                    await asyncio.sleep(0.01)
                    ticks += 1

            task = asyncio.create_task(ticker())
            started = time.monotonic()
            result = await backend.recall("kyoto", agent_id="a", top_k=5)
            task.cancel()
            return result, time.monotonic() - started, ticks

        with self.assertLogs(self.logger, level="WARNING") as logs:
            result, elapsed, ticks = self.run_async(scenario())
        self.assertEqual(result, [])
        self.assertLess(elapsed, 1.2)
        self.assertGreater(ticks, 5)
        self.assertIn("timed out", logs.output[0])


class StoreTest(BackendTestCase):
    def flushes(self, session=None):
        return [(b["conversationId"], b["flush"]) for b in self.server.bodies("/mem/agent-memory")
                if session is None or b["conversationId"] == session]

    def test_flush_every_turns(self):
        cases = [
            ({"flush_every_turns": 3}, [False, False, True, False, False, True]),
            ({"flush_every_turns": -1}, [False] * 6),
            ({"flush_every_turns": 0}, [True] * 6),
            ({}, [True] * 6),
        ]
        for index, (config, expected) in enumerate(cases):
            with self.subTest(config=config):
                backend = self.backend(**config)
                session = "s%d" % index
                for _ in range(6):
                    self.run_async(backend.store(session, TURN))
                self.assertEqual([flush for _, flush in self.flushes(session)], expected)

    def test_turns_are_counted_per_session(self):
        backend = self.backend(flush_every_turns=3)
        for session in ("a", "b", "a", "b", "a", "b"):
            self.run_async(backend.store(session, TURN))
        self.assertEqual(self.flushes(), [("a", False), ("b", False), ("a", False), ("b", False), ("a", True),
                                          ("b", True)])

    def test_store_sends_converted_messages_and_skips_empty(self):
        backend = self.backend()
        self.run_async(backend.store("s", []))
        self.run_async(backend.store("s", [{"role": "system", "content": "x"}, {"role": "assistant", "content": ""}]))
        self.assertEqual(self.server.count("/mem/agent-memory"), 0)
        self.run_async(backend.store("s", TURN + [{"role": "tool", "content": "orphan"}]))
        body, = self.server.bodies("/mem/agent-memory")
        self.assertEqual([(m["role"], m["content"]) for m in body["messages"]], [("user", "hi"), ("assistant", "hello")])
        self.assertIs(body["flush"], True)

    def test_store_failure_is_logged(self):
        self.server.reply("/mem/agent-memory", Reply(b"", http_status=500))
        backend = self.backend()
        with self.assertLogs(self.logger, level="WARNING") as logs:
            self.assertIsNone(self.run_async(backend.store("s", TURN)))
        self.assertEqual(logs.output, ["WARNING:%s:NuvemoBackend.store failed (HTTP 500); turn not indexed"
                                       % self.logger.name])

    def test_feedback_logs_once(self):
        backend = self.backend()
        with self.assertLogs(self.logger, level="DEBUG") as logs:
            self.run_async(backend.feedback({"thumbs": 1, "clicked": ["m1"]}))
            self.run_async(backend.feedback({"z": 1}))
            self.run_async(backend.feedback(None))
        self.assertEqual(logs.output, [
            "INFO:%s:NuvemoBackend.feedback: no Nuvemo sink yet; signals dropped (keys=['clicked', 'thumbs']). "
            "Logged once per backend." % self.logger.name,
            "DEBUG:%s:NuvemoBackend.feedback no-op (keys=['z'])" % self.logger.name,
            "DEBUG:%s:NuvemoBackend.feedback no-op (keys=[])" % self.logger.name,
        ])
        self.assertEqual(self.server.count(), 0)


if __name__ == "__main__":
    unittest.main()
