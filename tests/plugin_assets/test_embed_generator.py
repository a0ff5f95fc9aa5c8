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


if __name__ == "__main__":
    unittest.main()
