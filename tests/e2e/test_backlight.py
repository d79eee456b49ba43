"""Backlight settings written with echo reach the controller at the next timer
expiry, both values in one update."""
import subprocess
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


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
