"""The Python package as a user gets it: pip installs it (offline, with the
system's setuptools) into a fresh virtual environment, and pytest runs the
documented example through the package's plugin, with no $VUMOSIM: the package
finds the vumosim it was built with. A second run shows the plugin's options
(markers, fixture arguments, a module's board) and a failing test's report
carrying the board's kernel log and trace."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import vumo_e2e as e2e

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
EXAMPLE = os.path.join(REPO, "python", "examples", "test_board_example.py")

PLUGIN_TESTS = '''
import pytest

pytestmark = pytest.mark.vumo_board(adc={"TempBoard": 40.0})
SEEN = []


def test_module_board_a(vumo_module_board):
    assert vumo_module_board.read("adc/TempBoard") == "40.00"
    SEEN.append(vumo_module_board.proc.pid)


def test_module_board_b(vumo_module_board):
    assert SEEN == [vumo_module_board.proc.pid]  # the same board


@pytest.mark.parametrize("vumo_board", [{"adc_raw": [1133, 2458, 2048, 3593, 2950, 2027]}], indirect=True)
def test_fixture_argument(vumo_board):
    assert vumo_board.read("adc/UVers") == "12.50"


@pytest.mark.vumo_board(board_toml="[rtc]\\nchip = \\"ds3231\\"\\n", faults=["noreply 0x5C"])
def test_marker_and_a_failure(vumo_board):
    assert vumo_board.read("rtc/type") == "no such chip"
'''


def python_with_pytest():
    """An interpreter that has pytest, setuptools, wheel and venv (Debian's python3
    with python3-pytest, python3-setuptools, python3-wheel, python3-venv)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if python and os.path.exists(python) and subprocess.run(
                [python, "-c", "import pytest, setuptools, wheel, venv, ensurepip"],
                capture_output=True).returncode == 0:
            return python
    return None


class Packaging(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        python = python_with_pytest()
        if not python:
            raise unittest.SkipTest("no python3 with pytest, setuptools, wheel and venv (scripts/deps.sh installs them)")
        cls.dir = tempfile.mkdtemp(prefix="vumo-pip-")
        venv = os.path.join(cls.dir, "venv")
        subprocess.run([python, "-m", "venv", "--system-site-packages", venv], check=True, capture_output=True)
        cls.python = os.path.join(venv, "bin", "python")
        # A copy of python/ as a fresh clone has it, so that the build leaves nothing in the tree.
        src = os.path.join(cls.dir, "src")
        shutil.copytree(os.path.join(REPO, "python"), src, ignore=shutil.ignore_patterns("__pycache__", "*.egg-info", "build"))
        env = dict(os.environ, VUMO_BIN_DIR=os.path.dirname(os.path.abspath(e2e.ARGS.vumosim)))
        r = subprocess.run([cls.python, "-m", "pip", "install", "--no-build-isolation", "--no-index", src],
                           capture_output=True, text=True, env=env, timeout=300)
        if r.returncode != 0:
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise AssertionError(f"pip install failed:\n{r.stdout}\n{r.stderr}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def pytest(self, *args):
        env = {k: v for k, v in os.environ.items() if k not in ("VUMOSIM", "PYTHONPATH")}
        if e2e.ARGS.emulator:
            env["VUMOSIM_EMULATOR"] = " ".join(e2e.ARGS.emulator)
        return subprocess.run([self.python, "-m", "pytest", "-p", "no:cacheprovider", "-q", *args], cwd=self.dir,
                              capture_output=True, text=True, env=env, timeout=300)

    def test_the_documented_example_passes(self):
        r = self.pytest(EXAMPLE)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("2 passed", r.stdout)

    def test_options_and_a_failing_tests_report(self):
        path = os.path.join(self.dir, "test_plugin_options.py")
        with open(path, "w") as f:
            f.write(PLUGIN_TESTS)
        r = self.pytest(path)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("1 failed, 3 passed", r.stdout)
        report = r.stdout[r.stdout.index("test_marker_and_a_failure"):]
        self.assertIn("AssertionError", report)
        self.assertIn("vumo_board: kernel log", report)
        self.assertIn("drv_init", report)
        self.assertIn("vumo_board: protocol trace", report)
        self.assertIn(" tx=", report)


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
