"""Runs vumosim on a private temporary mount for one end-to-end test script.

Every script imports this, calls skip_unless_fuse() first, and uses Board as a
context manager: the board is stopped and the mount removed even when a test
fails or the script is killed by an exception.
"""
import argparse
import errno
import os
import shlex
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import vumosim  # noqa: E402

SKIP = 77  # CTest SKIP_RETURN_CODE

ARGS = None


def parse_args():
    """--vumosim and --module come from CTest; the rest goes to unittest."""
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--vumosim", required=True)
    p.add_argument("--module", required=True)
    p.add_argument("--test-modules", help="where the e2emod*.so test modules are (default: next to --module)")
    p.add_argument("--emulator", default="", help="the command that runs a cross-built vumosim (qemu-arm)")
    p.add_argument("--tool", help="vumospistub (run under --emulator too)")
    ARGS, rest = p.parse_known_args()
    ARGS.emulator = shlex.split(ARGS.emulator)
    if not ARGS.test_modules:
        ARGS.test_modules = os.path.dirname(ARGS.module)
    sys.argv = [sys.argv[0]] + rest
    return ARGS


def vumosim_argv():
    """The words that start vumosim: under the emulator for a cross build."""
    return ARGS.emulator + [ARGS.vumosim]


def tool_argv():
    """The words that start vumospistub: under the emulator for a cross build."""
    return ARGS.emulator + [ARGS.tool]


def skip_unless_fuse():
    try:
        fd = os.open("/dev/fuse", os.O_RDWR)
        os.close(fd)
    except OSError as e:
        print(f"SKIP: /dev/fuse is not usable: {e.strerror}")
        sys.exit(SKIP)


mounted = vumosim.mounted


# A splat of the emulated kernel's debug checks, as it appears in the log: each
# opens with the cut-here line and names its kind.
SPLAT_MARKS = ("[ cut here ]", "BUG:", "WARNING:", "INFO: task")


def splat_lines(log_text):
    return [l for l in log_text.splitlines() if any(m in l for m in SPLAT_MARKS)]


# What vumosim says on standard error when the kernel's checks fired during its run.
PROBLEMS_MARK = "the kernel reported"


def e2e_module(name):
    """Path of one of the test modules of module/ (e2emod, e2emod_gated, ...)."""
    return os.path.join(ARGS.test_modules, name + ".so")


# The system clock of every board unless a test asks for the host's: runs do not
# depend on the day (2026-01-01T00:00:00Z).
WALL_CLOCK = 1767225600


class Board(vumosim.Board):
    """The package's board with the test's vumosim and module, started by the
    test (not on entering the with block), and failing the test that ran it when
    it did not stop cleanly or its kernel reported a problem. wall_clock: the
    system clock at boot (seconds since 1970), None for the host's clock
    (vumosim's default)."""

    def __init__(self, board_toml="", extra_args=(), module=None, wall_clock=WALL_CLOCK):
        args = list(extra_args) + (["--wall-clock", str(wall_clock)] if wall_clock is not None else [])
        super().__init__(board_toml, args=args, vumosim=ARGS.vumosim, module=module or ARGS.module,
                         start=False, prefix="vumo-e2e-", emulator=ARGS.emulator)
        self.extra_args = self.args

    def control(self, name):
        return self.control_path(name)

    def start(self, wait_for_poll=True, timeout=20.0, ready=None):
        """Returns once the module's tree is up: for the driver, once its first
        poll is complete (vumosim's ready file), or without wait_for_poll once
        the tree exists; for another module, once the path ready (relative to
        the mount) exists."""
        self.wait_poll = wait_for_poll and ready is None
        super().start(timeout)
        if self.wait_poll:
            return self
        target = os.path.join(self.mount, ready) if ready is not None else self.tiva("firmware/version")
        deadline = time.monotonic() + timeout
        while not os.path.exists(target):
            if self.proc.poll() is not None:
                raise RuntimeError(f"vumosim exited with {self.proc.returncode}: {self.stderr_text()}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"the module's tree did not come up in {timeout} s: {self.stderr_text()}")
            time.sleep(0.05)
        return self

    def cleanup(self):
        self.close()

    def __enter__(self):
        return self

    def problems(self):
        """The kernel's reports of this board so far: the splat lines of its log
        and vumosim's count of them at shutdown."""
        stderr = self.stderr_text() if self.proc else ""
        return splat_lines(self.log_text()) + [l for l in stderr.splitlines() if PROBLEMS_MARK in l]

    def __exit__(self, exc_type, exc, tb):
        rc = self.stop()
        stderr = self.stderr_text() if self.proc else ""
        problems = self.problems()
        log_tail = self.log_text()[-4000:]
        self.cleanup()
        # A board that does not stop cleanly (a sanitizer report, a crash) or whose
        # kernel reported a problem (a lock-order report in a read, a leak at
        # unload) fails the test that ran it, whatever that test checked itself.
        if exc_type is None and rc not in (0, None):
            raise AssertionError(f"vumosim exited with {rc}: {stderr[-2000:]}")
        if problems:
            report = "the kernel reported problems:\n" + "\n".join(problems) + "\nlog:\n" + log_tail
            if exc_type is None:
                raise AssertionError(report)
            print(report, file=sys.stderr)  # the test failed already; keep its own error
        return False


class BoardTest(unittest.TestCase):
    """Test classes that share one board: started before their first test (with
    board_toml, module and ready as Board and Board.start take them) and stopped after the
    last, failing the class when its kernel reported problems. test_module names
    one of the test modules instead of the driver; ready is what Board.start waits
    for then."""

    test_module = None
    ready = None
    board_toml = ""

    @classmethod
    def setUpClass(cls):
        module = e2e_module(cls.test_module) if cls.test_module else None
        cls.board = Board(board_toml=cls.board_toml, module=module).__enter__()
        try:
            cls.board.start(ready=cls.ready)
        except BaseException:
            cls.board.__exit__(*sys.exc_info())
            raise

    @classmethod
    def tearDownClass(cls):
        cls.board.__exit__(None, None, None)


def wait_until(pred, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(step)
    return pred()


def open_errno(path, flags):
    """The errno of opening path with flags, 0 when it opens."""
    try:
        os.close(os.open(path, flags))
        return 0
    except OSError as e:
        return e.errno


__all__ = ["Board", "BoardTest", "SKIP", "WALL_CLOCK", "errno", "mounted", "open_errno", "parse_args", "skip_unless_fuse",
           "e2e_module", "splat_lines", "tool_argv", "wait_until"]
