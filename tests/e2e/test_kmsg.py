"""The kernel log inside the mount: kmsg holds the log since boot in dmesg form,
as the --log file does; it ends at its current end, so re-reading from one's
offset, tail -f and poll(POLLPRI) follow what the kernel logs next. A standard
output that nobody reads holds up neither kmsg, the log file nor the stop."""
import fcntl
import os
import select
import subprocess
import time
import unittest

import vumo_e2e as e2e

POLL_WAIT_S = 4.0  # one poll period of 3 s and the exchange
# What the driver logs when the analog query is refused at its next poll.
NAK_LINE = "ktiva_wait_ack: received NAK!"


class Kmsg(e2e.BoardTest):
    def kmsg(self):
        return self.board.control("kmsg")

    def test_holds_the_log_since_boot_as_the_log_file(self):
        r = subprocess.run(["cat", self.kmsg()], capture_output=True, text=True, check=True)
        self.assertRegex(r.stdout.splitlines()[0], r"^\[\s+\d+\.\d{6}\] drv_init")
        # The log file may have been written a line further by now, never less.
        self.assertTrue(self.board.log_text().startswith(r.stdout))
        self.assertEqual(os.stat(self.kmsg()).st_size, len(r.stdout.encode()))

    def test_poll_and_reread_from_the_offset_follow_new_lines(self):
        fd = os.open(self.kmsg(), os.O_RDONLY)
        try:
            seen = b""
            while chunk := os.read(fd, 4096):
                seen += chunk
            p = select.poll()
            p.register(fd, select.POLLPRI)
            self.assertEqual(p.poll(0), [])  # nothing new since the read
            self.board.arm("nak 0x5A")
            try:
                events = p.poll(POLL_WAIT_S * 1000)
            finally:
                self.board.clear_faults()
            self.assertTrue(events and events[0][1] & select.POLLPRI, events)
            time.sleep(0.2)  # the rest of the poll's lines
            new = os.read(fd, 65536).decode()
            self.assertIn(NAK_LINE, new)
            self.assertNotIn("drv_init", new)  # only what came after the offset
            self.assertTrue(new.endswith("\n"))
        finally:
            os.close(fd)

    def test_tail_follows(self):
        self.grow_the_log(30)
        with open(self.kmsg()) as f:
            last = f.read().splitlines(True)[-3:]
        tail = subprocess.Popen(["tail", "-n", "3", "-f", "-s", "0.1", self.kmsg()], stdout=subprocess.PIPE,
                                text=True)
        try:
            self.assertEqual([tail.stdout.readline() for _ in last], last)
            self.board.arm("nak 0x5A")
            p = select.poll()
            p.register(tail.stdout, select.POLLIN)
            self.assertTrue(p.poll(POLL_WAIT_S * 1000 + 1000), "tail -f printed nothing")
            self.assertIn(NAK_LINE, tail.stdout.readline() + tail.stdout.readline())
        finally:
            self.board.clear_faults()
            tail.kill()
            tail.wait()

    def grow_the_log(self, lines=80):
        # rtc/ctrl logs the text it refuses: a line of ~190 bytes each.
        for i in range(lines):
            fd = os.open(self.board.tiva("rtc/ctrl"), os.O_WRONLY)
            try:
                os.write(fd, (f"x{i:03d}" + "y" * 150).encode())
            except OSError:
                pass
            finally:
                os.close(fd)
        # The log reaches kmsg through vumosim's own thread, just after the write
        # returned: on a loaded machine the last lines may still be on their way.
        last = f'Invalid input: "x{lines - 1:03d}'
        self.assertTrue(e2e.wait_until(lambda: last in self.board.read_control("kmsg"), 10), "the log never grew")

    def test_tail_n_prints_exactly_the_last_lines(self):
        self.grow_the_log()
        for n in (1, 7, 60, 100000):
            with self.subTest(n=n):
                for _ in range(3):  # the driver may log a line in between
                    with open(self.kmsg()) as f:
                        before = f.read()
                    out = subprocess.run(["tail", "-n", str(n), self.kmsg()], capture_output=True, text=True,
                                         check=True).stdout
                    with open(self.kmsg()) as f:
                        if f.read() == before:
                            break
                self.assertGreater(len(before), 2 * 8192)
                self.assertEqual(out, "".join(before.splitlines(True)[-n:]))

    def test_read_only(self):
        self.assertEqual(e2e.open_errno(self.kmsg(), os.O_WRONLY), e2e.errno.EACCES)


class UnreadStdout(e2e.Board):
    """A board whose standard output is a pipe nobody reads (a small one, full at once)."""

    def start(self, *args, **kwargs):
        r, w = os.pipe()
        fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
        self.pipe = (r, w)
        self.stdout_file = f"/proc/{os.getpid()}/fd/{w}"
        return super().start(*args, **kwargs)

    def cleanup(self):
        super().cleanup()
        for fd in self.pipe:
            os.close(fd)


# Reads of one word that fail at once (the controller refuses the command), each logging a few lines.
NAK_LOOP = ("import os, sys\nfd = os.open(sys.argv[1], os.O_RDONLY)\nfor _ in range(int(sys.argv[2])):\n"
            f"    try:\n        os.pread(fd, 4, {0x400FE000})\n    except OSError:\n        pass\n")


class StalledStdout(unittest.TestCase):
    def test_kmsg_stays_current_and_the_stop_is_prompt(self):
        with UnreadStdout() as board:
            board.start()
            board.arm("nak 0x58")
            subprocess.run(["python3", "-c", NAK_LOOP, board.tiva("mem/mem"), "2000"], check=True, timeout=120)
            log_size = os.path.getsize(board.log_file)
            self.assertGreater(log_size, 16 * 4096)  # far more than the pipe took
            # Every line is in kmsg, whatever standard output does.
            kmsg = board.control("kmsg")
            self.assertTrue(e2e.wait_until(lambda: os.path.getsize(kmsg) >= log_size, 10), (os.path.getsize(kmsg), log_size))
            t0 = time.monotonic()
            self.assertEqual(board.stop(), 0, board.stderr_text())
            self.assertLess(time.monotonic() - t0, 10.0)  # not waiting for a reader of standard output
            self.assertRegex(board.stderr_text(), r"\d+ kernel log line\(s\) did not reach standard output")


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
