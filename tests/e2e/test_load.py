"""A stalled controller stalls no unrelated file: with 32 processes reading
mem/mem under the `silence` fault (each read waits out the driver's controller
time-out of 2 s, one after another), value files and control files are still
answered at once, and a stop takes no longer than the controller wait under way
plus a second. The figures are in bench/bench_load.cpp."""
import os
import signal
import subprocess
import time
import unittest

import vumo_e2e as e2e

READERS = 32
CONTROLLER_WAIT = 2.0  # the driver's longest single wait for the controller, in seconds
MEM_ADDRESS = 0x40000000  # always in the memory window (peripherals)


def stalled_readers(board):
    """READERS shell loops of dd reading one word of mem/mem, as separate sessions."""
    script = f'while :; do dd if="$0" bs=4 count=1 skip={MEM_ADDRESS // 4} 2>/dev/null; done'
    return [subprocess.Popen(["sh", "-c", script, board.tiva("mem/mem")], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True) for _ in range(READERS)]


def stop_all(procs):
    for p in procs:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()


def seconds(op):
    t0 = time.monotonic()
    op()
    return time.monotonic() - t0


class StalledController(unittest.TestCase):
    def test_unrelated_files_answer_and_the_stop_is_bounded(self):
        with e2e.Board() as board:
            board.start()
            board.write_control("fault", "silence\n")
            readers = stalled_readers(board)
            try:
                time.sleep(1.0)  # every reader has its request in the driver
                # Each of these waited minutes when the stalled reads held every worker.
                cases = [
                    ("value file", lambda: board.read_text("adc/UVers")),
                    ("control file read", lambda: board.read_control("fault")),
                    ("control file write", lambda: board.write_control("fault", "silence\n")),
                ]
                for name, op in cases:
                    with self.subTest(name):
                        self.assertLess(seconds(op), CONTROLLER_WAIT / 2)
                self.assertEqual(board.read_control("fault"), "silence\n")

                took = seconds(lambda: self.assertEqual(board.stop(), 0, board.stderr_text()))
                # One controller wait plus a second, with a second to spare for sanitizer builds.
                self.assertLess(took, CONTROLLER_WAIT + 2.0)
                self.assertIn("request(s) still in the driver", board.stderr_text())
                self.assertFalse(e2e.mounted(board.mount))
            finally:
                stop_all(readers)


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
