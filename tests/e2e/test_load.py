"""A request that sleeps in the driver holds up no other one.

With 32 processes reading mem/mem under the `silence` fault (each read waits out
the driver's controller time-out of 2 s, one after another), value files and
control files are still answered at once, and a stop takes no longer than the
controller wait under way plus a second. After a spell of short memory reads
(work passes between the mount's threads all the time), a read stalled on the
controller still leaves a value read answered at once. The figures are in
bench/bench_load.cpp."""
import ctypes
import os
import signal
import subprocess
import time
import unittest

import vumo_e2e as e2e

READERS = 32
CONTROLLER_WAIT = 2.0  # the driver's longest single wait for the controller, in seconds
MEM_ADDRESS = 0x400FE000  # always in the memory window (system control)

DD_LOOP = f'while :; do dd if="$0" bs=4 count=1 skip={MEM_ADDRESS // 4} status=none; done'
# One descriptor held, a word read again and again at the same offset.
PREAD_LOOP = ("import os, sys\nfd = os.open(sys.argv[1], os.O_RDONLY)\n"
              f"while True:\n    try:\n        os.pread(fd, 4, {MEM_ADDRESS})\n    except OSError:\n        pass\n")


def die_with(parent):
    """In a reader, before its program: SIGKILL when the test's process ends
    however it ends (CTest's time-out kills the script alone), so that no loop
    outlives the test. The kernel ties it to the starting thread: readers are
    started from the script's main thread."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != parent:  # the test ended before the prctl
        os._exit(1)


def memory_readers(board, count, kind="dd"):
    """count processes reading one word of mem/mem in a loop, as separate sessions
    that end with the test."""
    argv = ["sh", "-c", DD_LOOP] if kind == "dd" else ["python3", "-c", PREAD_LOOP]
    parent = os.getpid()
    return [subprocess.Popen(argv + [board.tiva("mem/mem")], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True,
                             preexec_fn=lambda: die_with(parent)) for _ in range(count)]


def stop_all(procs, board=None):
    """Kills the readers; with board, stops it first so that readers killed in
    the middle of a stalled request do not wait out the controller in turn."""
    for p in procs:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if board is not None:
        board.stop()
    for p in procs:
        p.wait()


def seconds(op):
    t0 = time.monotonic()
    op()
    return time.monotonic() - t0


class StalledController(unittest.TestCase):
    def test_unrelated_files_answer_and_the_stop_is_bounded(self):
        for kind in ("dd", "pread"):
            with self.subTest(kind), e2e.Board() as board:
                board.start()
                board.write_control("fault", "silence\n")
                readers = memory_readers(board, READERS, kind)
                try:
                    time.sleep(1.0)  # every reader has its request in the driver
                    timeouts = board.status()["ack_timeouts"]
                    # Each of these waited minutes when the stalled reads held every worker.
                    cases = [
                        ("value file", lambda: board.read_text("adc/UVers")),
                        ("control file read", lambda: board.read_control("fault")),
                        ("control file write", lambda: board.write_control("fault", "silence\n")),
                    ]
                    for name, op in cases:
                        self.assertLess(seconds(op), CONTROLLER_WAIT / 2, name)
                    self.assertEqual(board.read_control("fault"), "silence\n")
                    # The readers really waited in the driver meanwhile: one after
                    # another they wait out the controller's time-out.
                    self.assertTrue(e2e.wait_until(lambda: board.status()["ack_timeouts"] > timeouts,
                                                   3 * CONTROLLER_WAIT), board.status())

                    took = seconds(lambda: self.assertEqual(board.stop(), 0, board.stderr_text()))
                    # One controller wait plus a second, with a second to spare for sanitizer builds.
                    self.assertLess(took, CONTROLLER_WAIT + 2.0)
                    self.assertIn("request(s) still in the driver", board.stderr_text())
                    self.assertFalse(e2e.mounted(board.mount))
                finally:
                    stop_all(readers, board)


class BusyMount(unittest.TestCase):
    ROUNDS = 4
    LOAD_SECONDS = 3.0

    def test_a_stalled_read_after_short_ones_holds_up_nothing(self):
        with e2e.Board() as board:
            board.start()
            for round in range(self.ROUNDS):
                readers = memory_readers(board, 8)
                time.sleep(self.LOAD_SECONDS)
                stop_all(readers)
                board.arm("noreply 0x56")  # the RTC read's command is acknowledged, never answered
                stalled = subprocess.Popen(["cat", board.tiva("rtc/iso8601")], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                try:
                    time.sleep(0.3)  # in the driver, waiting for the reply
                    board.read_text("adc/UVers")
                    answered_first = stalled.poll() is None
                finally:
                    stalled.wait()
                board.clear_faults()
                self.assertNotEqual(stalled.returncode, 0, "the RTC read was to fail")
                self.assertTrue(answered_first, f"round {round}: adc/UVers waited for the stalled RTC read")


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
