"""vumospistub's RTC commands on boards with either chip and with none: -r reads
the chip's time, -w copies the board's system clock into it and -s the chip's
time into the board's clock (both print the host's time, which on a board is
another clock), -t runs the I2C test, which the DS3231 answers with the driver's
error; without a chip the type check stops -w, -s and -r, and -t gets the
driver's refusal."""
import datetime
import os
import re
import subprocess
import time
import unittest

import vumo_e2e as e2e

RTC_START = 1709211909      # 2024-02-29 13:05:09
BOARD_CLOCK = e2e.WALL_CLOCK  # the board's system clock at boot, not the host's
SLACK_S = 10                # the clocks run on while the board starts and the tool runs
# time() in the tool may read a coarse clock a tick behind Python's, hence "- 1" below.


def run_tool(board, *args):
    cmd = e2e.tool_argv() + list(args)
    r = subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, VUMO_SYSFS=board.mount),
                       timeout=30)
    return r.returncode, r.stdout, r.stderr


def seconds(text):
    """The seconds since 1970 of a "%y/%m/%d,%H:%M:%S" text (UTC)."""
    return datetime.datetime.strptime(text, "%y/%m/%d,%H:%M:%S").replace(
        tzinfo=datetime.timezone.utc).timestamp()


def chip_board(chip):
    return f'[rtc]\nchip = "{chip}"\ntime = {RTC_START}\n'


class RtcCommands:
    """The rows shared by both chips, mixed into a BoardTest that names the chip's
    board and its index in the tool's output."""

    index = None

    def tool(self, *args):
        return run_tool(self.board, *args)

    def rtc_time(self):
        return int(self.board.read_control("rtc_time"))

    def printed_time(self, pattern, out):
        m = re.fullmatch(pattern, out)
        self.assertTrue(m, out)
        return seconds(m.group(1))

    def test_read_rtc(self):
        self.board.write_control("rtc_time", str(RTC_START))
        rc, out, err = self.tool("-r")
        self.assertEqual((rc, err), (0, ""))
        t = self.printed_time(r'RTCTIME\(ok/%d\) "(.*)"\n' % self.index, out)
        self.assertTrue(RTC_START <= t <= RTC_START + SLACK_S, out)

    def test_system_time_to_rtc(self):
        before = time.time()
        rc, out, err = self.tool("-w")
        self.assertEqual((rc, err), (0, ""))
        # it prints the host's time, and the driver copied the board's clock
        self.assertTrue(int(before) - 1 <= self.printed_time(r'SYSTIME\(%d\) "(.*)"\n' % self.index, out) <= time.time())
        self.assertTrue(BOARD_CLOCK <= self.rtc_time() <= BOARD_CLOCK + 300, self.rtc_time())

    def test_rtc_to_system_time(self):
        target = 1893456000  # 2030-01-01: the board's clock is set from the chip
        self.board.write_control("rtc_time", str(target))
        before = time.time()
        rc, out, err = self.tool("-s")
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(int(before) - 1 <= self.printed_time(r'RTCTIME\(ok/%d\) "(.*)"\n' % self.index, out)
                        <= time.time())
        # copied back with -w, the board's clock shows the chip's time of then
        self.board.write_control("rtc_time", str(RTC_START))
        self.assertEqual(self.tool("-w")[0], 0)
        self.assertTrue(target <= self.rtc_time() <= target + SLACK_S, self.rtc_time())
        self.board.write_control("rtc_time", str(BOARD_CLOCK))
        self.assertEqual(self.tool("-s")[0], 0)


class Mcp7940(RtcCommands, e2e.BoardTest):
    index = 0
    board_toml = chip_board("mcp7940")

    def test_i2c_test(self):
        self.assertEqual(self.tool("-t"), (0, "I2C-Test Success!\n", ""))


class Ds3231(RtcCommands, e2e.BoardTest):
    index = 1
    board_toml = chip_board("ds3231")

    def test_i2c_test_is_not_supported(self):
        # the driver's -ELNRNG, as strerror words it; a failure is never exit 0
        self.assertEqual(self.tool("-t"), (255, "", "Error: Link number out of range!\n"))


class NoChip(e2e.BoardTest):
    """No RTC fitted: the driver reports "Unknown"; the clock commands stop at the
    type check, -t still asks the driver, which refuses."""

    board_toml = '[rtc]\nchip = "none"\n'

    def tool(self, *args):
        return run_tool(self.board, *args)

    def test_clock_commands_stop_at_the_type(self):
        self.assertEqual(self.board.read_text("rtc/type"), "Unknown\n")
        for cmd in ["-w", "-s", "-r"]:
            with self.subTest(cmd):
                self.assertEqual(self.tool(cmd), (255, "", "Error: RTC-Type unknown!\n"))

    def test_i2c_test_reaches_the_driver(self):
        self.assertEqual(self.tool("-t"), (255, "", "Error: No such device!\n"))
        self.assertTrue(e2e.wait_until(lambda: "krtc_test_i2c: Invalid RTC-Type!" in self.board.log_text(), 2))


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
