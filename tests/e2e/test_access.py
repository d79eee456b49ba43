"""Memory window reads with dd at the identification registers, 64-bit offsets,
and the open rules: EACCES for root where the mode or handlers forbid, and a
non-root user kept out of writes by the normal mode checks."""
import errno
import os
import struct
import subprocess
import unittest

import vumo_e2e as e2e

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
DID0_ADDR = 0x400FE000
# (address, word) of the default board's identification registers
ID_REGISTERS = [(DID0_ADDR, 0x18050102), (DID0_ADDR + 4, 0x10A1606E), (DID0_ADDR + 8, 0x007F007F)]


def dd_word(path, addr, user=()):
    return subprocess.run(list(user) + ["dd", f"if={path}", "bs=4", "count=1", f"skip={addr}",
                                        "iflag=skip_bytes", "status=none"], capture_output=True)


class Access(e2e.BoardTest):
    def test_dd_reads_identification_registers(self):
        for addr, word in ID_REGISTERS:
            with self.subTest(hex(addr)):
                r = dd_word(self.board.tiva("mem/mem"), addr)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, struct.pack("<I", word))

    def test_offsets_pass_with_64_bits(self):
        # The address is the offset's low word, but the handler sees all of it.
        fd = os.open(self.board.tiva("mem/mem"), os.O_RDONLY)
        try:
            self.assertEqual(os.pread(fd, 4, (1 << 32) + DID0_ADDR), struct.pack("<I", ID_REGISTERS[0][1]))
            odd = (5 << 32) + DID0_ADDR + 2
            with self.assertRaises(OSError) as e:
                os.pread(fd, 4, odd)
            self.assertEqual(e.exception.errno, errno.EFAULT)
        finally:
            os.close(fd)
        self.assertTrue(e2e.wait_until(lambda: f"mem_read: Invalid address: {odd}" in self.board.log_text(), 2))

    def test_root_gets_eacces_where_sysfs_gives_it(self):
        cases = [("did", os.O_WRONLY), ("adc/AdcBin", os.O_WRONLY), ("adc/UVers", os.O_RDWR),
                 ("backlight/period", os.O_RDONLY), ("backlight/dutycycle", os.O_RDWR)]
        for rel, flags in cases:
            with self.subTest(rel):
                self.assertEqual(e2e.open_errno(self.board.tiva(rel), flags), errno.EACCES)
        r = subprocess.run(["sh", "-c", f"echo 1 > {self.board.tiva('did')}"], capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Permission denied", r.stderr)

    def test_non_root_opens_mem_for_reading_only(self):
        mem = self.board.tiva("mem/mem")
        # Reading is open to all (0644), but the driver then opens the spidev node
        # with the caller's credentials, and that node is root's alone (0600).
        r = dd_word(mem, DID0_ADDR, NOBODY)
        self.assertIn(b"Input/output error", r.stderr)
        self.assertTrue(e2e.wait_until(lambda: "mem_read: kf_open_locked failed" in self.board.log_text(), 2))
        r = subprocess.run(NOBODY + ["dd", "of=" + mem, "bs=4", "count=1", f"seek={0x20000000}",
                                     "oflag=seek_bytes", "conv=notrunc", "status=none"],
                           input=b"\0\0\0\0", capture_output=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"Permission denied", r.stderr)

    def test_non_root_cannot_write_backlight_or_controls(self):
        for path in [self.board.tiva("backlight/period"), self.board.control("adc_raw")]:
            with self.subTest(path):
                r = subprocess.run(NOBODY + ["sh", "-c", f"echo 1 > {path}"], capture_output=True, text=True)
                self.assertIn("Permission denied", r.stderr)

    def test_bad_control_input_is_einval_and_changes_nothing(self):
        before = self.board.read_control("adc_raw")
        for text in ["1 2 3", "a b c d e f", "1 2 3 4 5 6 7", ""]:
            with self.subTest(text):
                fd = os.open(self.board.control("adc_raw"), os.O_WRONLY)
                try:
                    with self.assertRaises(OSError) as e:
                        os.write(fd, text.encode() or b"\n")
                    self.assertEqual(e.exception.errno, errno.EINVAL)
                finally:
                    os.close(fd)
                self.assertEqual(self.board.read_control("adc_raw"), before)


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
