"""Nuvemo memory backend for Tansy.

Recall comes from Nuvemo semantic search (with the user's profile first on the
user track); each turn's messages are stored into agent memory. Every failure
is logged and swallowed so that the host's turn pipeline never aborts.
"""

import asyncio
import json
import logging
import math
import time
from collections.abc import Mapping

from tansy.memory_engine import Memory

from .client import NuvemoClient, redact_error
from .config import resolve_config

try:
    from . import __version__ as _PACKAGE_VERSION
except ImportError:
    _PACKAGE_VERSION = "0.0.0"
if not isinstance(_PACKAGE_VERSION, str) or not _PACKAGE_VERSION:
    _PACKAGE_VERSION = "0.0.0"

_QUERY_MAX_CHARS = 1024
_QUERY_MIN_CHARS = 3
_MAX_CONTENT_CHARS = 8000

_DEFAULT_TOP_K = 5
_LOGGER_NAME = "tansy.plugin.nuvemo"
_MISSING_TOKEN = (
    "nuvemo-memory: agent_token missing in plugins.config"
    '["nuvemo-memory"]'
    " (and NUVEMO_AGENT_TOKEN unset); run `nuvcli plugin install tansy`"
)


# @include shared/message_helpers.py


def _score(value):
    if isinstance(value, bool):
        return 0.0
    try:
        score = float(value)
    except (TypeError, ValueError, OverflowError):
        return 0.0
    if not math.isfinite(score):
        return 0.0
    return min(1.0, max(0.0, score))


def _search_to_memories(result, track):
    memories = []
    for kind, lines, score, hit_id in _search_hits(result):
        metadata = {"type": kind, "owner_type": track}
        if hit_id:
            metadata["id"] = hit_id
        memories.append(Memory(text="\n".join(lines), score=_score(score), metadata=metadata))
    return memories


def _context_value(ctx, name):
    if isinstance(ctx, Mapping):
        return ctx.get(name)
    return getattr(ctx, name, None)


class NuvemoBackend:
    """Tansy MemoryBackend that recalls from and stores into Nuvemo."""

    def __init__(self, ctx):
        raw = _context_value(ctx, "config")
        self._cfg = resolve_config(dict(raw) if isinstance(raw, Mapping) else {})
        self._log = _context_value(ctx, "logger") or logging.getLogger(_LOGGER_NAME)
        if not self._cfg["agent_token"]:
            raise ValueError(_MISSING_TOKEN)
        self._timeout = self._cfg["timeout_s"] or 30.0
        self._flush_every = self._cfg["flush_every_turns"] or 1
        self._client = NuvemoClient(self._cfg, version=_PACKAGE_VERSION)
        self._turns = {}
        self._profile = ""
        self._feedback_logged = False

    async def _call(self, path, body):
        return await asyncio.to_thread(self._client.request, "POST", path, body, timeout=self._timeout)

    async def start(self):
        self._log.info(
            "NuvemoBackend.start (api_base=%s, agent_id=%s)",
            self._cfg["api_base"],
            self._cfg["agent_id"] or "<unset>",
        )
        try:
            self._profile = _render_profile(await self._call("/mem/context", {}))
        except Exception as exc:
            self._log.warning("NuvemoBackend.start: profile warm-up failed: %s", redact_error(exc))

    async def stop(self):
        self._log.info("NuvemoBackend.stop")

    async def recall(self, query, *, user_id=None, agent_id=None, top_k=_DEFAULT_TOP_K):
        if (user_id is None) == (agent_id is None):
            self._log.warning(
                "NuvemoBackend.recall: expected exactly one of user_id / agent_id "
                "(got user_id=%r, agent_id=%r); returning empty",
                user_id,
                agent_id,
            )
            return []
        # The token already scopes the search; the track only labels the results.
        track = "user" if user_id is not None else "agent"
        memories = []
        text = _plain(query)[:_QUERY_MAX_CHARS]
        if len(text) >= _QUERY_MIN_CHARS:
            try:
                top = int(top_k)
            except (TypeError, ValueError, OverflowError):
                top = _DEFAULT_TOP_K
            try:
                result = await self._call("/mem/search", {"query": text, "topK": max(1, top)})
                memories = _search_to_memories(result, track)
            except Exception as exc:
                self._log.warning("NuvemoBackend.recall failed (%s); returning empty", redact_error(exc))
        if track == "user" and self._profile:
            profile = Memory(text=self._profile, score=1.0, metadata={"type": "profile", "owner_type": "user"})
            memories.insert(0, profile)
        return memories

    async def store(self, session_id, messages):
        if not messages:
            return
        payload = _convert_messages(messages)
        if not payload:
            return
        turn = self._turns.get(session_id, 0) + 1
        self._turns[session_id] = turn
        flush = self._flush_every > 0 and turn % self._flush_every == 0
        body = {"conversationId": str(session_id), "messages": payload, "flush": flush}
        try:
            await self._call("/mem/agent-memory", body)
        except Exception as exc:
            self._log.warning("NuvemoBackend.store failed (%s); turn not indexed", redact_error(exc))

    async def feedback(self, signals):
        keys = sorted(str(key) for key in signals) if isinstance(signals, Mapping) else []
        if not self._feedback_logged:
            self._feedback_logged = True
            self._log.info(
                "NuvemoBackend.feedback: no Nuvemo sink yet; signals dropped (keys=%s). "
                "Logged once per backend.",
                keys,
            )
        else:
            self._log.debug("NuvemoBackend.feedback no-op (keys=%s)", keys)


def make_backend(ctx):
    return NuvemoBackend(ctx)
