"""Transfers through the mount as sysfs shapes them: binary reads clamped to the
record (64-bit offsets included), a text file read in pieces from one show,
shown again for a read elsewhere than where the last one ended, and at most one
page handed to a handler per read() or write()."""
import errno
import os
import struct
import unittest

import vumo_e2e as e2e


class Io(e2e.BoardTest):
    def test_binary_reads_are_clamped_to_the_record(self):
        # (offset, count, bytes returned) on the 24-byte adc/AdcBin
        cases = [(0, 4096, 24), (0, 7, 7), (20, 100, 4), (23, 1, 1), (24, 4, 0), (100, 4, 0),
                 ((1 << 40) + 4, 4, 0), (0, 0, 0)]
        fd = os.open(self.board.tiva("adc/AdcBin"), os.O_RDONLY)
        try:
            whole = os.pread(fd, 24, 0)
            for off, count, n in cases:
                with self.subTest(off=off, count=count):
                    got = os.pread(fd, count, off)
                    self.assertEqual(len(got), n)
                    self.assertEqual(got, whole[off:off + n])
        finally:
            os.close(fd)

    def test_text_read_in_pieces_comes_from_one_show(self):
        fd = os.open(self.board.tiva("did"), os.O_RDONLY)
        try:
            pieces = []
            while True:
                b = os.read(fd, 5)
                if not b:
                    break
                pieces.append(b)
            whole = b"".join(pieces)
            self.assertTrue(whole.startswith(b"DID0: 18050102\nDID1: 10A1606E\n"), whole)
            # pread at an offset other than where the last read ended shows again and skips.
            self.assertEqual(os.pread(fd, 4, 6), whole[6:10])
            os.lseek(fd, 0, os.SEEK_SET)
            self.assertEqual(os.read(fd, 4096), whole)
        finally:
            os.close(fd)

    def test_mem_handlers_get_at_most_a_page(self):
        fd = os.open(self.board.tiva("mem/mem"), os.O_RDWR)
        try:
            # The handler returns its one word, whatever the caller asked for.
            self.assertEqual(os.pread(fd, 8192, 0x400FE000), struct.pack("<I", 0x18050102))
            with self.assertRaises(OSError) as e:
                os.pwrite(fd, bytes(8192), 0x20000000)
            self.assertEqual(e.exception.errno, errno.EINVAL)
        finally:
            os.close(fd)
        self.assertTrue(e2e.wait_until(
            lambda: "mem_write: Invalid buffer size: 4096 (must be 4)" in self.board.log_text(), 2))


PAGE = 4096
BLOB_SIZE = 8192


def blob_bytes(off, n):
    """What e2emod's blob holds at off..off+n."""
    return bytes(((k ^ (k >> 8)) & 0xFF) for k in range(off, off + n))


class PageSizedTransfers(e2e.BoardTest):
    """Through e2emod, whose blob is two pages and whose sink tells what its
    store received (count, and where the NUL after it is) and takes one line."""

    test_module = "e2emod"
    ready = "e2e/sink"

    def path(self, name):
        return os.path.join(self.board.mount, "e2e", name)

    def test_one_read_gets_at_most_a_page(self):
        # (offset, count, bytes returned)
        cases = [(0, 8192, PAGE), (0, 1 << 20, PAGE), (100, 8192, PAGE), (PAGE, 8192, PAGE),
                 (6000, 8192, BLOB_SIZE - 6000), (BLOB_SIZE - 2, 8192, 2), (BLOB_SIZE, 8192, 0)]
        fd = os.open(self.path("blob"), os.O_RDONLY)
        try:
            for off, count, n in cases:
                with self.subTest(off=off, count=count):
                    self.assertEqual(os.pread(fd, count, off), blob_bytes(off, n))
            # A reader that loops gets the whole file, a page at a time.
            os.lseek(fd, 0, os.SEEK_SET)
            sizes = []
            while chunk := os.read(fd, 3 * PAGE):
                sizes.append(len(chunk))
            self.assertEqual(sizes, [PAGE, PAGE])
        finally:
            os.close(fd)

    def test_one_write_hands_store_at_most_a_page(self):
        # (data written in one write(), its result = what store returned,
        #  store's count and the length up to the NUL kernfs puts after the data)
        cases = [(b"12\n", 3, "3 3"),
                 (b"ab\ncd", 3, "5 5"),
                 (b"a\0b\n", 4, "4 1"),
                 (b"x" * 8192, PAGE, "4096 4096"),
                 (b"y" * PAGE + b"\n", PAGE, "4096 4096"),
                 (b"z" * 10 + b"\n" + b"z" * 8000, 11, "4096 4096")]
        for data, written, seen in cases:
            with self.subTest(data=data[:12], size=len(data)):
                fd = os.open(self.path("sink"), os.O_WRONLY)
                try:
                    self.assertEqual(os.write(fd, data), written)
                finally:
                    os.close(fd)
                with open(self.path("sink")) as f:
                    self.assertEqual(f.read(), seen + "\n")


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
