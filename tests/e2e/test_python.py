"""The vumosim package: its example runs against the built board, and its
inverse of the driver's ADC scaling gives, through the real driver, the texts
it promises for every channel."""
import errno
import os
import subprocess
import sys
import threading
import time
import unittest

import vumo_e2e as e2e
import vumosim
from vumosim import adc

PYTHON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python")
EXAMPLE = os.path.join(PYTHON, "examples", "quickstart.py")


class Scaling(unittest.TestCase):
    def test_inverse_finds_a_raw_word_for_every_shown_value(self):
        for ch in adc.CHANNELS:
            with self.subTest(ch):
                for raw in range(0, 4096, 7):
                    value = adc.shown(ch, raw) / adc.scale(ch)
                    self.assertEqual(adc.shown(ch, adc.raw_for(ch, value)), adc.shown(ch, raw), raw)

    def test_driver_scaling_table(self):
        # The driver's own edge cases: raw 0x0FFF and 1000 for the voltages, the KTY curve's ends.
        rows = [("UVers", 0x0FFF, "44.13"), ("UVers", 1000, "11.08"), ("UBatV3", 0x0FFF, "4.99"),
                ("UV5Vsys", 0x0FFF, "5.69"), ("TempBoard", 199, "125.00"), ("TempBoard", 200, "124.90"),
                ("TempBoard", 352, "100.00"), ("TempBoard", 3704, "-24.90"), ("TempBoard", 65535, "-25.00"),
                ("TempTIVA", 2048, "53.75"), ("TempTIVA", 4095, "-39.95")]
        for ch, raw, text in rows:
            with self.subTest(ch=ch, raw=raw):
                self.assertEqual(adc.text(ch, raw), text)

    def test_out_of_range_is_refused(self):
        for ch, value in [("TempBoard", 130.0), ("TempBoard", -30.0), ("UVers", 0.1), ("TempTIVA", 150.0)]:
            with self.subTest(ch):
                with self.assertRaises(ValueError):
                    adc.raw_for(ch, value)


class ThroughTheDriver(e2e.BoardTest):
    def test_set_adc_in_volts_and_degrees(self):
        want = {"UVers": 24.0, "UBatV3": 3.1, "TempBoard": -1.5, "UV5Vsys": 4.95, "UV3V6Bat": 3.6, "TempTIVA": 30.0}
        raw = self.board.set_adc(**want)
        for ch, value in want.items():
            with self.subTest(ch):
                text = adc.text(ch, raw[adc.CHANNELS.index(ch)])
                self.assertAlmostEqual(float(text), value, delta=0.06)
                self.board.wait_for(f"adc/{ch}", text, timeout=4.0)


class Follow(unittest.TestCase):
    def test_follow_trace_and_kmsg_see_a_refused_query(self):
        with e2e.Board(extra_args=["--trace", "/dev/null"]) as board:
            board.start()
            board.trace_on()
            board.arm("nak 0x5A")
            naks = (ev for line in board.follow_trace(timeout=5.0) for ev in line["events"]
                    if ev["event"] == "nak")
            self.assertEqual(next(naks)["cmd"], "0x5A")
            self.assertIn("received NAK", board.wait_for_log("ktiva_wait_ack", timeout=5.0))
            board.clear_faults()


class Example(unittest.TestCase):
    def test_quickstart_runs(self):
        env = dict(os.environ, VUMOSIM=e2e.ARGS.vumosim, VUMOSIM_EMULATOR=" ".join(e2e.ARGS.emulator))
        r = subprocess.run([sys.executable, EXAMPLE], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("UVers 12.50 V, TempBoard 40.00 C", r.stdout)
        self.assertIn("mode application", r.stdout)
        self.assertIn("traced ADC reply: 1133,", r.stdout)
        self.assertIn("drv_init", r.stdout)


class Robust(unittest.TestCase):
    def test_a_board_started_in_a_thread_outlives_the_thread(self):
        boards = []
        t = threading.Thread(target=lambda: boards.append(e2e.Board().__enter__().start()))
        t.start()
        t.join()
        board = boards[0]
        try:
            time.sleep(1.0)  # the stop signal of a thread-bound parent would have come by now
            self.assertIsNone(board.proc.poll(), board.stderr_text())
            self.assertTrue(board.read("adc/UVers"))
        finally:
            board.__exit__(None, None, None)

    def test_a_killed_script_leaves_no_directory(self):
        script = ("import sys, time; sys.path.insert(0, sys.argv[1]); import vumosim\n"
                  "b = vumosim.Board(vumosim=sys.argv[2], emulator=sys.argv[3:]).__enter__()\n"
                  "print(b.tmp, flush=True); time.sleep(600)\n")
        p = subprocess.Popen([sys.executable, "-c", script, PYTHON, e2e.ARGS.vumosim, *e2e.ARGS.emulator],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(p.stderr.close)
        self.addCleanup(p.stdout.close)
        tmp = p.stdout.readline().strip()
        self.assertTrue(tmp and os.path.isdir(tmp), p.stderr.read() if not tmp else tmp)
        p.kill()
        p.wait()
        self.assertTrue(e2e.wait_until(lambda: not os.path.exists(tmp), 30), f"{tmp} is still there")

    def test_reasons(self):
        with self.assertRaises(vumosim.BoardError) as e:
            with vumosim.Board(vumosim="/no/such/vumosim"):
                pass
        self.assertIn("vumosim not found at /no/such/vumosim", str(e.exception))
        self.assertIn("make build", str(e.exception))
        with e2e.Board() as board:
            board.start()
            with self.assertRaises(vumosim.BoardError) as e:
                board.arm("nak 0x5A", "frobnicate 3")
            self.assertIsInstance(e.exception, OSError)  # callers that catch OSError still do
            self.assertEqual(e.exception.errno, errno.EINVAL)
            self.assertIn("refused", str(e.exception))
            self.assertIn("frobnicate", str(e.exception))
            self.assertEqual(board.faults(), [])
            with self.assertRaises(vumosim.BoardError) as e:
                board.wait_for("adc/UVers", "99.99", timeout=0.3)
            self.assertIn(f"last read {board.read('adc/UVers')!r}", str(e.exception))

    def test_wait_for_log_goes_on_from_its_last_line(self):
        with e2e.Board() as board:
            board.start()
            first = board.wait_for_log("drv_init")
            with self.assertRaises(vumosim.BoardError):
                board.wait_for_log("drv_init", timeout=0.5)  # logged once: the next is not there
            with self.assertRaises(vumosim.BoardError):
                board.wait_for_log("drv_init", timeout=0.5, since="now")
            self.assertEqual(board.wait_for_log("drv_init", since="boot"), first)
            lines = []
            for _ in range(2):
                mark = board.log_mark()
                board.arm("nak 0x5A")
                lines.append(board.wait_for_log("received NAK", timeout=5.0, since=mark))
                board.clear_faults()
            self.assertNotEqual(lines[0], lines[1])  # each with its own time stamp


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
