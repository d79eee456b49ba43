"""Transfers through the mount as sysfs shapes them: binary reads clamped to the
record (64-bit offsets included), and a text file read in pieces from one show,
shown again for a read elsewhere than where the last one ended."""
import os
import unittest

import vumo_e2e as e2e


class Io(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = e2e.Board().__enter__()
        cls.board.start()

    @classmethod
    def tearDownClass(cls):
        cls.board.__exit__(None, None, None)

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


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
