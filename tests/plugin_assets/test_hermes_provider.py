"""The Hermes memory provider against a loopback backend, with fake clocks and timers."""

import json
import os
import time
import unittest
from unittest import mock

from support import (
    TOKEN,
    FakeClock,
    FakeTimers,
    IsolatedTestCase,
    Reply,
    closed_port_base,
    envelope,
    failing,
    nuvemo,
    ok,
)

PROFILE = {"explicit_info": [{"category": "pref", "description": "likes tea"}], "implicit_traits": []}
SEARCH = {"items": [{"episode": "Booked Kyoto flights", "atomicFacts": ["May 3rd"]}]}
HISTORY = [
    {"role": "system", "content": "rules"},
    {"role": "user", "content": "A"},
    {"role": "assistant", "content": "answer A"},
    {"role": "user", "content": "B"},
    {"role": "assistant", "content": "", "tool_calls": [{"id": "c1", "function": {"name": "ls", "arguments": "{}"}}]},
    {"role": "tool", "tool_call_id": "c1", "content": "file.txt"},
]


class ProviderTestCase(IsolatedTestCase):
    def setUp(self):
        super().setUp()
        self.clock = FakeClock()
        self.wall = FakeClock(1_700_000_000.0)
        self.timers = FakeTimers()
        self.home = self.tmp / "hermes"
        self.home.mkdir()
        (self.home / "nuvemo.env").write_text(
            "NUVEMO_API_BASE=%s\nNUVEMO_AGENT_ID=agt_h\nNUVEMO_AGENT_TOKEN=%s\n" % (self.server.origin, TOKEN)
        )
        self.server.reply("/mem/context", ok({"profile": PROFILE}))
        self.provider = self.new_provider()

    def new_provider(self):
        provider = nuvemo.NuvemoMemoryProvider(monotonic=self.clock, wall_clock=self.wall, timer_factory=self.timers)
        self.addCleanup(provider.shutdown)
        return provider

    def start(self, provider=None, context="primary", session="s1"):
        provider = provider or self.provider
        provider.initialize(session, hermes_home=str(self.home), agent_context=context)
        return provider

    def settle(self, provider=None):
        provider = provider or self.provider
        threads = [provider._prefetch_thread, provider._sync_thread] + list(provider._fact_threads)
        for thread in threads:
            if thread is not None:
                thread.join(5)

    def fire_timers(self):
        for timer in self.timers.pending():
            timer.fire()
        self.settle()


class LifecycleTest(ProviderTestCase):
    def test_initialize_reads_profile_into_prompt(self):
        self.assertEqual(self.provider.name, "nuvemo")
        self.assertEqual(self.provider.system_prompt_block(), "")
        self.start()
        self.assertEqual(self.provider.system_prompt_block(), "# Nuvemo Memory\n- [pref] likes tea")
        req = self.server.requests[-1]
        self.assertEqual((req.path, req.body), ("/api/v1/mem/context", {}))
        self.assertEqual(req.headers["User-Agent"], "nuvemo-hermes-provider/0.1.0 (agentId=agt_h)")
        self.assertEqual(req.headers["Authorization"], "Bearer " + TOKEN)

    def test_initialize_failure_leaves_prompt_empty(self):
        self.server.reply("/mem/context", failing(error="denied for " + TOKEN))
        with self.assertLogs("nuvemo", level="DEBUG") as logs:
            self.start()
        self.assertEqual(self.provider.system_prompt_block(), "")
        self.assertIn("Nuvemo initialize context fetch failed: denied for " + TOKEN[:8] + "_REDACTED", logs.output[0])
        self.assertNotIn(TOKEN, "\n".join(logs.output))

    def test_is_available_without_network(self):
        empty_home = self.tmp / "empty"
        empty_home.mkdir()
        cases = [
            ("HERMES_HOME with env file", {"HERMES_HOME": str(self.home)}, True),
            ("token in environment", {"NUVEMO_AGENT_TOKEN": "nvt_x"}, True),
            ("HERMES_HOME without token", {"HERMES_HOME": str(empty_home)}, False),
            ("no home at all", {}, False),
        ]
        for name, env, expected in cases:
            with self.subTest(name), mock.patch.dict(os.environ, env):
                self.assertEqual(self.new_provider().is_available(), expected)
        started = self.start(self.new_provider())
        self.assertTrue(started.is_available())
        self.assertEqual(self.server.count("/mem/search") + self.server.count("/mem/agent-memory"), 0)

    def test_register_hands_over_a_provider(self):
        registered = []

        class Ctx:
            def register_memory_provider(self, provider):
                registered.append(provider)

        nuvemo.register(Ctx())
        self.assertEqual(len(registered), 1)
        self.assertIsInstance(registered[0], nuvemo.NuvemoMemoryProvider)
        self.assertEqual(self.provider.on_pre_compress(HISTORY), "")
        self.assertIsNone(self.provider.on_session_end(HISTORY))

    def test_config_schema(self):
        schema = self.provider.get_config_schema()
        self.assertEqual([s["key"] for s in schema], ["agent_token", "agent_id", "api_base"])
        self.assertEqual(
            [(s["description"], s["env_var"]) for s in schema],
            [("Nuvemo agent token (nvt_...)", "NUVEMO_AGENT_TOKEN"), ("Nuvemo agent id (agt_...)", "NUVEMO_AGENT_ID"),
             ("Nuvemo API base URL", "NUVEMO_API_BASE")],
        )
        self.assertTrue(schema[0]["secret"] and schema[0]["required"] and schema[0]["url"].startswith("https://"))
        self.assertEqual(schema[2]["default"], "https://api.nuvemo.com")


