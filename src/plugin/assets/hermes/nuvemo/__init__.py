"""Nuvemo memory provider for Hermes.

Captures every turn into Nuvemo agent memory and recalls relevant memories
before each model call, without the model having to call a tool. Failures
never reach the host's turn: they are logged (redacted) and dropped.
"""

import json
import logging
import math
import threading
import time
from collections.abc import Mapping

from agent.memory_provider import MemoryProvider
from tools.registry import tool_error

from .client import NuvemoClient, redact_error
from .config import DEFAULT_API_BASE, resolve_config

logger = logging.getLogger(__name__)

_BREAKER_THRESHOLD = 5
_BREAKER_COOLDOWN_SECS = 120
_NO_WRITE_CONTEXTS = ("cron", "flush", "subagent")
_QUERY_MAX_CHARS = 1024
_MAX_CONTENT_CHARS = 8000
_PREFETCH_JOIN_TIMEOUT = 3.0
_SYNC_JOIN_TIMEOUT = 5.0
_FACT_DEBOUNCE_SECS = 10.0
_FACT_MAX_WAIT_SECS = 30.0
_FACT_BATCH_MAX = 100
_MAX_SEEN_FACTS = 256

_PREFETCH_TOP_K = 5
_TOOL_TOP_K_MAX = 20
_BREAKER_MESSAGE = "Nuvemo temporarily unavailable (consecutive failures); will retry automatically."

MEM_SEARCH_SCHEMA = {
    "name": "mem_search",
    "description": (
        "Search the user's Nuvemo memory by meaning. Pass ONE short, focused query "
        "(<=1024 chars) — NOT a whole conversation. Returns relevant past facts and episodes. "
        "Recall is automatic each turn; call this only when you need to look something specific up."
    ),
    "parameters": {
        "type": "object",
        "properties": {
            "query": {"type": "string", "description": "A short focused query."},
            "topK": {"type": "integer", "description": "Max results (default 5, max 20)."},
        },
        "required": ["query"],
    },
}

MEM_CONTEXT_SCHEMA = {
    "name": "mem_context",
    "description": (
        "Fetch the user's stored profile (preferences, traits, durable facts). No query needed — "
        "returns the full profile block. Use at the start of a task to ground yourself in who the user is."
    ),
    "parameters": {"type": "object", "properties": {}, "required": []},
}


# @include shared/message_helpers.py


def _convert_agent_messages(messages):
    return _convert_messages(messages)


def _last_turn(messages):
    """The messages from the last user message to the end; the whole history without one."""
    if not messages:
        return []
    history = list(messages)
    for index in range(len(history) - 1, -1, -1):
        msg = history[index]
        if isinstance(msg, Mapping) and msg.get("role") == "user":
            return history[index:]
    return history


def _render_search(result):
    return "\n".join(line for _, lines, _, _ in _search_hits(result) for line in lines)


def _tool_top_k(value):
    try:
        top_k = int(value or 0)
    except (TypeError, ValueError, OverflowError):
        top_k = 0
    if top_k == 0:
        top_k = _PREFETCH_TOP_K
    return max(1, min(top_k, _TOOL_TOP_K_MAX))


def _default_timer(delay, callback):
    timer = threading.Timer(delay, callback)
    timer.daemon = True
    return timer


