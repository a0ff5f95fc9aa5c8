"""The HTTP client both plugins ship: request shape, envelope parsing, transport rules, redaction."""

import time
import unittest

from support import (
    API_KEY,
    TOKEN,
    IsolatedTestCase,
    Reply,
    closed_port_base,
    envelope,
    hermes_client,
    ok,
    tansy_client,
)

CLIENTS = (("hermes", hermes_client, "nuvemo-hermes-provider"), ("tansy", tansy_client, "nuvemo-tansy-plugin"))


class ClientTest(IsolatedTestCase):
    def make(self, module, api_base=None, version="0.1.0"):
        cfg = {"api_base": api_base or self.server.api_base, "agent_token": TOKEN, "agent_id": "agt_9"}
        return module.NuvemoClient(cfg, version=version)

    def test_request_shape(self):
        self.server.reply("/mem/search", ok({"items": []}))
        for label, module, product in CLIENTS:
            with self.subTest(label):
                before = self.server.count()
                result = self.make(module, version="1.2.3").request(
                    "post", "/mem/search", {"query": "tea ☕", "topK": 5},
                    query={"a": "1", "skip": None, "empty": "", "tag": ["x", "y"]},
                )
                self.assertEqual(result, {"items": []})
                req = self.server.requests[before]
                self.assertEqual(req.method, "POST")
                self.assertEqual(req.path, "/api/v1/mem/search?a=1&tag=x&tag=y")
                self.assertEqual(req.body, {"query": "tea ☕", "topK": 5})
                self.assertEqual(req.headers["Content-Type"], "application/json")
                self.assertEqual(req.headers["Accept"], "application/json")
                self.assertEqual(req.headers["Authorization"], "Bearer " + TOKEN)
                self.assertEqual(req.headers["User-Agent"], product + "/1.2.3 (agentId=agt_9)")
                self.assertEqual(module.TIMEOUT_S, 30.0)
                self.assertEqual(module.RETRY_SLEEP_S, 0.15)

    def test_default_version_and_no_body(self):
        self.server.reply("/mem/context", ok({"profile": {}}))
        client = hermes_client.NuvemoClient({"api_base": self.server.api_base, "agent_token": TOKEN})
        client.request("POST", "/mem/context")
        req = self.server.requests[-1]
        self.assertEqual(req.raw, b"")
        self.assertEqual(req.headers["User-Agent"], "nuvemo-hermes-provider/0.1.0 (agentId=)")

    def test_answers(self):
        html = "<html><body>" + "x" * 300 + "</body></html>"
        # (reply, expected result or (type, code, message, request id))
        cases = [
            ("success", Reply(envelope({"a": 1})), {"a": 1}),
            ("error status still parsed", Reply(envelope("kept"), http_status=500), "kept"),
            ("401 html", Reply(html, http_status=401), ("auth", 0, "HTTP 401 — " + html[:200], "")),
            ("403 text", Reply("denied", http_status=403), ("auth", 0, "HTTP 403 — denied", "")),
            ("502 html", Reply("<h1>bad gateway</h1>", http_status=502),
             ("upstream", 0, "HTTP 502 — <h1>bad gateway</h1>", "")),
            ("empty body", Reply(b""), ("upstream", 0, "HTTP 200", "")),
            ("not an object", Reply([1, 2]), ("upstream", 0, "HTTP 200", "")),
            ("auth code", Reply(envelope(None, 30001, "bad token", "r-7")), ("auth", 30001, "bad token", "r-7")),
            ("30104 is upstream", Reply(envelope(None, 30104, "quota")), ("upstream", 30104, "quota", "req-1")),
            ("30299 is auth", Reply(envelope(None, 30299, "x"), http_status=403), ("auth", 30299, "x", "req-1")),
            ("30300 is upstream", Reply(envelope(None, 30300, "y")), ("upstream", 30300, "y", "req-1")),
            ("missing error text", Reply({"status": 50000}, http_status=503), ("upstream", 50000, "HTTP 503", "")),
            ("status as text", Reply({"status": "30002", "error": "e"}), ("auth", 30002, "e", "")),
            ("false is not zero", Reply({"status": False, "result": 1}), ("upstream", 0, "HTTP 200", "")),
        ]
        for label, module, _ in CLIENTS:
            client = self.make(module)
            for name, reply, expected in cases:
                with self.subTest(client=label, case=name):
                    self.server.reply("/x", reply)
                    if not isinstance(expected, tuple):
                        self.assertEqual(client.request("POST", "/x", {}), expected)
                        continue
                    with self.assertRaises(module.NuvemoError) as caught:
                        client.request("POST", "/x", {})
                    err = caught.exception
                    self.assertEqual((err.type, err.code, err.message, err.request_id), expected)
                    self.assertEqual(err.http_status, reply.http_status)

    def test_posts_are_never_retried_gets_once(self):
        self.server.reply("/drop", Reply(drop=True))
        for label, module, _ in CLIENTS:
            client = self.make(module)
            for method, attempts in (("POST", 1), ("GET", 2), ("HEAD", 2)):
                with self.subTest(client=label, method=method):
                    before = self.server.count("/drop")
                    with self.assertRaises(module.NuvemoError) as caught:
                        client.request(method, "/drop", {"k": 1} if method == "POST" else None)
                    self.assertTrue(caught.exception.message.startswith("transport error: "))
                    self.assertEqual(caught.exception.type, "upstream")
                    self.assertEqual(self.server.count("/drop") - before, attempts)

    def test_connection_refused_and_timeout(self):
        for label, module, _ in CLIENTS:
            with self.subTest(client=label, case="refused"):
                with self.assertRaises(module.NuvemoError) as caught:
                    self.make(module, api_base=closed_port_base()).request("POST", "/mem/agent-memory", {})
                self.assertIn("transport error: ", caught.exception.message)
            with self.subTest(client=label, case="slow"):
                self.server.reply("/slow", Reply(envelope({}), delay=1.5))
                started = time.monotonic()
                with self.assertRaises(module.NuvemoError) as caught:
                    self.make(module).request("POST", "/slow", {}, timeout=0.2)
                self.assertLess(time.monotonic() - started, 1.2)
                self.assertIn("timed out", caught.exception.message)

    def test_unsafe_origins_and_redirects(self):
        self.server.reply("/moved", Reply("", http_status=302, headers={"Location": self.server.origin + "/api/v1/x"}))
        for label, module, _ in CLIENTS:
            for base in ("http://example.com/api/v1", "file:///etc/api/v1", "ftp://127.0.0.1/api/v1"):
                with self.subTest(client=label, base=base):
                    before = self.server.count()
                    with self.assertRaises(module.NuvemoError) as caught:
                        self.make(module, api_base=base).request("POST", "/x", {})
                    self.assertIn("non-https", caught.exception.message)
                    self.assertEqual(self.server.count(), before)
            with self.subTest(client=label, case="redirect"):
                before = self.server.count()
                with self.assertRaises(module.NuvemoError) as caught:
                    self.make(module).request("POST", "/moved", {})
                self.assertEqual(caught.exception.message, "HTTP 302")
                self.assertEqual(self.server.count() - before, 1)

    def test_secrets_in_answers_are_redacted(self):
        leak = "token %s rejected; see https://s3/x?X-Amz-Signature=abc123&X-Amz-Credential=AKIA%%2Fx" % TOKEN
        self.server.reply("/leak", Reply(envelope(None, 30001, leak)))
        for label, module, _ in CLIENTS:
            with self.subTest(client=label):
                with self.assertRaises(module.NuvemoError) as caught:
                    self.make(module).request("POST", "/leak", {})
                for text in (caught.exception.message, str(caught.exception)):
                    self.assertNotIn(TOKEN, text)
                    self.assertIn(TOKEN[:8] + "_REDACTED", text)
                    self.assertIn("X-Amz-Signature=[REDACTED]&X-Amz-Credential=[REDACTED]", text)


