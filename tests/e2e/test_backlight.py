"""Backlight settings written with echo reach the controller at the next timer
expiry, both values in one update; a writer that never stops does not stop the
polls."""
import subprocess
import time
import unittest

import vumo_e2e as e2e

# The update goes out at the first expiry after the write: at most one timer
# period, plus a poll that may be running then.
WAIT_S = 1.0 + 3.0


class Backlight(unittest.TestCase):
    def test_echo_reaches_the_controller(self):
        with e2e.Board() as board:
            board.start()
            before = board.read_control("backlight")
            for name, value in [("period", "20000"), ("dutycycle", "25")]:
                subprocess.run(["sh", "-c", f"echo {value} > {board.tiva('backlight/' + name)}"], check=True)
            self.assertTrue(e2e.wait_until(lambda: "20000" in board.read_control("backlight"), WAIT_S),
                            f"controller still shows {board.read_control('backlight')!r} (was {before!r})")
            # On-time is the duty cycle's share of the period.
            self.assertIn("5000", board.read_control("backlight"))
            self.assertTrue(e2e.wait_until(
                lambda: "_BacklightWorkProc: Set backlight period to 20000, duty cycle to 25 %" in board.log_text(),
                WAIT_S))

    def test_polls_go_on_under_a_backlight_writer(self):
        # A slider writing twice a second for 16 s: uptime still moves, at most two
        # poll periods (6 s) apart, plus room for a loaded machine.
        with e2e.Board() as board:
            board.start()
            duty = board.tiva("backlight/dutycycle")
            changes, last = [], board.read_text("uptime")
            begin = time.monotonic()
            n = 0
            while time.monotonic() - begin < 16.0:
                if n % 2 == 0:
                    with open(duty, "w") as f:
                        f.write(str(20 + n % 60))
                n += 1
                time.sleep(0.25)
                now = board.read_text("uptime")
                if now != last:
                    changes.append(time.monotonic())
                    last = now
            self.assertGreaterEqual(len(changes), 2, "uptime stood still while the backlight was written")
            gaps = [b - a for a, b in zip([begin] + changes, changes + [time.monotonic()])]
            self.assertLess(max(gaps), 8.5, f"uptime unchanged for {max(gaps):.1f} s")
            self.assertIn("_BacklightWorkProc: Set backlight period", board.log_text())


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
