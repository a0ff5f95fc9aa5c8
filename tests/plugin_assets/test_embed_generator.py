"""The CMake step that turns plugin files into a C++ table keeps every byte."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from support import REPO

GENERATOR = REPO / "cmake" / "GenerateEmbeddedAssets.cmake"
STAGER = REPO / "cmake" / "StagePluginAssets.cmake"
ENTRY_RE = re.compile(r'\{"([^"]+)",\s*std::string_view\{((?:"[^"]*"\s*)+), (\d+)\}\}')
CMAKE = os.environ.get("NUVEMO_CMAKE_COMMAND") or shutil.which("cmake")


@unittest.skipUnless(CMAKE, "cmake is not available")
class GeneratorTest(unittest.TestCase):
    def generate(self, files):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp) / "assets"
            for rel, data in files.items():
                (root / rel).parent.mkdir(parents=True, exist_ok=True)
                (root / rel).write_bytes(data)
            manifest = Path(tmp) / "list"
            manifest.write_text("".join(rel + "\n" for rel in files))
            output = Path(tmp) / "out.cpp"
            subprocess.run(
                [CMAKE, "-DMANIFEST=%s" % manifest, "-DASSET_ROOT=%s" % root, "-DOUTPUT=%s" % output,
                 "-P", str(GENERATOR)],
                check=True, capture_output=True,
            )
            return output.read_text(encoding="ascii")

    def test_bytes_survive_and_order_is_kept(self):
        files = {
            "hermes/nuvemo/all_bytes.bin": bytes(range(256)) * 2,
            "hermes/nuvemo/empty.txt": b"",
            "hermes/nuvemo/quotes.py": b'print("a\\"b")\r\n\x00tail \xe2\x80\x94 \xff',
            "tansy/pkg/exact_chunk.txt": b"q" * 64,
        }
        source = self.generate(files)
        entries = ENTRY_RE.findall(source)
        self.assertEqual([path for path, _, _ in entries],
                         ["nuvemo/all_bytes.bin", "nuvemo/empty.txt", "nuvemo/quotes.py", "pkg/exact_chunk.txt"])
        for (path, literal, size), expected in zip(entries, files.values()):
            with self.subTest(path):
                body = "".join(re.findall(r'"([^"]*)"', literal))
                self.assertRegex(body, r"^(\\x[0-9a-f]{2})*$")
                self.assertEqual(bytes.fromhex(body.replace("\\x", "")), expected)
                self.assertEqual(int(size), len(expected))
        self.assertIn('if (root == "hermes")', source)
        self.assertIn('if (root == "tansy")', source)

    def test_paths_that_would_break_the_table_are_refused(self):
        with self.assertRaises(subprocess.CalledProcessError) as caught:
            self.generate({'hermes/we"ird.py': b"x"})
        self.assertIn(b"unsupported character", caught.exception.stderr)


@unittest.skipUnless(CMAKE, "cmake is not available")
class StageTest(unittest.TestCase):
    """The step before: plugin folders as installed, shared modules filled in."""

    def stage(self, files, manifest, templates):
        tmp = Path(self.enterContext(tempfile.TemporaryDirectory()))
        root, stage = tmp / "assets", tmp / "stage"
        for rel, data in files.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_bytes(data)
        (stage / "stale").mkdir(parents=True)
        (tmp / "list").write_text("".join(rel + "\n" for rel in manifest))
        (tmp / "templates").write_text("".join(t + "\n" for t in templates))
        run = subprocess.run(
            [CMAKE, "-DMANIFEST=%s" % (tmp / "list"), "-DTEMPLATE_LIST=%s" % (tmp / "templates"),
             "-DASSET_ROOT=%s" % root, "-DSTAGE_DIR=%s" % stage, "-P", str(STAGER)],
            capture_output=True,
        )
        staged = {str(p.relative_to(stage)): p.read_bytes() for p in stage.rglob("*") if p.is_file()}
        return run, staged

    def test_templates_are_filled_in_and_other_files_copied(self):
        files = {
            "shared/client.py": b'A = "@PLUGIN_PRODUCT@"\n# \\1 ${x};[[y]] \xe2\x80\x94\n',
            "shared/block.py": b"def f():\n    return '\\n;'\n",
            "a/pkg/__init__.py": b"head\n# @include shared/block.py\ntail @PLUGIN_PRODUCT@\n",
            "a/pkg/data.bin": bytes(range(256)) + b"\r\n",
        }
        manifest = ["a/pkg/__init__.py", "a/pkg/client.py", "a/pkg/data.bin", "b/client.py"]
        templates = ["a/pkg/__init__.py|a/pkg/__init__.py|one", "a/pkg/client.py|shared/client.py|one",
                     "b/client.py|shared/client.py|two"]
        run, staged = self.stage(files, manifest, templates)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(staged, {
            "a/pkg/__init__.py": b"head\ndef f():\n    return '\\n;'\ntail one\n",
            "a/pkg/client.py": b'A = "one"\n# \\1 ${x};[[y]] \xe2\x80\x94\n',
            "a/pkg/data.bin": bytes(range(256)) + b"\r\n",
            "b/client.py": b'A = "two"\n# \\1 ${x};[[y]] \xe2\x80\x94\n',
        })

    def test_what_cannot_be_filled_in_exactly_is_refused(self):
        cases = [
            ({"a/m.py": b"# @include shared/gone.py\n"}, b"includes shared/gone.py, which does not exist"),
            ({"a/m.py": b"x = 1\r\n"}, b"holds a carriage return or NUL"),
            ({"a/m.py": b"# @include shared/b.py\n", "shared/b.py": b"a\x00b"}, b"holds a carriage return or NUL"),
        ]
        for files, message in cases:
            with self.subTest(message):
                run, _ = self.stage(files, ["a/m.py"], ["a/m.py|a/m.py|one"])
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, b" ".join(run.stderr.split()))


if __name__ == "__main__":
    unittest.main()
