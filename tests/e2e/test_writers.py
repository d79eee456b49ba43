"""Writers of one attribute through the mount meet the driver as on sysfs: while
one process's RTC operation waits for the controller, another process writing
the same file gets the driver's EBUSY at once instead of queueing behind it in
the host; two writes through one descriptor still take turns, as kernfs makes
them."""
import errno
import os
import struct
import subprocess
import sys
import threading
import unittest

import vumo_e2e as e2e

STALL = "noreply 0x56"  # the RTC read is acknowledged, never answered: the driver holds the RTC for its wait
SRAM = 0x20000000  # a word that reads at once unless the driver is busy
TIMESTAMP = struct.pack("<q", e2e.WALL_CLOCK)

# One pwrite() at offset 0 by a process of its own; its errno name on standard output.
PWRITE = """
import errno, os, sys
fd = os.open(sys.argv[1], os.O_WRONLY)
try:
    os.pwrite(fd, bytes.fromhex(sys.argv[2]), 0)
    print("ok")
except OSError as e:
    print(errno.errorcode[e.errno])
"""


def pwrite_errno(fd, data):
    try:
        os.pwrite(fd, data, 0)
        return 0
    except OSError as e:
        return e.errno


class SameFileWriters(e2e.BoardTest):
    def setUp(self):
        if "parallel_writes: yes" not in self.board.read_control("status"):
            self.skipTest("the host's FUSE lets writes of one file through one at a time "
                          "(parallel direct writes need FUSE 7.36, Linux 6.2)")
        self.addCleanup(self.board.clear_faults)

    def busy(self):
        """Whether the driver answers a memory read with EBUSY: an RTC operation holds it."""
        fd = os.open(self.board.tiva("mem/mem"), os.O_RDONLY)
        try:
            os.pread(fd, 4, SRAM)
            return False
        except OSError as e:
            return e.errno == errno.EBUSY
        finally:
            os.close(fd)

    def stall_then(self, first):
        """Starts first (an argv) against a controller that leaves the RTC read
        unanswered and returns it once the driver holds the RTC for it."""
        self.board.arm(STALL)
        proc = subprocess.Popen(first, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(proc.communicate)
        self.assertTrue(e2e.wait_until(self.busy, 10), "the first writer never reached the driver")
        return proc

    def test_a_second_process_gets_ebusy_while_the_first_waits(self):
        ctrl, stamp = self.board.tiva("rtc/ctrl"), self.board.tiva("rtc/uxts64bin")
        cases = [
            # name, the first writer, the file the second writes, what it writes
            ("a shell's echo into ctrl", ["sh", "-c", f"echo 2 > {ctrl}"], ctrl, b"2\n"),
            ("pwrite of ctrl", [sys.executable, "-c", PWRITE, ctrl, b"2".hex()], ctrl, b"2"),
            ("pwrite of uxts64bin", [sys.executable, "-c", PWRITE, stamp, TIMESTAMP.hex()], stamp, TIMESTAMP),
        ]
        for name, first, path, data in cases:
            with self.subTest(name):
                proc = self.stall_then(first)
                fd = os.open(path, os.O_WRONLY)
                try:
                    got = pwrite_errno(fd, data)
                    first_still_waiting = proc.poll() is None
                finally:
                    os.close(fd)
                out, err = proc.communicate()
                self.board.clear_faults()
                self.assertEqual(got, errno.EBUSY, os.strerror(got) if got else "the write was taken")
                self.assertTrue(first_still_waiting, "the second write waited for the first one")
                self.assertNotEqual(out.strip(), "ok", "the stalled write was to fail")

    def test_writes_through_one_descriptor_take_turns(self):
        fd = os.open(self.board.tiva("rtc/ctrl"), os.O_WRONLY)
        self.addCleanup(os.close, fd)
        self.board.arm(STALL)
        order, results = [], {}

        def write(name):
            results[name] = pwrite_errno(fd, b"2")
            order.append(name)

        first = threading.Thread(target=write, args=("first",))
        first.start()
        self.assertTrue(e2e.wait_until(self.busy, 10), "the first write never reached the driver")
        write("second")
        first.join()
        # The second reached the driver only once the first had left it, so it
        # met the stalled controller itself instead of the busy flag.
        self.assertEqual(order, ["first", "second"])
        self.assertEqual(results, {"first": errno.EIO, "second": errno.EIO})


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
