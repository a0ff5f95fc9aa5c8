"""Credentials for the Nuvemo provider: keyword arguments, then the environment,
then ``<hermes_home>/nuvemo.env``. No network calls."""

import os

DEFAULT_API_BASE = "https://api.nuvemo.com"
API_PATH_PREFIX = "/api/v1"
ENV_FILE_NAME = "nuvemo.env"

_ENV_KEYS = ("NUVEMO_API_BASE", "NUVEMO_AGENT_ID", "NUVEMO_AGENT_TOKEN")


# @include shared/api_base.py


def _read_env_file(hermes_home):
    values = {}
    if not hermes_home:
        return values
    path = os.path.join(str(hermes_home), ENV_FILE_NAME)
    try:
        if not os.path.isfile(path):
            return values
        with open(path, "r", encoding="utf-8") as handle:
            text = handle.read()
    except (OSError, ValueError):
        return {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#") or "=" not in line:
            continue
        key, value = line.split("=", 1)
        values[key.strip()] = value.strip()
    return values


def resolve_config(hermes_home, **kwargs):
    """Return {api_base, agent_id, agent_token}, each from its first non-empty source."""
    file_values = None
    resolved = {}
    for env_key in _ENV_KEYS:
        short = env_key.lower()[len("nuvemo_"):]
        value = str(kwargs.get(short) or "").strip()
        if not value:
            value = os.environ.get(env_key, "").strip()
        if not value:
            if file_values is None:
                file_values = _read_env_file(hermes_home)
            value = file_values.get(env_key, "")
        resolved[short] = value
    resolved["api_base"] = normalize_api_base(resolved["api_base"])
    return resolved
