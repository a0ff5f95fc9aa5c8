"""Settings for the Nuvemo memory backend: the plugin's config mapping from
Tansy's config.json, then the environment. No network calls."""

import math
import os

DEFAULT_API_BASE = "https://api.nuvemo.com"
API_PATH_PREFIX = "/api/v1"
DEFAULT_FLUSH_EVERY_TURNS = 1
DEFAULT_TIMEOUT_S = 30.0

ENV_KEYS = {
    "api_base": "NUVEMO_API_BASE",
    "agent_id": "NUVEMO_AGENT_ID",
    "agent_token": "NUVEMO_AGENT_TOKEN",
}


# @include shared/api_base.py


def _int_or(value, default):
    try:
        return int(value)
    except (TypeError, ValueError, OverflowError):
        return default


def _timeout_or_default(value):
    try:
        timeout = float(value)
    except (TypeError, ValueError, OverflowError):
        return DEFAULT_TIMEOUT_S
    # A negative or infinite timeout would make every request fail inside the socket layer.
    if not math.isfinite(timeout) or timeout < 0:
        return DEFAULT_TIMEOUT_S
    return timeout


def resolve_config(cfg):
    """Return {api_base, agent_id, agent_token, flush_every_turns, timeout_s}."""
    cfg = cfg if isinstance(cfg, dict) else {}
    resolved = {}
    for key, env_key in ENV_KEYS.items():
        value = cfg.get(key)
        text = str(value).strip() if value else ""
        resolved[key] = text or os.environ.get(env_key, "").strip()
    resolved["api_base"] = normalize_api_base(resolved["api_base"])
    resolved["flush_every_turns"] = _int_or(cfg.get("flush_every_turns"), DEFAULT_FLUSH_EVERY_TURNS)
    resolved["timeout_s"] = _timeout_or_default(cfg.get("timeout_s", DEFAULT_TIMEOUT_S))
    return resolved
