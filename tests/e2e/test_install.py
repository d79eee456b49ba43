"""make install's two steps on the built tree: cmake --install into a fresh
prefix and the Python package beside it (scripts/install-python.sh). The prefix
then holds the three programs, the module and its kernel library, the manual
pages and the guides; the installed vumosim starts a board through the installed
package, which finds it in PREFIX/bin without $VUMOSIM."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import vumo_e2e as e2e

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

SCRIPT = """
import vumosim, sys
with vumosim.Board() as b:
    print(b.vumosim)
    print(b.read("adc/UVers"))
"""


def python_with_pip():
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run([python, "-c", "import setuptools, wheel, pip"],
                                                     capture_output=True).returncode == 0:
            return python
    return None


class Install(unittest.TestCase):
    def test_install_into_a_prefix(self):
        python = python_with_pip()
        if not python or not shutil.which("cmake"):
            self.skipTest("needs cmake and a python3 with pip, setuptools and wheel (scripts/deps.sh)")
        build = os.path.dirname(os.path.dirname(os.path.abspath(e2e.ARGS.vumosim)))
        prefix = tempfile.mkdtemp(prefix="vumo-prefix-")
        self.addCleanup(shutil.rmtree, prefix, True)
        r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = subprocess.run([os.path.join(REPO, "scripts", "install-python.sh"), prefix, python],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        site = r.stdout.strip().rpartition(" into ")[2]  # the last line says where
        for rel in ("bin/vumosim", "bin/vumospistub", "bin/vumofwimg", "lib/vumospi.so", "lib/libvkernel.so",
                    "share/man/man1/vumosim.1", "share/man/man1/vumospistub.1", "share/man/man1/vumofwimg.1",
                    "share/doc/vumospi/board.md", "share/doc/vumospi/first-ten-minutes.md",
                    "share/doc/vumospi/README.md", "share/doc/vumospi/default.toml"):
            with self.subTest(rel):
                self.assertTrue(os.path.isfile(os.path.join(prefix, rel)))
        # The guides --help points to are the installed ones (a source tree's README is not).
        r = subprocess.run(list(e2e.ARGS.emulator or []) + [os.path.join(prefix, "bin", "vumosim"), "--help"],
                           capture_output=True, text=True, timeout=60)
        named = re.findall(r"[\w./-]+\.md\b", r.stdout)
        self.assertTrue(named, r.stdout)
        for doc in named:
            with self.subTest(doc):
                self.assertIn(os.path.dirname(doc), ("", "docs"), "not installed")
                self.assertTrue(os.path.isfile(os.path.join(prefix, "share/doc/vumospi", os.path.basename(doc))))
        self.assertTrue(os.path.isfile(os.path.join(site, "vumosim", "pytest_plugin.py")))
        # Nothing of the build tree is needed any more: a board from the prefix alone.
        env = {k: v for k, v in os.environ.items() if k not in ("VUMOSIM", "PYTHONPATH")}
        env["PYTHONPATH"] = site
        if e2e.ARGS.emulator:
            env["VUMOSIM_EMULATOR"] = " ".join(e2e.ARGS.emulator)
        r = subprocess.run([python, "-c", SCRIPT], capture_output=True, text=True, env=env, cwd=prefix, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines()[0], os.path.join(prefix, "bin", "vumosim"))
        self.assertRegex(r.stdout.splitlines()[1], r"^\d+\.\d\d$")


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