class RedactionTest(unittest.TestCase):
    def test_redact_error(self):
        short = "nvt_" + "a" * 31

        class WithMessage(Exception):
            message = "failed with " + API_KEY

        cases = [
            ("agent token " + TOKEN, "agent token " + TOKEN[:8] + "_REDACTED"),
            ("key=" + API_KEY + ".", "key=" + API_KEY[:8] + "_REDACTED."),
            ("too short " + short, "too short " + short),
            ('u?x-amz-security-token=Zz9"q', 'u?x-amz-security-token=[REDACTED]"q'),
            ("a X-Amz-Signature=s1 b", "a X-Amz-Signature=[REDACTED] b"),
            (ValueError("boom " + TOKEN), "boom " + TOKEN[:8] + "_REDACTED"),
            (WithMessage("ignored"), "failed with " + API_KEY[:8] + "_REDACTED"),
            (12345, "12345"),
        ]
        for module in (hermes_client, tansy_client):
            for value, expected in cases:
                with self.subTest(module=module.__name__, value=value):
                    self.assertEqual(module.redact_error(value), expected)

    def test_error_defaults(self):
        err = hermes_client.NuvemoError("x " + TOKEN)
        self.assertEqual(
            (err.message, err.http_status, err.code, err.request_id, err.type),
            ("x " + TOKEN[:8] + "_REDACTED", 0, 0, "", "upstream"),
        )


if __name__ == "__main__":
    unittest.main()
