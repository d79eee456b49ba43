"""--speed: the board's clock against the host's. The controller's uptime and
the kernel log's stamps are board time; --speed N runs it N times as fast, --speed
max jumps over the idle time; bad values are refused with one line naming the
option. The bounds are wide: they tell the three clocks apart, they time nothing."""
import os
import re
import subprocess
import tempfile
import time
import unittest

import vumo_e2e as e2e

STAMP = re.compile(r"^\[\s*(\d+)\.(\d+)\]", re.M)


def board_seconds_during(board, host_seconds):
    """Board seconds the controller's uptime moved by while the host's moved by host_seconds."""
    before = int(board.read("uptime"))
    time.sleep(host_seconds)
    # The uptime is read by the driver's poll, every 3 board seconds.
    return (int(board.read("uptime")) - before) / 1000.0


class Speed(unittest.TestCase):
    def test_host_speed_and_faster(self):
        with e2e.Board() as board:
            board.start()
            normal = board_seconds_during(board, 4.0)
        with e2e.Board(extra_args=["--speed", "50"]) as board:
            board.start()
            fast = board_seconds_during(board, 4.0)
        self.assertLess(normal, 10, "at the host's speed 4 s are at most a few polls")
        self.assertGreater(fast, 60, "50 times as fast: 200 board seconds, give or take polls and load")

    def test_max_runs_days_in_host_seconds(self):
        with e2e.Board(extra_args=["--speed", "max"]) as board:
            board.start()
            moved = board_seconds_during(board, 3.0)
            # Requests are still served while the clock races.
            self.assertNotEqual(board.read("firmware/version"), "-1 -1")
            board.stop()
            with open(board.log_file) as f:
                stamps = [int(s) for s, _ in STAMP.findall(f.read())]
        self.assertGreater(moved, 600, "an idle board runs far ahead of the host")
        self.assertEqual(stamps, sorted(stamps), "the board's clock never goes back")

    def test_bad_speed_is_refused(self):
        tmp = tempfile.mkdtemp(prefix="vumo-e2e-")
        try:
            for bad in ["0", "-2", "abc", "inf", "nan", "2x", "", "1e9"]:
                r = subprocess.run(e2e.vumosim_argv() + ["--mount", os.path.join(tmp, "sys"), "--speed", bad],
                                   capture_output=True, text=True, timeout=20)
                self.assertEqual(r.returncode, 1, bad)
                lines = r.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn("--speed", lines[0])
                self.assertFalse(e2e.mounted(os.path.join(tmp, "sys")))
        finally:
            subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
