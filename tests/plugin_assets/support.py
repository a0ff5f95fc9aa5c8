"""Shared test support: import paths, a loopback Nuvemo backend, fake clocks and timers."""

import json
import os
import socket
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from unittest import mock

sys.dont_write_bytecode = True  # never leave __pycache__ inside the embedded asset tree

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
# The plugin folders as the build installs them (shared modules filled in), not their sources.
ASSETS = Path(os.environ.get("NUVEMO_PLUGIN_ASSETS") or REPO / "build" / "generated" / "plugin_assets")
if not (ASSETS / "hermes" / "nuvemo" / "client.py").is_file():
    raise SystemExit("no built plugin folders in %s: build first, or set NUVEMO_PLUGIN_ASSETS" % ASSETS)
HERMES_DIR = ASSETS / "hermes" / "nuvemo"
TANSY_DIR = ASSETS / "tansy" / "nuvemo-memory"
TANSY_PKG = TANSY_DIR / "nuvemo_tansy"

for path in (HERE / "hoststubs", ASSETS / "hermes", TANSY_DIR):
    if str(path) not in sys.path:
        sys.path.insert(0, str(path))

import nuvemo  # noqa: E402  (the Hermes provider package)
import nuvemo.client as hermes_client  # noqa: E402
import nuvemo.config as hermes_config  # noqa: E402
import nuvemo_tansy  # noqa: E402
import nuvemo_tansy.backend as tansy_backend  # noqa: E402
import nuvemo_tansy.client as tansy_client  # noqa: E402
import nuvemo_tansy.config as tansy_config  # noqa: E402

TOKEN = "nvt_" + "A1b2C3d4E5" * 4
API_KEY = "nvk_" + "Z9y8X7w6V5" * 4
AGENT_ID = "agt_test1"


def envelope(result=None, status=0, error=None, request_id="req-1"):
    body = {"status": status, "result": result, "requestId": request_id}
    if error is not None:
        body["error"] = error
    return body


class Reply:
    """One canned answer: an HTTP status and a body (JSON-encoded unless bytes or str)."""

    def __init__(self, body=None, http_status=200, delay=0.0, drop=False, headers=None):
        self.body = envelope({}) if body is None else body
        self.http_status = http_status
        self.delay = delay
        self.drop = drop
        self.headers = headers or {}

    def encoded(self):
        if isinstance(self.body, bytes):
            return self.body
        if isinstance(self.body, str):
            return self.body.encode("utf-8")
        return json.dumps(self.body).encode("utf-8")


def ok(result=None):
    return Reply(envelope(result if result is not None else {}))


def failing(status=30500, error="backend unavailable", http_status=500):
    return Reply(envelope(None, status=status, error=error), http_status=http_status)


class Recorded:
    def __init__(self, method, path, headers, raw):
        self.method = method
        self.path = path
        self.headers = headers
        self.raw = raw
        try:
            self.body = json.loads(raw.decode("utf-8")) if raw else None
        except ValueError:
            self.body = None


class _QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that time out on purpose leave broken pipes behind


class BackendServer:
    """A real HTTP server on 127.0.0.1 that speaks the backend envelope and records requests."""

    def __init__(self):
        self.requests = []
        self._replies = {}
        self._lock = threading.Lock()
        self.default = ok({})
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                with server._lock:
                    server.requests.append(Recorded(self.command, self.path, dict(self.headers), raw))
                    route = self.path.split("?", 1)[0]
                    queue = server._replies.get(route)
                    reply = queue.pop(0) if queue and len(queue) > 1 else (queue[0] if queue else server.default)
                if reply.delay:
                    time.sleep(reply.delay)
                if reply.drop:
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                data = reply.encoded()
                self.send_response(reply.http_status)
                self.send_header("Content-Type", "application/json")
                for key, value in reply.headers.items():
                    self.send_header(key, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_POST = _handle
            do_GET = _handle
            do_HEAD = _handle

            def log_message(self, *args):
                pass

        self._server = _QuietServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self._server.server_address[1]
        self.api_base = self.origin + "/api/v1"
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()

    def reply(self, route, *replies):
        """Answer `route` with the given replies in order; the last one repeats."""
        with self._lock:
            self._replies["/api/v1" + route] = list(replies)

    def bodies(self, route):
        with self._lock:
            return [r.body for r in self.requests if r.path.split("?", 1)[0] == "/api/v1" + route]

    def count(self, route=None):
        with self._lock:
            if route is None:
                return len(self.requests)
            return sum(1 for r in self.requests if r.path.split("?", 1)[0] == "/api/v1" + route)

    def wait_for(self, route, count, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.count(route) >= count:
                return True
            time.sleep(0.01)
        return False

    def close(self):
        self._server.shutdown()
        self._server.server_close()


def closed_port_base():
    """An API base on a loopback port nobody listens on."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    return "http://127.0.0.1:%d/api/v1" % port


class FakeClock:
    def __init__(self, start=1000.0):
        self.now = start

    def __call__(self):
        return self.now

    def advance(self, seconds):
        self.now += seconds


class FakeTimer:
    def __init__(self, delay, callback):
        self.delay = delay
        self.callback = callback
        self.started = False
        self.cancelled = False

    def start(self):
        self.started = True

    def cancel(self):
        self.cancelled = True

    def fire(self):
        if self.started and not self.cancelled:
            self.callback()


class FakeTimers:
    def __init__(self):
        self.created = []

    def __call__(self, delay, callback):
        timer = FakeTimer(delay, callback)
        self.created.append(timer)
        return timer

    def pending(self):
        return [t for t in self.created if t.started and not t.cancelled]


class IsolatedTestCase(unittest.TestCase):
    """Temp HOME, no NUVEMO_* variables from the caller, and a loopback backend."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = Path(self._tmp.name)
        env = {k: v for k, v in os.environ.items() if not k.startswith("NUVEMO_") and k != "HERMES_HOME"}
        env["HOME"] = str(self.tmp)
        patcher = mock.patch.dict(os.environ, env, clear=True)
        patcher.start()
        self.addCleanup(patcher.stop)
        self.addCleanup(self._tmp.cleanup)
        self.server = BackendServer()
        self.addCleanup(self.server.close)
