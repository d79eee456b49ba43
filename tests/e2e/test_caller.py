"""A request through the mount runs in the emulated kernel as the process that
made it: e2emod's whoami shows `current`'s command name and pid, which must be
the reader's (the calling thread's id and name for a thread), and a signal to
the reader ends the handler's interruptible sleep."""
import os
import signal
import subprocess
import threading
import time
import unittest

import vumo_e2e as e2e

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


class Caller(e2e.BoardTest):
    test_module = "e2emod"
    ready = "e2e/whoami"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.whoami = os.path.join(cls.board.mount, "e2e/whoami")

    def test_a_program_is_current(self):
        # setpriv execs cat, so the reader keeps setpriv's pid.
        for name, user in [("root", []), ("nobody", NOBODY)]:
            with self.subTest(name):
                p = subprocess.Popen(user + ["cat", self.whoami], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                out, err = p.communicate(timeout=20)
                self.assertEqual(p.returncode, 0, err)
                self.assertEqual(out.decode(), f"cat {p.pid}\n")

    def test_a_thread_is_current_with_its_own_id_and_name(self):
        seen = {}

        def reader():
            tid = threading.get_native_id()
            with open(f"/proc/self/task/{tid}/comm", "w") as f:
                f.write("e2e-reader")
            with open(self.whoami) as f:
                seen["text"] = f.read()
            seen["tid"] = tid

        t = threading.Thread(target=reader)
        t.start()
        t.join(20)
        self.assertNotEqual(seen["tid"], os.getpid())
        self.assertEqual(seen["text"], f"e2e-reader {seen['tid']}\n")

    def test_a_signal_to_the_reader_ends_the_handlers_sleep(self):
        # e2e/nap sleeps 20 s unless a signal wakes it, and shows the ms left.
        # The host's FUSE passes the reader's signal on as an interrupt of the
        # request; the read itself still completes with what the handler shows.
        old = signal.signal(signal.SIGUSR1, lambda *_: None)
        self.addCleanup(signal.signal, signal.SIGUSR1, old)
        seen = {}

        def reader():
            seen["tid"] = threading.get_native_id()
            with open(os.path.join(self.board.mount, "e2e/nap")) as f:
                seen["text"] = f.read()

        t = threading.Thread(target=reader)
        start = time.monotonic()
        t.start()
        self.assertTrue(e2e.wait_until(lambda: "tid" in seen, 5))
        # Until it ends: a signal before the request reached the handler is lost.
        # The host clock only bounds the wait; that the signal cut the nap short
        # the handler says itself (milliseconds left).
        while time.monotonic() - start < 15:
            t.join(0.3)
            if not t.is_alive():
                break
            signal.pthread_kill(t.ident, signal.SIGUSR1)
        t.join(1)
        self.assertFalse(t.is_alive(), "the signal did not end the handler's sleep")
        self.assertGreater(int(seen["text"]), 0)


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