class TurnTest(ProviderTestCase):
    def test_sync_turn_sends_only_the_latest_turn(self):
        self.start()
        self.provider.sync_turn("B", "ignored", session_id="s-other", messages=HISTORY)
        self.provider.sync_turn("B", "again", messages=HISTORY)
        self.settle()
        first, second = self.server.bodies("/mem/agent-memory")
        self.assertEqual(first["conversationId"], "s-other")
        self.assertEqual(second["conversationId"], "s1")
        self.assertIs(first["flush"], True)
        sent = first["messages"]
        self.assertEqual([m["role"] for m in sent], ["user", "assistant", "tool"])
        self.assertEqual(sent[0]["content"], "B")
        self.assertEqual(sent[1]["toolCalls"], [{"id": "c1", "type": "function", "name": "ls", "arguments": "{}"}])
        self.assertEqual(sent[2]["toolCallId"], "c1")

    def test_sync_turn_from_texts(self):
        self.start()
        cases = [
            (("hi", "hello"), [("user", "hi"), ("assistant", "hello")]),
            (("x" * 9000, ""), [("user", "x" * 8000)]),
            (("", None), None),
        ]
        for (user, assistant), expected in cases:
            with self.subTest(user=user[:5], assistant=assistant):
                before = self.server.count("/mem/agent-memory")
                self.provider.sync_turn(user, assistant)
                self.settle()
                bodies = self.server.bodies("/mem/agent-memory")[before:]
                if expected is None:
                    self.assertEqual(bodies, [])
                    continue
                sent = bodies[0]["messages"]
                self.assertEqual([(m["role"], m["content"]) for m in sent], expected)
                self.assertEqual({m["timestamp"] for m in sent}, {1_700_000_000_000})

    def test_no_write_contexts_still_recall(self):
        self.server.reply("/mem/search", ok(SEARCH))
        for context in ("cron", "flush", "subagent"):
            with self.subTest(context):
                provider = self.start(self.new_provider(), context=context)
                provider.sync_turn("hi", "hello", messages=HISTORY)
                provider.on_memory_write("add", "user", "likes tea", {})
                provider.queue_prefetch("kyoto")
                self.assertEqual(provider.prefetch("kyoto"), "## Nuvemo Memory\n- Booked Kyoto flights\n  - May 3rd")
                self.settle(provider)
        self.fire_timers()
        self.assertEqual(self.server.count("/mem/agent-memory") + self.server.count("/mem/personal"), 0)
        self.assertEqual(self.timers.created, [])

    def test_prefetch_collects_the_queued_search(self):
        self.server.reply("/mem/search", ok(SEARCH), ok({}), failing())
        self.start()
        self.assertEqual(self.provider.prefetch("nothing queued"), "")
        self.provider.queue_prefetch("q" * 2000)
        self.assertEqual(self.provider.prefetch("unused"), "## Nuvemo Memory\n- Booked Kyoto flights\n  - May 3rd")
        self.assertEqual(self.provider.prefetch("unused"), "")
        self.assertEqual(self.server.bodies("/mem/search")[0], {"query": "q" * 1024, "topK": 5})
        self.provider.queue_prefetch("empty result")
        self.assertEqual(self.provider.prefetch(""), "")
        with self.assertLogs("nuvemo", level="DEBUG") as logs:
            self.provider.queue_prefetch("failing")
            self.assertEqual(self.provider.prefetch(""), "")
        self.assertIn("Nuvemo prefetch failed: backend unavailable", logs.output[-1])


