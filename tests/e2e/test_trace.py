"""The protocol trace: --trace writes every chip-select cycle of the poll with
its decoded meaning; the trace control file switches it off and on (into another
file) and refuses what it does not understand; a reply with a bad checksum is
traced as such, followed by the driver's resynchronisation."""
import errno
import os
import time
import unittest

import vumo_e2e as e2e
import vumosim

POLL_WAIT_S = 4.0  # one poll period of 3 s and the exchange


def events(lines):
    return [ev for line in lines for ev in line["events"]]


class Trace(e2e.BoardTest):
    @classmethod
    def setUpClass(cls):
        cls.board = e2e.Board(extra_args=["--trace", "trace.txt"])
        cls.board.trace_file = os.path.join(os.getcwd(), "trace.txt")
        # --trace relative to vumosim's directory (the test's); removed at the end.
        try:
            os.remove(cls.board.trace_file)
        except FileNotFoundError:
            pass
        cls.board.__enter__()
        try:
            cls.board.start()
        except BaseException:
            cls.board.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.board.__exit__(None, None, None)
        try:
            os.remove(cls.board.trace_file)
        except FileNotFoundError:
            pass

    def test_01_first_poll_traced_and_decoded(self):
        lines = self.board.trace()
        self.assertTrue(lines)
        self.assertTrue(all(l["mode"] == "app" for l in lines))
        frames = [ev for ev in events(lines) if ev["event"] == "frame"]
        # The load detects the RTC through the I2C pass-through, named as the chip's registers.
        detect = frames.pop(0)
        self.assertEqual((detect["cmd"], detect["dev"], detect["reg"], detect["count"]),
                         ("0x56", "0x6F(MCP7940)", "0x00(RTCSEC)", "7"))
        regs = next(ev for ev in events(lines) if ev["event"] == "reply" and ev["cmd"] == "0x56")
        self.assertEqual([k for k in regs if k.startswith("RTC")],
                         ["RTCSEC", "RTCMIN", "RTCHOUR", "RTCWKDAY", "RTCDATE", "RTCMTH", "RTCYEAR"])
        self.assertEqual([(f["cmd"], f["words"][0], f["sum"]) for f in frames[:8]],
                         [("0x20", "Ping", "ok"), ("0x58", "GetAddress", "ok"), ("0x58", "GetAddress", "ok"),
                          ("0x58", "GetAddress", "ok"), ("0x51", "GetFirmwareVersion", "ok"),
                          ("0x5A", "GetADC", "ok"), ("0x5C", "GetUptime", "ok"), ("0x23", "GetStatus", "ok")])
        adc = next(ev for ev in events(lines) if ev["event"] == "reply" and ev["cmd"] == "0x5A")
        self.assertEqual(adc["raw"].split(","), self.board.read_control("adc_raw").split())
        # Bytes and times as the wire carried them: the ping frame, then rising ticks.
        ping = next(l for l in lines if l["events"][0]["event"] == "frame" and l["events"][0]["cmd"] == "0x20")
        self.assertEqual(ping["tx"], bytes([0x03, 0x20, 0x20]))
        ticks = [l["jiffies"] for l in lines]
        self.assertEqual(ticks, sorted(ticks))

    def test_02_bad_reply_checksum_and_resync(self):
        self.board.arm("badsum 0x5A")
        mark = len(self.board.trace())
        try:
            self.assertTrue(e2e.wait_until(
                lambda: any(ev["event"] == "resync-start" for ev in events(self.board.trace()[mark:])), POLL_WAIT_S))
        finally:
            self.board.clear_faults()
        evs = events(self.board.trace()[mark:])
        bad = next(i for i, ev in enumerate(evs) if ev["event"] == "reply" and ev["cmd"] == "0x5A")
        self.assertTrue(evs[bad]["sum"].startswith("bad("), evs[bad])
        self.assertEqual([ev["event"] for ev in evs[bad + 1:bad + 3]], ["no-host-ack", "resync-start"])
        self.assertGreaterEqual(self.board.status()["bad_checksum"], 1)

    def test_03_control_file_off_and_on_elsewhere(self):
        trace = self.board.control("trace")
        self.assertEqual(self.board.read_control("trace"), f"on {self.board.trace_file}\n")
        for bad in ("maybe", "on relative.txt", "on /a b", "on /no/such/dir/trace.txt"):
            with self.subTest(bad):
                with self.assertRaises(OSError) as e:
                    self.board.write_control("trace", bad)
                self.assertIn(e.exception.errno, (errno.EINVAL, errno.ENOENT))
                self.assertEqual(self.board.read_control("trace"), f"on {self.board.trace_file}\n")
        self.board.trace_off()
        self.assertEqual(self.board.read_control("trace"), "off\n")
        size = os.path.getsize(self.board.trace_file)
        time.sleep(POLL_WAIT_S)  # a poll passes untraced
        self.assertEqual(os.path.getsize(self.board.trace_file), size)
        other = os.path.join(self.board.tmp, "other.txt")
        self.board.trace_on(other)
        self.assertEqual(self.board.read_control("trace"), f"on {other}\n")
        self.assertTrue(e2e.wait_until(lambda: len(self.board.trace(other)) > 0, POLL_WAIT_S))
        self.board.trace_off()
        # Every line of the file is a whole trace line.
        with open(other) as f:
            for line in f:
                vumosim.parse_trace_line(line)
        self.assertEqual(trace, self.board.control("trace"))


class Refused(unittest.TestCase):
    def test_trace_file_that_cannot_be_opened(self):
        board = e2e.Board(extra_args=["--trace", "/no/such/dir/trace.txt"])
        try:
            with self.assertRaises(RuntimeError):
                board.start()
            self.assertEqual(board.stop(), 1)
            self.assertEqual(board.stderr_text(),
                             "vumosim: cannot open trace file /no/such/dir/trace.txt: No such file or directory\n")
            self.assertFalse(os.path.isdir(board.mount) and e2e.mounted(board.mount))
        finally:
            board.cleanup()


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
