"""The built helper installs the Hermes provider and the Tansy backend into a sandbox home
against the dev backend; the copies in the INSTALLED folders are then imported (with the
host stand-ins the plugin suites use) and store and recall with the token the install
wrote."""

import asyncio
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

sys.dont_write_bytecode = True  # keep the installed folders as the install left them

HERE = Path(__file__).resolve().parent
STUBS = HERE.parent / "plugin_assets" / "hoststubs"
EXE = os.environ.get("NUVEMO_EXE", "")
DEV_BACKEND = os.environ.get("NUVEMO_DEV_BACKEND", "")
KEY = "nvk_" + "0123456789abcdef" * 2

HERMES_CONFIG = (
    "# my Hermes setup\n"
    "model: local-7b  # fast one\n"
    "\n"
    "memory:\n"
    "  provider: builtin  # before Nuvemo\n"
    "  limit: 5\n"
    "mcp_servers:\n"
    "  nuvemo:\n"
    "    command: npx\n"
    "  files:\n"
    "    command: fs-server\n"
)


def _forget_modules(*prefixes):
    for name in list(sys.modules):
        if any(name == p or name.startswith(p + ".") for p in prefixes):
            del sys.modules[name]


class InstalledPluginsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not EXE or not DEV_BACKEND:
            raise unittest.SkipTest("NUVEMO_EXE and NUVEMO_DEV_BACKEND name the built programs")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.home = Path(cls.tmp.name)
        cls.backend = subprocess.Popen(
            [DEV_BACKEND, "--api-key", KEY], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True
        )
        first = cls.backend.stdout.readline().strip()  # "listening on 127.0.0.1:<port>"
        cls.url = "http://" + first.rsplit(" ", 1)[-1]
        # The default homes, where the token lookup of `plugin list` reads back.
        cls.hermes_home = cls.home / ".hermes"
        cls.tansy_home = cls.home / ".tansy"
        cls.hermes_home.mkdir()
        cls.tansy_home.mkdir()
        (cls.hermes_home / "config.yaml").write_text(HERMES_CONFIG)
        (cls.tansy_home / "config.json").write_text('{"plugins": {"disabled": ["nuvemo-memory", "web"]}}')
        cls.install = cls.helper("plugin", "install", "hermes", "tansy", "--no-prompt", "--format", "json")

    @classmethod
    def tearDownClass(cls):
        cls.backend.terminate()
        cls.backend.wait(10)
        cls.backend.stdout.close()
        cls.tmp.cleanup()

    @classmethod
    def helper(cls, *args, api_base=None):
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(cls.home),
            "XDG_CONFIG_HOME": str(cls.home / ".config"),
            "XDG_DATA_HOME": str(cls.home / ".local" / "share"),
            "XDG_CACHE_HOME": str(cls.home / ".cache"),
            "NUVCLI_API_KEY": KEY,
            "NUVCLI_API_BASE_URL": api_base or cls.url,
            "NUVCLI_HERMES_CONFIG_DIR": str(cls.hermes_home),
            "NUVCLI_TANSY_CONFIG_DIR": str(cls.tansy_home),
        }
        return subprocess.run([EXE, *args], env=env, capture_output=True, text=True, timeout=120)

    def backend_state(self):
        with urllib.request.urlopen(self.url + "/debug/state", timeout=10) as resp:
            return json.loads(resp.read())

    def test_install_keeps_the_users_yaml_and_lists_both(self):
        self.assertEqual(self.install.returncode, 0, self.install.stdout + self.install.stderr)
        installed = json.loads(self.install.stdout)["data"]["installed"]
        self.assertEqual([e["platform"] for e in installed], ["hermes", "tansy"])
        self.assertEqual(
            (self.hermes_home / "config.yaml").read_text(),
            "# my Hermes setup\n"
            "model: local-7b  # fast one\n"
            "\n"
            "memory:\n"
            "  provider: nuvemo  # before Nuvemo\n"
            "  limit: 5\n"
            "mcp_servers:\n"
            "  files:\n"
            "    command: fs-server\n",
        )
        tansy = json.loads((self.tansy_home / "config.json").read_text())
        self.assertEqual(tansy["plugins"]["disabled"], ["web"])
        self.assertEqual(tansy["memory"], {"backend": "nuvemo"})

        listed = self.helper("plugin", "list", "--format", "json")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        rows = {row["platform"]: row for row in json.loads(listed.stdout)["data"]["platforms"]}
        for platform in ("hermes", "tansy"):
            self.assertTrue(rows[platform]["hasNuvemoEntry"], rows[platform])
            self.assertEqual(rows[platform]["registeredAgent"]["localTokenState"], "match", rows[platform])

    def test_installed_hermes_provider_stores_and_recalls(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        plugins = self.hermes_home / "plugins"
        for var in ("NUVEMO_API_BASE", "NUVEMO_AGENT_ID", "NUVEMO_AGENT_TOKEN"):
            os.environ.pop(var, None)
        _forget_modules("nuvemo", "agent", "tools", "hermes_constants")
        sys.path[:0] = [str(plugins), str(STUBS)]
        try:
            import nuvemo

            self.assertEqual(Path(nuvemo.__file__).parent, plugins / "nuvemo")

            class Ctx:
                providers = []

                def register_memory_provider(self, provider):
                    self.providers.append(provider)

            ctx = Ctx()
            nuvemo.register(ctx)
            provider = ctx.providers[0]
            provider.initialize("hermes-session-1", hermes_home=str(self.hermes_home))
            self.assertTrue(provider.is_available())
            provider.sync_turn(
                "I keep a pineapple plant on my balcony",
                "Noted: a pineapple plant on the balcony.",
                session_id="hermes-session-1",
            )
            provider.shutdown()
            provider.queue_prefetch("what grows on my balcony?")
            recalled = provider.prefetch("what grows on my balcony?")
            provider.shutdown()
        finally:
            del sys.path[:2]
            _forget_modules("nuvemo", "agent", "tools", "hermes_constants")
        self.assertIn("pineapple plant", recalled)
        conv = self.backend_state()["conversations"]["hermes-session-1"]
        agents = {a["id"]: a["platform"] for a in self.backend_state()["agents"]}
        self.assertEqual(agents[conv["agentId"]], "hermes")

    def test_installed_tansy_backend_stores_and_recalls(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        plugin_root = self.tansy_home / "plugins" / "nuvemo-memory"
        cfg = json.loads((self.tansy_home / "config.json").read_text())["plugins"]["config"]["nuvemo-memory"]
        _forget_modules("nuvemo_tansy", "tansy")
        sys.path[:0] = [str(plugin_root), str(STUBS)]
        try:
            import nuvemo_tansy

            self.assertEqual(Path(nuvemo_tansy.__file__).parent, plugin_root / "nuvemo_tansy")
            backend = nuvemo_tansy.make_backend({"config": cfg})

            async def run():
                await backend.start()
                now = int(time.time() * 1000)
                await backend.store(
                    "tansy-session-1",
                    [
                        {"role": "user", "content": "My cat is called Biscuit", "timestamp": now},
                        {"role": "assistant", "content": "Biscuit is a fine name for a cat", "timestamp": now},
                    ],
                )
                memories = await backend.recall("what is my cat called?", agent_id="a")
                await backend.stop()
                return memories

            memories = asyncio.run(run())
        finally:
            del sys.path[:2]
            _forget_modules("nuvemo_tansy", "tansy")
        self.assertTrue(any("Biscuit" in m.text for m in memories), [m.text for m in memories])
        conv = self.backend_state()["conversations"]["tansy-session-1"]
        agents = {a["id"]: a["platform"] for a in self.backend_state()["agents"]}
        self.assertEqual(agents[conv["agentId"]], "tansy")

    def test_plain_http_to_another_machine_is_refused_before_anything_is_written(self):
        before = sorted(p.name for p in self.hermes_home.iterdir())
        agents = len(self.backend_state()["agents"])
        for platform in ("hermes", "tansy"):
            r = self.helper("plugin", "install", platform, "--no-prompt", "--format", "json",
                            api_base="http://nuvemo.example.com")
            self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
            err = json.loads(r.stdout)["error"]
            self.assertEqual(err["type"], "invalid_args")
            self.assertIn("http://nuvemo.example.com", err["message"])
            self.assertIn("https://", err["hint"])
        self.assertEqual(len(self.backend_state()["agents"]), agents)
        self.assertEqual(sorted(p.name for p in self.hermes_home.iterdir()), before)


if __name__ == "__main__":
    unittest.main()
