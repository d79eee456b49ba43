"""The rtc files through the mount with each chip: cat, dd of the 8-byte
timestamp both ways, printf and echo into rtc/ctrl, the chip's time as the
rtc_time control shows it, a stopped oscillator reported as an error, raw
register bytes (rtc_regs) that no clock shows refused, 12-hour mode read and
counted, the year's roll-over, and the system clock starting from the host's."""
import calendar
import errno
import os
import struct
import subprocess
import time
import unittest

import vumo_e2e as e2e

LEAP_AFTERNOON = 1709211909  # 2024-02-29T13:05:09Z
SLACK = 5  # seconds the clocks may run on between two looks


def sh(cmd):
    return subprocess.run(["sh", "-c", cmd], capture_output=True, text=True)


def write_errno(path, data):
    """The errno of one write() of data, 0 when it is taken whole."""
    fd = os.open(path, os.O_WRONLY)
    try:
        return 0 if os.write(fd, data) == len(data) else -1
    except OSError as e:
        return e.errno
    finally:
        os.close(fd)


def iso_seconds(text):
    """Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS+00:00\\n"."""
    assert text.endswith("+00:00\n") and len(text) == 26, repr(text)
    return calendar.timegm(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S"))


class RtcFiles:
    """What both chips do; chip_type and test_result name the differences."""

    chip_type = ""
    st = 0  # the seconds register's oscillator bit that keeps the chip running

    def setUp(self):
        self.board.write_control("fault", "clear")
        self.board.write_control("rtc_time", str(LEAP_AFTERNOON))

    def chip_time(self):
        return int(self.board.read_control("rtc_time"))

    def ctrl(self, text):
        return sh(f"printf '{text}' > {self.board.tiva('rtc/ctrl')}")

    def test_type_names_the_chip(self):
        r = subprocess.run(["cat", self.board.tiva("rtc/type")], capture_output=True, text=True)
        self.assertEqual(r.stdout, self.chip_type + "\n")

    def test_iso8601_shows_the_chip_time(self):
        r = subprocess.run(["cat", self.board.tiva("rtc/iso8601")], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("2024-02-29T13:05:"), r.stdout)
        self.assertLess(abs(iso_seconds(r.stdout) - LEAP_AFTERNOON), SLACK)

    def test_dd_reads_eight_bytes_of_seconds(self):
        r = subprocess.run(["dd", f"if={self.board.tiva('rtc/uxts64bin')}", "bs=8", "count=1", "status=none"],
                           capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout), 8)
        (t,) = struct.unpack("<q", r.stdout)
        self.assertLess(abs(t - self.chip_time()), SLACK)

    def test_dd_writes_eight_bytes_of_seconds(self):
        t = 4102444799  # the last second the RTC files accept
        r = subprocess.run(["dd", f"of={self.board.tiva('rtc/uxts64bin')}", "bs=8", "count=1", "status=none"],
                           input=struct.pack("<q", t), capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(self.chip_time() - t, SLACK)
        # The log's own thread writes the line, maybe after the write returned.
        self.assertTrue(e2e.wait_until(lambda: "Setting RTC to 2099-12-31T23:59:59 UTC" in self.board.log_text(), 2))

    def test_dd_write_outside_the_century_is_refused(self):
        r = subprocess.run(["dd", f"of={self.board.tiva('rtc/uxts64bin')}", "bs=8", "count=1", "status=none"],
                           input=struct.pack("<q", 4102444800), capture_output=True, text=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"Invalid argument", r.stderr)
        self.assertLess(abs(self.chip_time() - LEAP_AFTERNOON), SLACK)

    def test_ctrl_copies_both_ways(self):
        # The only test that sets the system clock: it started at WALL_CLOCK and
        # has run for the board's lifetime until "2" below.
        r = self.ctrl("\\001")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreaterEqual(self.chip_time(), e2e.WALL_CLOCK)
        self.assertLess(self.chip_time(), e2e.WALL_CLOCK + 600)
        self.board.write_control("rtc_time", str(LEAP_AFTERNOON))
        self.assertEqual(self.ctrl("2").returncode, 0)  # system clock := 2024-02-29T13:05:09
        self.board.write_control("rtc_time", "946684800")
        r = sh(f"echo 1 > {self.board.tiva('rtc/ctrl')}")  # "1\n": back into the chip
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(abs(self.chip_time() - LEAP_AFTERNOON), SLACK)

    def test_ctrl_refuses_what_is_no_command(self):
        for text in [b"12", b"4", b"1\r\n"]:
            with self.subTest(text):
                self.assertEqual(write_errno(self.board.tiva("rtc/ctrl"), text), errno.EINVAL)

    def iso(self):
        return subprocess.run(["cat", self.board.tiva("rtc/iso8601")], capture_output=True, text=True)

    def invalid_lines(self):
        return self.board.log_text().count("_get_date_time: Invalid date/time in RTC: ")

    def test_registers_no_clock_shows_are_an_io_error(self):
        for name, regs in (("seconds_5a", f"00 {0x5A | self.st:02X}"), ("hour_24", "02 24"),
                           ("hour_0_in_12h_mode", "02 40"), ("day_32", "04 32"), ("february_30", "04 30 02"),
                           ("month_13", "05 13"), ("year_a0", "06 A0"), ("february_29_of_2025", "04 29 02 25")):
            with self.subTest(name):
                self.board.write_control("rtc_time", str(LEAP_AFTERNOON))
                before = self.invalid_lines()
                self.board.write_control("rtc_regs", regs)
                self.assertEqual(self.board.read_control("rtc_time"), "invalid\n")
                r = self.iso()
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertIn("Input/output error", r.stderr)
                self.assertTrue(e2e.wait_until(lambda: self.invalid_lines() > before, 2), self.board.log_text())

    def test_12_hour_mode_is_read_as_the_chip_shows_it(self):
        for hours, shown in (("72", "12"), ("52", "00"), ("71", "23"), ("41", "01"), ("69", "21")):
            with self.subTest(hours):
                self.board.write_control("rtc_time", str(LEAP_AFTERNOON))
                self.board.write_control("rtc_regs", "02 " + hours)
                r = self.iso()
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(f"2024-02-29T{shown}:05:"), r.stdout)

    def test_the_chip_counts_in_12_hour_mode_into_the_next_day(self):
        # 11:59:59 PM on the leap day: a second later 12 AM of 1 March.
        self.board.write_control("rtc_regs", f"00 {0x59 | self.st:02X} 59 71")
        self.assertTrue(e2e.wait_until(lambda: self.iso().stdout.startswith("2024-03-01T00:00:0"), 3),
                        self.iso().stdout)
        self.assertEqual(self.board.read_control("rtc_regs").split()[3], "52", "still in 12-hour mode")

    def test_stopped_oscillator_is_an_error(self):
        self.board.write_control("fault", "osc_never_starts")
        r = subprocess.run(["cat", self.board.tiva("rtc/iso8601")], capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Input/output error", r.stderr)
        self.assertTrue(e2e.wait_until(lambda: "_get_date_time: Oscillator not running!" in self.board.log_text(), 2))
        # Setting the chip starts it again once the fault is gone.
        self.board.write_control("fault", "clear")
        self.assertEqual(self.ctrl("1").returncode, 0)
        r = subprocess.run(["cat", self.board.tiva("rtc/iso8601")], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)


class Mcp7940(RtcFiles, e2e.BoardTest):
    board_toml = '[rtc]\nchip = "mcp7940"\n'
    chip_type = "MCP7940"
    st = 0x80

    def test_2099_rolls_into_2000(self):
        # No century bit: the chip goes on in 2000, which the driver shows.
        self.board.write_control("rtc_regs", "00 D9 59 23 05 31 12 99")
        self.assertTrue(e2e.wait_until(lambda: self.iso().stdout.startswith("2000-01-01T00:00:0"), 3),
                        self.iso().stdout)

    def test_3_runs_the_memory_test(self):
        r = self.ctrl("3")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(e2e.wait_until(lambda: "ctrl_store: I2C-Test success!" in self.board.log_text(), 2))


class Ds3231(RtcFiles, e2e.BoardTest):
    board_toml = '[rtc]\nchip = "ds3231"\n'
    chip_type = "DS3231"

    def test_2100_is_never_shown_as_a_year_of_2000_2099(self):
        # Set as 2100-01-01 and rolled over into it from 2099: the century bit is refused.
        for regs in ("04 01 81 00", "00 59 59 23 05 31 12 99"):
            with self.subTest(regs):
                self.board.write_control("rtc_time", str(LEAP_AFTERNOON))
                self.board.write_control("rtc_regs", regs)
                self.assertTrue(e2e.wait_until(lambda: self.board.read_control("rtc_regs").split()[5:8] ==
                                               ["01", "81", "00"], 3), self.board.read_control("rtc_regs"))
                before = self.invalid_lines()
                r = self.iso()
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertIn("Input/output error", r.stderr)
                self.assertTrue(e2e.wait_until(lambda: self.invalid_lines() > before, 2))

    def test_3_is_not_supported(self):
        self.assertEqual(write_errno(self.board.tiva("rtc/ctrl"), b"3"), errno.ELNRNG)
        self.assertTrue(e2e.wait_until(lambda: "ctrl_store: I2C-Test error: -524!" in self.board.log_text(), 2))


class HostClock(unittest.TestCase):
    def test_system_clock_starts_from_the_hosts(self):
        with e2e.Board(wall_clock=None) as board:
            board.start()
            r = sh(f"echo 1 > {board.tiva('rtc/ctrl')}")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertLess(abs(iso_seconds(board.read_text("rtc/iso8601")) - time.time()), SLACK)


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