class NuvemoMemoryProvider(MemoryProvider):
    """Hermes memory provider backed by the Nuvemo API.

    ``monotonic``, ``wall_clock`` and ``timer_factory`` default to the real
    clocks and ``threading.Timer``; tests pass their own to drive time.
    """

    def __init__(self, *, monotonic=None, wall_clock=None, timer_factory=None, opener=None):
        super().__init__()
        self._monotonic = monotonic or time.monotonic
        self._wall_clock = wall_clock or time.time
        self._timer_factory = timer_factory or _default_timer
        self._opener = opener
        self._hermes_home = ""
        self._cfg = None
        self._client = None
        self._client_lock = threading.Lock()
        self._session_id = ""
        self._write_enabled = True
        self._profile_block = ""
        self._prefetch_lock = threading.Lock()
        self._prefetch_result = ""
        self._prefetch_thread = None
        self._sync_thread = None
        self._breaker_lock = threading.Lock()
        self._failures = 0
        self._reopen_at = 0.0
        self._fact_lock = threading.Lock()
        self._fact_buffer = []
        self._fact_conversation_id = ""
        self._fact_first_at = None
        self._fact_timer = None
        self._fact_timer_generation = 0
        self._fact_threads = []
        self._seen_facts = set()

    # --- host contract ---

    @property
    def name(self):
        return "nuvemo"

    def is_available(self):
        if self._cfg is not None:
            return bool(self._cfg.get("agent_token"))
        home = self._hermes_home
        if not home:
            try:
                from hermes_constants import get_hermes_home

                home = str(get_hermes_home() or "")
            except Exception:
                home = ""
        return bool(resolve_config(home).get("agent_token"))

    def initialize(self, session_id, **kwargs):
        home = kwargs.get("hermes_home")
        if home:
            self._hermes_home = str(home)
        if self._cfg is None:
            self._cfg = resolve_config(self._hermes_home)
        with self._fact_lock:
            self._session_id = "" if session_id is None else str(session_id)
        context = kwargs.get("agent_context") or "primary"
        self._write_enabled = context not in _NO_WRITE_CONTEXTS
        if not self._cfg.get("agent_token"):
            return
        try:
            self._profile_block = _render_profile(self._post("/mem/context", {}))
        except Exception as exc:
            logger.debug("Nuvemo initialize context fetch failed: %s", redact_error(exc))

    def system_prompt_block(self):
        if not self._profile_block:
            return ""
        return "# Nuvemo Memory\n" + self._profile_block

    def queue_prefetch(self, query, **kwargs):
        if self._breaker_open():
            return
        text = _plain(query)[:_QUERY_MAX_CHARS]
        if not text:
            return
        self._join(self._prefetch_thread, _PREFETCH_JOIN_TIMEOUT)
        thread = threading.Thread(
            target=self._run_prefetch, args=(text,), name="nuvemo-prefetch", daemon=True
        )
        self._prefetch_thread = thread
        thread.start()

    def prefetch(self, query, **kwargs):
        if self._breaker_open():
            return ""
        self._join(self._prefetch_thread, _PREFETCH_JOIN_TIMEOUT)
        with self._prefetch_lock:
            result, self._prefetch_result = self._prefetch_result, ""
        return "## Nuvemo Memory\n" + result if result else ""

    def sync_turn(self, user_content, assistant_content, **kwargs):
        if not self._write_enabled:
            return
        conversation_id = kwargs.get("session_id") or self._session_id
        messages = kwargs.get("messages")
        if messages:
            payload = _convert_agent_messages(_last_turn(messages))
        else:
            now = int(self._wall_clock() * 1000)
            payload = []
            for role, text in (("user", user_content), ("assistant", assistant_content)):
                text = _cap(text)
                if text:
                    payload.append({"role": role, "timestamp": now, "content": text})
        if not payload or self._breaker_open():
            return
        self._join(self._sync_thread, _SYNC_JOIN_TIMEOUT)
        body = {"conversationId": str(conversation_id), "messages": payload, "flush": True}
        thread = threading.Thread(target=self._run_sync, args=(body,), name="nuvemo-sync", daemon=True)
        self._sync_thread = thread
        thread.start()

    def on_session_end(self, messages, **kwargs):
        # Every turn was already flushed by sync_turn.
        return None

    def on_pre_compress(self, messages, **kwargs):
        return ""

    def on_session_switch(self, new_session_id, **kwargs):
        with self._fact_lock:
            batch = self._detach_facts_locked()
            self._seen_facts.clear()
            if new_session_id:
                self._session_id = str(new_session_id)
        if batch:
            self._start_fact_send(batch)

    def on_memory_write(self, action, target, content, metadata=None, **kwargs):
        if not self._write_enabled or target != "user" or action == "remove" or not content:
            return
        if self._breaker_open():
            return
        fact = _cap(content)
        batch = None
        with self._fact_lock:
            if fact in self._seen_facts:
                return
            if len(self._seen_facts) >= _MAX_SEEN_FACTS:
                self._seen_facts.clear()
            self._seen_facts.add(fact)
            now = self._monotonic()
            if not self._fact_buffer:
                self._fact_conversation_id = self._session_id
                self._fact_first_at = now
            self._fact_buffer.append(
                {"role": "user", "timestamp": int(self._wall_clock() * 1000), "content": fact}
            )
            if len(self._fact_buffer) >= _FACT_BATCH_MAX:
                batch = self._detach_facts_locked()
            else:
                self._cancel_fact_timer_locked()
                delay = min(_FACT_DEBOUNCE_SECS, self._fact_first_at + _FACT_MAX_WAIT_SECS - now)
                generation = self._fact_timer_generation
                timer = self._timer_factory(max(0.0, delay), lambda: self._on_fact_timer(generation))
                self._fact_timer = timer
                timer.start()
        if batch:
            self._start_fact_send(batch)

    def get_tool_schemas(self):
        return [MEM_SEARCH_SCHEMA, MEM_CONTEXT_SCHEMA]

    def handle_tool_call(self, tool_name, args, **kwargs):
        if self._breaker_open():
            return tool_error(_BREAKER_MESSAGE)
        args = args if isinstance(args, Mapping) else {}
        try:
            if tool_name == "mem_search":
                query = _plain(args.get("query"))
                if not query:
                    return tool_error("Missing required parameter: query")
                body = {"query": query[:_QUERY_MAX_CHARS], "topK": _tool_top_k(args.get("topK"))}
                rendered = _render_search(self._post("/mem/search", body))
                return json.dumps({"result": rendered or "No relevant memories found."}, ensure_ascii=False)
            if tool_name == "mem_context":
                rendered = _render_profile(self._post("/mem/context", {}))
                return json.dumps({"result": rendered or "No profile stored yet."}, ensure_ascii=False)
        except Exception as exc:
            return tool_error(redact_error(exc))
        return tool_error("Unknown tool: %s" % (tool_name,))

    def get_config_schema(self):
        return [
            {
                "key": "agent_token",
                "description": "Nuvemo agent token (nvt_...)",
                "secret": True,
                "required": True,
                "env_var": "NUVEMO_AGENT_TOKEN",
                "url": "https://nuvemo.com",
            },
            {"key": "agent_id", "description": "Nuvemo agent id (agt_...)", "env_var": "NUVEMO_AGENT_ID"},
            {
                "key": "api_base",
                "description": "Nuvemo API base URL",
                "default": DEFAULT_API_BASE,
                "env_var": "NUVEMO_API_BASE",
            },
        ]

    def shutdown(self):
        with self._fact_lock:
            batch = self._detach_facts_locked()
        if batch:
            self._start_fact_send(batch)
        with self._fact_lock:
            fact_threads = list(self._fact_threads)
        for thread in [self._prefetch_thread, self._sync_thread] + fact_threads:
            self._join(thread, _SYNC_JOIN_TIMEOUT)
        with self._client_lock:
            self._client = None

    # --- backend calls and the breaker ---

    def _get_client(self):
        with self._client_lock:
            if self._client is None:
                cfg = self._cfg if self._cfg is not None else resolve_config(self._hermes_home)
                self._client = NuvemoClient(cfg, opener=self._opener)
            return self._client

    def _post(self, path, body):
        try:
            result = self._get_client().request("POST", path, body)
        except Exception:
            self._record_failure()
            raise
        self._record_success()
        return result

    def _breaker_open(self):
        with self._breaker_lock:
            if self._failures < _BREAKER_THRESHOLD:
                return False
            if self._monotonic() < self._reopen_at:
                return True
            self._failures = 0
            return False

    def _record_success(self):
        with self._breaker_lock:
            self._failures = 0

    def _record_failure(self):
        with self._breaker_lock:
            self._failures += 1
            tripped = self._failures == _BREAKER_THRESHOLD
            if tripped:
                self._reopen_at = self._monotonic() + _BREAKER_COOLDOWN_SECS
        if tripped:
            logger.warning("Nuvemo circuit breaker tripped; pausing %ds", _BREAKER_COOLDOWN_SECS)

    # --- background work ---

    @staticmethod
    def _join(thread, timeout):
        if thread is not None and thread.is_alive() and thread is not threading.current_thread():
            thread.join(timeout)

    def _run_prefetch(self, query):
        try:
            rendered = _render_search(self._post("/mem/search", {"query": query, "topK": _PREFETCH_TOP_K}))
        except Exception as exc:
            logger.debug("Nuvemo prefetch failed: %s", redact_error(exc))
            return
        if rendered:
            with self._prefetch_lock:
                self._prefetch_result = rendered

    def _run_sync(self, body):
        try:
            self._post("/mem/agent-memory", body)
        except Exception as exc:
            logger.warning("Nuvemo sync failed: %s", redact_error(exc))

    def _cancel_fact_timer_locked(self):
        # The generation makes a timer that already fired but waits for the lock a no-op.
        self._fact_timer_generation += 1
        if self._fact_timer is not None:
            self._fact_timer.cancel()
            self._fact_timer = None

    def _detach_facts_locked(self):
        self._cancel_fact_timer_locked()
        if not self._fact_buffer:
            return None
        batch = (self._fact_conversation_id or self._session_id, self._fact_buffer)
        self._fact_buffer = []
        self._fact_conversation_id = ""
        self._fact_first_at = None
        return batch

    def _on_fact_timer(self, generation):
        with self._fact_lock:
            if generation != self._fact_timer_generation:
                return
            self._fact_timer = None
            batch = self._detach_facts_locked()
        if batch:
            self._start_fact_send(batch)

    def _start_fact_send(self, batch):
        thread = threading.Thread(
            target=self._send_facts, args=(batch,), name="nuvemo-factflush", daemon=True
        )
        with self._fact_lock:
            self._fact_threads = [t for t in self._fact_threads if t.is_alive()]
            self._fact_threads.append(thread)
        thread.start()

    def _send_facts(self, batch):
        conversation_id, facts = batch
        for start in range(0, len(facts), _FACT_BATCH_MAX):
            chunk = facts[start:start + _FACT_BATCH_MAX]
            body = {"conversationId": conversation_id, "messages": chunk, "flush": True}
            try:
                self._post("/mem/personal", body)
            except Exception as exc:
                logger.warning(
                    "Nuvemo personal flush failed (%d facts dropped): %s",
                    len(facts) - start,
                    redact_error(exc),
                )
                return


def register(ctx):
    ctx.register_memory_provider(NuvemoMemoryProvider())
