"""The manual pages: each renders from its source without a warning of groff's,
and names every option its program offers (so that a new option cannot go
undocumented)."""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
MAN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "man")
RENDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "man.py")


def run(program, *args):
    r = subprocess.run(shlex.split(ARGS.emulator) + [os.path.join(ARGS.bin, program), *args],
                       capture_output=True, text=True, timeout=60)
    return r.stdout + r.stderr


def options_in(text):
    return set(re.findall(r"(?<![\w-])(--[a-z][a-z-]+|-[a-z])\b", text))


class ManPages(unittest.TestCase):
    def test_pages_render_cleanly(self):
        if not shutil.which("groff"):
            self.skipTest("groff is not installed")
        with tempfile.TemporaryDirectory() as d:
            for program in ("vumosim", "vumospistub", "vumofwimg"):
                with self.subTest(program):
                    page = os.path.join(d, program + ".1")
                    subprocess.run([sys.executable, RENDER, os.path.join(MAN, program + ".1.md"), page, "0"],
                                   check=True)
                    r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", page], capture_output=True,
                                       text=True)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    with open(page) as f:
                        self.assertTrue(f.read().startswith(f".TH {program.upper()} 1 "))

    def test_every_option_is_documented(self):
        helps = {
            "vumosim": run("vumosim", "--help"),
            "vumofwimg": run("vumofwimg", "--help") + run("vumofwimg", "build", "--help")
                         + run("vumofwimg", "check", "--help") + run("vumofwimg", "flash", "--help"),
            "vumospistub": run("vumospistub"),  # the usage text
        }
        for program, text in helps.items():
            with self.subTest(program):
                offered = options_in(text) - {"-h"}
                self.assertTrue(offered, text)
                with open(os.path.join(MAN, program + ".1.md")) as f:
                    page = f.read()
                self.assertEqual(sorted(o for o in offered if o not in options_in(page)), [])


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--emulator", default="")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
