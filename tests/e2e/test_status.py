"""The status file and the ready signal: --ready-file appears once the first
poll is complete (holding vumosim's pid) and goes when vumosim stops; a stale one
is removed at start; the status file counts polls, frames and failures and lists
the armed faults."""
import os
import time
import unittest

import vumo_e2e as e2e

POLL_WAIT_S = 4.0  # one poll period of 3 s and the exchange


class Ready(unittest.TestCase):
    def test_ready_file_after_first_complete_poll_removed_at_stop(self):
        with e2e.Board() as board:
            board.start()  # waits for the ready file
            with open(board.ready_file) as f:
                self.assertEqual(f.read(), f"{board.proc.pid}\n")
            # The poll that made it ready has stored the controller's values.
            self.assertNotEqual(board.read_text("firmware/version"), "-1 -1")
            self.assertEqual(board.status()["first_poll_complete"], "yes")
            board.stop()
            self.assertFalse(os.path.exists(board.ready_file))

    def test_stale_ready_file_is_removed_and_a_board_that_never_polls_never_gets_one(self):
        # e2emod speaks no word with the controller: no poll, so no readiness.
        with e2e.Board(module=e2e.e2e_module("e2emod")) as board:
            with open(board.ready_file, "w") as f:
                f.write("left by an earlier run\n")
            board.start(ready="e2e")
            time.sleep(0.5)
            self.assertFalse(os.path.exists(board.ready_file))
            self.assertEqual(board.status()["first_poll_complete"], "no")


class Status(e2e.BoardTest):
    def test_counts_after_the_first_poll(self):
        s = self.board.status()
        self.assertEqual(s["mode"], "application")
        self.assertGreaterEqual(s["polls_complete"], 1)
        self.assertEqual(s["polls"], s["polls_complete"])
        # The first poll: ping, three identification reads, version, ADC, uptime, status.
        self.assertGreaterEqual(s["frames"], 8)
        self.assertEqual(s["acks"], s["frames"])
        self.assertEqual(s["replies"], s["host_acks"])
        for key in ("naks", "ack_timeouts", "bad_checksum", "bad_echo", "bad_length", "reply_timeouts",
                    "malformed_frames", "resyncs"):
            self.assertEqual(s[key], 0, key)
        self.assertEqual(s["faults"], "none")

    def test_read_only(self):
        self.assertEqual(e2e.open_errno(self.board.control("status"), os.O_WRONLY), e2e.errno.EACCES)


class StatusUnderFault(e2e.BoardTest):
    def test_a_nak_is_counted_and_the_poll_is_not_complete(self):
        before = self.board.status()
        self.board.arm("nak 0x5A")
        try:
            self.assertEqual(self.board.status()["faults"], "nak 0x5A")
            self.assertTrue(e2e.wait_until(lambda: self.board.status()["polls"] > before["polls"], POLL_WAIT_S))
            after = self.board.status()
            self.assertGreater(after["naks"], before["naks"])
            self.assertEqual(after["polls_complete"] - before["polls_complete"],
                             after["polls"] - before["polls"] - 1)
        finally:
            self.board.clear_faults()
        self.assertEqual(self.board.status()["faults"], "none")


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
