"""A request through the mount runs in the emulated kernel as the process that
made it: e2emod's whoami shows `current`'s command name and pid, which must be
the reader's (the calling thread's id and name for a thread)."""
import os
import subprocess
import threading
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


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