class BreakerTest(ProviderTestCase):
    def test_five_failures_pause_all_traffic_for_120s(self):
        self.start()
        self.server.reply("/mem/search", failing())
        with self.assertLogs("nuvemo", level="WARNING") as logs:
            for _ in range(5):
                answer = json.loads(self.provider.handle_tool_call("mem_search", {"query": "x"}))
                self.assertEqual(answer, {"error": "backend unavailable"})
        self.assertEqual(logs.output, ["WARNING:nuvemo:Nuvemo circuit breaker tripped; pausing 120s"])
        before = self.server.count()
        self.provider.sync_turn("hi", "hello")
        self.provider.on_memory_write("add", "user", "fact", {})
        self.provider.queue_prefetch("q")
        self.assertEqual(self.provider.prefetch("q"), "")
        self.assertEqual(
            json.loads(self.provider.handle_tool_call("mem_context", {})),
            {"error": "Nuvemo temporarily unavailable (consecutive failures); will retry automatically."},
        )
        self.settle()
        self.assertEqual(self.server.count(), before)
        self.assertEqual(self.timers.created, [])
        self.clock.advance(119.9)
        self.provider.sync_turn("hi", "hello")
        self.settle()
        self.assertEqual(self.server.count(), before)
        self.clock.advance(0.1)
        self.provider.sync_turn("hi", "hello")
        self.settle()
        self.assertEqual(self.server.count("/mem/agent-memory"), 1)

    def test_a_success_resets_the_count(self):
        self.start()
        self.server.reply("/mem/search", *([failing()] * 4 + [ok({})] + [failing()] * 4 + [ok({})]))
        for _ in range(9):
            self.provider.handle_tool_call("mem_search", {"query": "x"})
        self.assertEqual(json.loads(self.provider.handle_tool_call("mem_search", {"query": "x"})),
                         {"result": "No relevant memories found."})


