"""The vumosim package: its example runs against the built board, and its
inverse of the driver's ADC scaling gives, through the real driver, the texts
it promises for every channel."""
import os
import subprocess
import sys
import unittest

import vumo_e2e as e2e
from vumosim import adc

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "examples", "quickstart.py")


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


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
