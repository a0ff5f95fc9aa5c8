"""Small HTTP client for the Nuvemo API (standard library only).

The Hermes provider and the Tansy backend each ship a copy of this module;
apart from the product word below the two copies are the same file.
"""

import http.client
import json
import re
import time
import urllib.error
import urllib.parse
import urllib.request

_USER_AGENT_PRODUCT = "@PLUGIN_PRODUCT@"

TIMEOUT_S = 30.0
RETRY_SLEEP_S = 0.15

_TOKEN_RE = re.compile(r"(?:nvt|nvk)_[A-Za-z0-9]{32,}")
_SIGNED_URL_RE = re.compile(
    r"(X-Amz-Signature|X-Amz-Security-Token|X-Amz-Credential)=[^&\"\s]+", re.IGNORECASE
)
_LOOPBACK_HOSTS = ("127.0.0.1", "localhost", "::1")
_RETRYABLE_METHODS = ("GET", "HEAD")
_HEADER_UNSAFE_RE = re.compile(r"[\x00-\x1f\x7f]")


def redact_error(value):
    """Text of an error or value with agent tokens, API keys and signed-URL parts masked."""
    if isinstance(value, BaseException):
        message = getattr(value, "message", None)
        text = message if isinstance(message, str) else str(value)
    elif isinstance(value, str):
        text = value
    else:
        text = str(value)
    text = _TOKEN_RE.sub(lambda m: m.group(0)[:8] + "_REDACTED", text)
    return _SIGNED_URL_RE.sub(lambda m: m.group(1) + "=[REDACTED]", text)


class NuvemoError(Exception):
    """A failed backend call; the message is redacted on construction."""

    def __init__(self, message, status=0, code=0, request_id="", error_type="upstream"):
        self.message = redact_error(message)
        self.http_status = status
        self.code = code
        self.request_id = request_id
        self.type = error_type
        super().__init__(self.message)


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    # A redirect would carry the bearer token to another origin (or downgrade it to http).
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


def _default_opener():
    director = urllib.request.build_opener(_NoRedirect())

    def open_request(request, timeout):
        return director.open(request, timeout=timeout)

    return open_request


def _origin_is_safe(url):
    try:
        parts = urllib.parse.urlsplit(url)
        host = parts.hostname or ""
    except ValueError:
        return False
    scheme = parts.scheme.lower()
    if not host:
        return False
    return scheme == "https" or (scheme == "http" and host in _LOOPBACK_HOSTS)


def _is_zero(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and value == 0


def _as_int(value):
    try:
        return int(value)
    except (TypeError, ValueError, OverflowError):
        return 0


def _error_text(value):
    if isinstance(value, str):
        return value
    if isinstance(value, dict) and isinstance(value.get("message"), str):
        return value["message"]
    if value:
        return json.dumps(value, ensure_ascii=False, default=str)
    return ""


def _parse_response(http_status, raw):
    text = raw.decode("utf-8", errors="replace")
    if not text.strip():
        data = {}
    else:
        try:
            data = json.loads(text)
        except (ValueError, RecursionError):
            error_type = "auth" if http_status in (401, 403) else "upstream"
            raise NuvemoError(
                "HTTP %d — %s" % (http_status, text[:200]), status=http_status, error_type=error_type
            ) from None
    if isinstance(data, dict) and _is_zero(data.get("status")):
        return data.get("result")
    envelope = data if isinstance(data, dict) else {}
    code = _as_int(envelope.get("status"))
    message = _error_text(envelope.get("error")) or "HTTP %d" % http_status
    request_id = envelope.get("requestId")
    error_type = "auth" if 30000 <= code < 30300 and code != 30104 else "upstream"
    raise NuvemoError(
        message,
        status=http_status,
        code=code,
        request_id=request_id if isinstance(request_id, str) else "",
        error_type=error_type,
    )


class NuvemoClient:
    """Calls the Nuvemo API with the per-agent token and returns the envelope's result."""

    def __init__(self, cfg, opener=None, version="0.1.0"):
        cfg = cfg or {}
        self.api_base = str(cfg.get("api_base") or "")
        self.agent_token = str(cfg.get("agent_token") or "")
        self.agent_id = str(cfg.get("agent_id") or "")
        self.version = version
        self._open = opener or _default_opener()
        self.user_agent = "%s/%s (agentId=%s)" % (
            _USER_AGENT_PRODUCT,
            _HEADER_UNSAFE_RE.sub("", str(version)),
            _HEADER_UNSAFE_RE.sub("", self.agent_id),
        )

    def request(self, method, path, body=None, *, timeout=TIMEOUT_S, query=None):
        method = str(method).upper()
        url = self.api_base + path
        if query:
            pairs = []
            for key, value in query.items():
                if value is None or value == "" or (isinstance(value, (list, tuple)) and not value):
                    continue
                pairs.append((key, value))
            if pairs:
                url += "?" + urllib.parse.urlencode(pairs, doseq=True)
        if not _origin_is_safe(url):
            # The token is a bearer secret: only https, or plain http to this machine.
            raise NuvemoError("refusing to send the agent token to a non-https API base")
        if _HEADER_UNSAFE_RE.search(self.agent_token):
            raise NuvemoError("agent token contains control characters", error_type="auth")
        data = None if body is None else json.dumps(body, ensure_ascii=False).encode("utf-8")
        headers = {
            "Content-Type": "application/json",
            "Accept": "application/json",
            "Authorization": "Bearer " + self.agent_token,
            "User-Agent": self.user_agent,
        }
        attempts = 2 if method in _RETRYABLE_METHODS else 1
        for attempt in range(attempts):
            request = urllib.request.Request(url, data=data, headers=headers, method=method)
            try:
                http_status, raw = self._send(request, timeout)
            except Exception as exc:  # transport failure: nothing was parsed
                if attempt + 1 < attempts:
                    time.sleep(RETRY_SLEEP_S)
                    continue
                raise NuvemoError("transport error: %s" % (exc,)) from None
            return _parse_response(http_status, raw)
        raise NuvemoError("transport error: no attempt made")

    def _send(self, request, timeout):
        try:
            response = self._open(request, timeout)
        except urllib.error.HTTPError as err:
            try:
                raw = err.read() or b""
            except (OSError, http.client.HTTPException):
                raw = b""
            finally:
                err.close()
            return err.code, raw
        try:
            raw = response.read() or b""
            status = getattr(response, "status", None)
            if status is None:
                status = response.getcode()
        finally:
            close = getattr(response, "close", None)
            if close is not None:
                close()
        return int(status or 0), raw