class FactTest(ProviderTestCase):
    def facts_sent(self):
        return [(b["conversationId"], [m["content"] for m in b["messages"]]) for b in self.server.bodies("/mem/personal")]

    def test_dedupe_and_session_switch(self):
        self.start()
        self.provider.on_memory_write("add", "user", "likes tea", {})
        self.provider.on_memory_write("replace", "user", "likes tea", {})
        self.fire_timers()
        self.assertEqual(self.facts_sent(), [("s1", ["likes tea"])])
        self.provider.on_memory_write("add", "user", "lives in Lyon", {})
        self.provider.on_session_switch("s2", parent_session_id="s1", reset=False)
        self.assertTrue(self.server.wait_for("/mem/personal", 2))
        self.fire_timers()  # the detached batch's timer was cancelled
        self.provider.on_memory_write("add", "user", "likes tea", {})
        self.fire_timers()
        self.assertEqual(self.facts_sent(), [("s1", ["likes tea"]), ("s1", ["lives in Lyon"]), ("s2", ["likes tea"])])
        body = self.server.bodies("/mem/personal")[0]
        self.assertEqual((body["flush"], body["messages"][0]["role"], body["messages"][0]["timestamp"]),
                         (True, "user", 1_700_000_000_000))

    def test_ignored_writes(self):
        self.start()
        for action, target, content in (("add", "memory", "x"), ("remove", "user", "x"), ("add", "user", ""),
                                        ("add", "user", None)):
            with self.subTest(action=action, target=target, content=content):
                self.provider.on_memory_write(action, target, content, {})
        self.fire_timers()
        self.assertEqual((self.timers.created, self.server.count("/mem/personal")), ([], 0))

    def test_hundred_facts_go_at_once(self):
        self.start()
        for i in range(100):
            self.provider.on_memory_write("add", "user", "fact %d" % i, {})
        self.assertEqual(self.timers.pending(), [])
        self.assertTrue(self.server.wait_for("/mem/personal", 1))
        self.settle()
        (conversation, facts), = self.facts_sent()
        self.assertEqual(facts, ["fact %d" % i for i in range(100)])

    def test_debounce_and_max_wait(self):
        self.start()
        # (seconds between facts, expected delay of the timer armed after each fact)
        cases = [
            ("quiet after the last", [0, 5, 5], [10, 10, 10]),
            ("bounded by the first", [0, 5, 5, 5, 5, 5, 5], [10, 10, 10, 10, 10, 5, 0]),
            ("late fact never waits negative", [0, 29, 3], [10, 1, 0]),
        ]
        for name, gaps, delays in cases:
            with self.subTest(name):
                created = len(self.timers.created)
                for i, gap in enumerate(gaps):
                    self.clock.advance(gap)
                    self.provider.on_memory_write("add", "user", "%s %d" % (name, i), {})
                armed = self.timers.created[created:]
                self.assertEqual([t.delay for t in armed], delays)
                self.assertEqual([t.cancelled for t in armed], [True] * (len(gaps) - 1) + [False])
                self.fire_timers()
                self.assertEqual(self.facts_sent()[-1][1], ["%s %d" % (name, i) for i in range(len(gaps))])

    def test_stale_timer_sends_nothing(self):
        self.start()
        self.provider.on_memory_write("add", "user", "one", {})
        stale = self.timers.pending()[0]
        self.provider.on_memory_write("add", "user", "two", {})
        stale.callback()  # fired just before it was cancelled
        self.settle()
        self.assertEqual(self.server.count("/mem/personal"), 0)
        self.fire_timers()
        self.assertEqual(self.facts_sent(), [("s1", ["one", "two"])])

    def test_dedupe_set_is_bounded(self):
        self.start()
        for i in range(256):
            self.provider.on_memory_write("add", "user", "f%d" % i, {})
        self.provider.on_memory_write("add", "user", "f0", {})  # still remembered
        self.provider.on_memory_write("add", "user", "f256", {})  # set full: cleared first
        self.provider.on_memory_write("add", "user", "f0", {})  # forgotten, so accepted again
        self.provider.on_memory_write("add", "user", "f256", {})
        self.fire_timers()
        batches = sorted(self.facts_sent(), key=lambda sent: len(sent[1]))
        self.assertEqual([len(facts) for _, facts in batches], [58, 100, 100])
        self.assertEqual(batches[0][1][-2:], ["f256", "f0"])

    def test_failed_flush_is_logged_and_dropped(self):
        self.start()
        self.server.reply("/mem/personal", failing(error="rejected " + TOKEN))
        for fact in ("a", "b", "c"):
            self.provider.on_memory_write("add", "user", fact, {})
        with self.assertLogs("nuvemo", level="WARNING") as logs:
            self.fire_timers()
        self.assertEqual(
            logs.output,
            ["WARNING:nuvemo:Nuvemo personal flush failed (3 facts dropped): rejected %s_REDACTED" % TOKEN[:8]],
        )
        self.fire_timers()
        self.assertEqual(self.server.count("/mem/personal"), 1)

    def test_shutdown_sends_pending_facts(self):
        self.start()
        self.provider.on_memory_write("add", "user", "last words", {})
        self.provider.shutdown()
        self.assertEqual(self.facts_sent(), [("s1", ["last words"])])


