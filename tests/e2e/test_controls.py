"""The simulator's control files through the mount: each writable one takes its
setting and shows it back, refuses bad text with EINVAL and keeps its value, and
the read-only ones cannot be opened for writing, not even by root."""
import errno
import os
import unittest

import vumo_e2e as e2e

# file, a good setting, what the file then shows
GOOD = [
    ("adc_raw", "100 200 300 400 500 600", "100 200 300 400 500 600\n"),
    ("version", "3 301", "3 301\n"),
    ("fault", "nak 0x5A", "nak 0x5A\n"),
]
BAD = [
    # The last: its first page alone would read as six words, the last one cut short.
    ("adc_raw", ["1 2 3", "1 2 3 4 5 x", "1 2 3 4 5 65536", " " * 4085 + "1 2 3 4 5 6789"]),
    ("version", ["3", "a b"]),
    ("rtc_time", ["yesterday", "100"]),
    ("fault", ["no_such_fault"]),
]


def write(path, text):
    """The errno of one write() of text, 0 when it was taken whole."""
    fd = os.open(path, os.O_WRONLY)
    try:
        return 0 if os.write(fd, text.encode()) == len(text) else -1
    except OSError as e:
        return e.errno
    finally:
        os.close(fd)


class Controls(e2e.BoardTest):
    def test_settings_show_back(self):
        for name, text, shown in GOOD:
            with self.subTest(name):
                self.assertEqual(write(self.board.control(name), text), 0)
                self.assertEqual(self.board.read_control(name), shown)
        self.assertEqual(write(self.board.control("fault"), "clear"), 0)
        self.assertEqual(self.board.read_control("fault"), "")

    def test_bad_settings_are_einval_and_change_nothing(self):
        for name, texts in BAD:
            before = self.board.read_control(name)
            for text in texts:
                with self.subTest(name=name, text=text if len(text) < 40 else f"{len(text)} bytes"):
                    reported = len(self.refusals())
                    self.assertEqual(write(self.board.control(name), text), errno.EINVAL)
                    if name != "rtc_time":  # the chip's clock runs on
                        self.assertEqual(self.board.read_control(name), before)
                    # vumosim says why on its standard error, in one line.
                    new = self.refusals()[reported:]
                    self.assertEqual(len(new), 1, new)
                    self.assertTrue(new[0].startswith(f"vumosim: kernel/debug/vumosim/{name}: refused "), new[0])
                    self.assertIn(": Invalid argument", new[0])
                    self.assertIn("; it takes ", new[0])

    def test_a_refusal_report_shows_the_text_safely_and_short(self):
        reported = len(self.refusals())
        self.assertEqual(write(self.board.control("version"), "1\x1b[2J" + "9" * 100 + "\n"), errno.EINVAL)
        new = self.refusals()[reported:]
        self.assertEqual(len(new), 1, new)
        self.assertIn('refused "1\\x1b[2J' + "9" * 55 + '"...: Invalid argument', new[0])

    def refusals(self):
        self.board.stderr.flush()
        return [l for l in self.board.stderr_text().splitlines() if ": refused " in l]

    def test_read_only_controls_refuse_writers(self):
        for name in ["backlight", "flash"]:
            with self.subTest(name):
                self.assertEqual(e2e.open_errno(self.board.control(name), os.O_WRONLY), errno.EACCES)

    def test_rtc_time_sets_the_chip(self):
        t = 2000000000
        self.assertEqual(write(self.board.control("rtc_time"), str(t)), 0)
        self.assertLess(abs(int(self.board.read_control("rtc_time")) - t), 5)


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