class ToolTest(ProviderTestCase):
    def test_schemas(self):
        search, context = self.provider.get_tool_schemas()
        self.assertEqual(search["name"], "mem_search")
        self.assertEqual(search["parameters"], {
            "type": "object",
            "properties": {
                "query": {"type": "string", "description": "A short focused query."},
                "topK": {"type": "integer", "description": "Max results (default 5, max 20)."},
            },
            "required": ["query"],
        })
        self.assertEqual(search["description"], (
            "Search the user's Nuvemo memory by meaning. Pass ONE short, focused query (<=1024 chars) — NOT a "
            "whole conversation. Returns relevant past facts and episodes. Recall is automatic each turn; call this "
            "only when you need to look something specific up."))
        self.assertEqual(context["name"], "mem_context")
        self.assertEqual(context["parameters"], {"type": "object", "properties": {}, "required": []})
        self.assertEqual(context["description"], (
            "Fetch the user's stored profile (preferences, traits, durable facts). No query needed — returns the "
            "full profile block. Use at the start of a task to ground yourself in who the user is."))

    def test_mem_search(self):
        self.start()
        self.server.reply("/mem/search", ok(SEARCH))
        for top_k, sent in ((None, 5), (0, 5), (3, 3), (50, 20), ("7", 7), ("abc", 5), (-3, 1)):
            with self.subTest(topK=top_k):
                args = {"query": "  kyoto  "} if top_k is None else {"query": "  kyoto  ", "topK": top_k}
                answer = json.loads(self.provider.handle_tool_call("mem_search", args))
                self.assertEqual(answer, {"result": "- Booked Kyoto flights\n  - May 3rd"})
                self.assertEqual(self.server.bodies("/mem/search")[-1], {"query": "kyoto", "topK": sent})
        self.server.reply("/mem/search", ok({"items": []}))
        self.assertEqual(json.loads(self.provider.handle_tool_call("mem_search", {"query": "q" * 3000})),
                         {"result": "No relevant memories found."})
        self.assertEqual(len(self.server.bodies("/mem/search")[-1]["query"]), 1024)
        before = self.server.count()
        for args in ({}, {"query": "   "}, None):
            self.assertEqual(json.loads(self.provider.handle_tool_call("mem_search", args)),
                             {"error": "Missing required parameter: query"})
        self.assertEqual(self.server.count(), before)

    def test_mem_context_unknown_and_failures(self):
        self.start()
        self.assertEqual(json.loads(self.provider.handle_tool_call("mem_context", {})), {"result": "- [pref] likes tea"})
        self.server.reply("/mem/context", ok({}))
        self.assertEqual(json.loads(self.provider.handle_tool_call("mem_context", {})),
                         {"result": "No profile stored yet."})
        self.assertEqual(json.loads(self.provider.handle_tool_call("nope", {})), {"error": "Unknown tool: nope"})
        self.server.reply("/mem/context", Reply("<html>401</html>", http_status=401), Reply(envelope(
            None, 30001, "token %s expired" % TOKEN)))
        self.assertEqual(json.loads(self.provider.handle_tool_call("mem_context", {})),
                         {"error": "HTTP 401 — <html>401</html>"})
        answer = self.provider.handle_tool_call("mem_context", {})
        self.assertNotIn(TOKEN, answer)
        self.assertEqual(json.loads(answer), {"error": "token %s_REDACTED expired" % TOKEN[:8]})


class ThreadTest(ProviderTestCase):
    def test_waits_are_bounded(self):
        self.start()
        self.server.reply("/mem/agent-memory", Reply(envelope({}), delay=1.5))
        with mock.patch.object(nuvemo, "_SYNC_JOIN_TIMEOUT", 0.1), mock.patch.object(nuvemo, "_PREFETCH_JOIN_TIMEOUT", 0.1):
            started = time.monotonic()
            self.provider.sync_turn("one", "")
            self.provider.sync_turn("two", "")  # waits for the first write only briefly
            self.server.reply("/mem/search", Reply(envelope(SEARCH), delay=1.5))
            self.provider.queue_prefetch("slow")
            self.assertEqual(self.provider.prefetch("slow"), "")
            self.provider.shutdown()
            self.assertLess(time.monotonic() - started, 1.3)
        self.assertTrue(self.server.wait_for("/mem/agent-memory", 2))
        self.assertTrue(self.provider._sync_thread.daemon)
        self.assertEqual(self.provider._sync_thread.name, "nuvemo-sync")
        self.assertEqual(self.provider._prefetch_thread.name, "nuvemo-prefetch")

    def test_unreachable_backend_never_raises(self):
        base = closed_port_base()
        (self.home / "nuvemo.env").write_text("NUVEMO_API_BASE=%s\nNUVEMO_AGENT_TOKEN=%s\n" % (base, TOKEN))
        with self.assertLogs("nuvemo", level="DEBUG") as logs:
            self.start()
            self.provider.sync_turn("hi", "there")
            self.provider.queue_prefetch("q")
            self.assertEqual(self.provider.prefetch("q"), "")
            answer = json.loads(self.provider.handle_tool_call("mem_context", {}))
            self.settle()
        self.assertTrue(answer["error"].startswith("transport error: "))
        self.assertTrue(any("Nuvemo sync failed: transport error: " in line for line in logs.output))
        self.assertNotIn(TOKEN, "\n".join(logs.output))


if __name__ == "__main__":
    unittest.main()
