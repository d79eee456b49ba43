"""Starting and stopping vumosim: SIGTERM and SIGINT unload the module with no
splat and leave nothing mounted; the module's files appear and disappear on the
mount as it loads and unloads; a kernel that reported problems fails the test
that ran the board; every start that cannot work fails with one line and a
non-zero status, also leaving nothing mounted."""
import errno
import os
import signal
import subprocess
import tempfile
import unittest

import vumo_e2e as e2e


class Stop(unittest.TestCase):
    def test_signal_unloads_cleanly_and_unmounts(self):
        for sig in [signal.SIGTERM, signal.SIGINT]:
            with self.subTest(sig.name), e2e.Board() as board:
                board.start()
                # A file held open across the stop must not keep the mount alive.
                held = os.open(board.tiva("uptime"), os.O_RDONLY)
                try:
                    self.assertEqual(board.stop(sig), 0, board.stderr_text())
                finally:
                    os.close(held)
                self.assertFalse(e2e.mounted(board.mount))
                log = board.log_text()
                # The module's init and exit ran as vumosim's loader and unloader tasks.
                pid = board.proc.pid
                self.assertIn(f'drv_init, Ctx: "insmod"-({pid}), HZ: ', log)
                self.assertIn(f'drv_exit, Ctx: "rmmod"-({pid})', log)
                self.assertEqual(e2e.splat_lines(log), [])
                self.assertNotIn("problem", board.stderr_text())
                # The log on standard output is the same dmesg text.
                with open(os.path.join(board.tmp, "stdout.txt")) as f:
                    self.assertEqual(f.read(), log)
                self.assertTrue(log.startswith("["))


class FilesFollowTheModule(unittest.TestCase):
    """e2emod_gated waits at init until its gate is written and only then adds
    e2e/late; at exit it removes late and waits again. So the host has looked
    late up (and cached the answer for an hour) before it changes."""

    def test_late_file_appears_and_disappears(self):
        with e2e.Board(module=e2e.e2e_module("e2emod_gated")) as board:
            board.start(ready="e2e/gate")
            tree = os.path.join(board.mount, "e2e")
            late = os.path.join(tree, "late")

            def open_gate():
                with open(os.path.join(tree, "gate"), "w") as f:
                    f.write("1")

            self.assertFalse(os.path.exists(late))  # a missing entry, now cached
            self.assertNotIn("late", os.listdir(tree))
            open_gate()
            self.assertTrue(e2e.wait_until(lambda: os.path.exists(late), 10), "late never appeared")
            with open(late) as f:
                self.assertEqual(f.read(), "late\n")

            board.proc.send_signal(signal.SIGTERM)
            # The host's cached entry is dropped: without that it would still show.
            self.assertTrue(e2e.wait_until(lambda: not os.path.exists(late), 10), "late never went away")
            # The exit still waits at the gate, but the stopping board takes no new request.
            with self.assertRaises(OSError) as refused:
                os.listdir(tree)
            self.assertEqual(refused.exception.errno, errno.ENODEV)
            with self.assertRaises(OSError) as refused:
                open_gate()
            self.assertEqual(refused.exception.errno, errno.ENODEV)
            self.assertEqual(board.stop(), 0, board.stderr_text())
            self.assertFalse(e2e.mounted(board.mount))
            self.assertIn("e2emod: unloaded", board.log_text())


class KernelProblems(unittest.TestCase):
    def test_a_leak_at_unload_fails_the_board(self):
        # e2emod_leaking leaves its directory behind at exit.
        board = e2e.Board(module=e2e.e2e_module("e2emod_leaking"))
        with self.assertRaises(AssertionError) as e:
            with board:
                board.start(ready="e2e/sink")
                rc = board.stop()
                stderr = board.stderr_text()
        # vumosim itself stops as usual and names the count.
        self.assertEqual(rc, 0)
        self.assertIn("the kernel reported 6 problem(s), see its log", stderr)
        self.assertIn("BUG: module e2emod_leaking unloaded with kobject 'e2e' (/e2e) still present",
                      str(e.exception))
        self.assertFalse(e2e.mounted(board.mount))


def run_vumosim(args, timeout=20):
    return subprocess.run(e2e.vumosim_argv() + args, capture_output=True, text=True, timeout=timeout)


class RefusedStart(unittest.TestCase):
    def assert_refused(self, r, mount, words):
        self.assertNotEqual(r.returncode, 0)
        lines = r.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn(words, lines[0])
        self.assertFalse(e2e.mounted(mount))
        # Whatever init did before it failed was undone without a report.
        self.assertEqual(e2e.splat_lines(r.stdout), [])

    def test_refusals(self):
        tmp = tempfile.mkdtemp(prefix="vumo-e2e-")
        try:
            mount = os.path.join(tmp, "sys")
            not_dir = os.path.join(tmp, "file")
            open(not_dir, "w").close()
            bad_board = os.path.join(tmp, "bad.toml")
            with open(bad_board, "w") as f:
                f.write("[controller]\nno_such_key = 1\n")
            bad_module = os.path.join(tmp, "bad.so")
            with open(bad_module, "w") as f:
                f.write("not a shared object\n")
            module = ["--module", e2e.ARGS.module]
            cases = [
                ("board file with an unknown key", ["--mount", mount, "--config", bad_board] + module,
                 mount, "bad.toml"),
                ("missing board file", ["--mount", mount, "--config", tmp + "/none.toml"] + module, mount,
                 "none.toml: cannot be read: No such file or directory"),
                ("board file that is a directory", ["--mount", mount, "--config", tmp] + module, mount,
                 tmp + ": cannot be read: Is a directory"),
                ("mount point is a file", ["--mount", not_dir] + module, not_dir, "not a directory"),
                ("missing module", ["--mount", mount, "--module", tmp + "/none.so"], mount, "none.so"),
                ("module that does not load", ["--mount", mount, "--module", bad_module], mount, "bad.so"),
                ("module whose init fails",
                 ["--mount", mount, "--module", e2e.e2e_module("e2emod_failing")], mount,
                 "e2emod_failing.so: its init failed with -19 (No such device)"),
                ("shared object without init_module",
                 ["--mount", mount, "--module", e2e.e2e_module("e2e_noinit")], mount,
                 "e2e_noinit.so: Exec format error"),
                ("log file that cannot be written", ["--mount", mount, "--log", tmp + "/no/such/dir/log"] + module,
                 mount, "no/such/dir/log"),
            ]
            for name, args, where, words in cases:
                with self.subTest(name):
                    self.assert_refused(run_vumosim(args), where, words)
        finally:
            subprocess.run(["fusermount3", "-u", "-z", os.path.join(tmp, "sys")], capture_output=True)
            subprocess.run(["rm", "-rf", tmp])

    def test_without_dev_fuse(self):
        # A private mount namespace whose /dev lacks the fuse node.
        tmp = tempfile.mkdtemp(prefix="vumo-e2e-")
        try:
            mount = os.path.join(tmp, "sys")
            script = 'mount -t tmpfs none /dev && exec "$@"'
            argv = e2e.vumosim_argv() + ["--mount", mount, "--module", e2e.ARGS.module]
            r = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh"] + argv,
                               capture_output=True, text=True, timeout=20)
            if "unshare failed" in r.stderr or "mount: " in r.stderr:
                self.skipTest("no private mount namespace here: " + r.stderr.strip())
            self.assert_refused(r, mount, "/dev/fuse")
        finally:
            subprocess.run(["rm", "-rf", tmp])

    def test_second_instance_on_the_same_directory(self):
        with e2e.Board() as board:
            board.start(wait_for_poll=False)
            r = run_vumosim(["--mount", board.mount, "--module", e2e.ARGS.module])
            self.assertNotEqual(r.returncode, 0)
            self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
            self.assertIn("already mounted", r.stderr)
            # The first one is unharmed.
            self.assertTrue(os.path.exists(board.tiva("did")))
            self.assertEqual(board.stop(), 0)
            self.assertFalse(e2e.mounted(board.mount))


    def test_two_started_at_once_on_one_directory(self):
        # Exactly one mounts it; the other is refused and leaves nothing behind,
        # in every round, whichever wins.
        for round in range(5):
            with self.subTest(round=round), tempfile.TemporaryDirectory(prefix="vumo-e2e-") as tmp:
                mount = os.path.join(tmp, "sys")
                errs = [open(os.path.join(tmp, f"stderr{i}"), "w+") for i in range(2)]
                both = [subprocess.Popen(e2e.vumosim_argv() + ["--mount", mount, "--module", e2e.ARGS.module],
                                         stdout=subprocess.DEVNULL, stderr=err) for err in errs]
                try:
                    self.assertTrue(e2e.wait_until(lambda: any(p.poll() is not None for p in both), 20))
                    loser = next(i for i, p in enumerate(both) if p.poll() is not None)
                    winner = both[1 - loser]
                    self.assertTrue(e2e.wait_until(lambda: os.path.exists(os.path.join(mount, "vumo/tiva/did")), 20))
                    self.assertIsNone(winner.poll())
                    errs[loser].seek(0)
                    err = errs[loser].read()
                    self.assertEqual(both[loser].returncode, 1, err)
                    self.assertEqual(len(err.strip().splitlines()), 1, err)
                    self.assertIn("already mounted", err)
                    winner.send_signal(signal.SIGTERM)
                    self.assertEqual(winner.wait(20), 0)
                    self.assertFalse(e2e.mounted(mount))
                    self.assertEqual(os.listdir(mount), [])
                finally:
                    for p in both:
                        if p.poll() is None:
                            p.kill()
                            p.wait()
                    for err in errs:
                        err.close()
                    if e2e.mounted(mount):
                        subprocess.run(["fusermount3", "-u", "-z", mount], check=False)


class DeadMount(unittest.TestCase):
    def test_the_dead_mount_of_a_killed_board_is_cleared_by_the_next(self):
        with e2e.Board() as board:
            killed = subprocess.Popen(board.command(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(e2e.wait_until(lambda: os.path.exists(board.tiva("did")), 20))
            finally:
                killed.kill()
                killed.wait()
            self.assertTrue(e2e.mounted(board.mount))
            with self.assertRaises(OSError) as dead:
                os.statvfs(board.mount)
            self.assertEqual(dead.exception.errno, errno.ENOTCONN)

            board.start()
            cleared = [l for l in board.stderr_text().splitlines() if "dead mount" in l]
            self.assertEqual(cleared, [f"vumosim: cleared the dead mount on {board.mount} that a vumosim "
                                       "which is gone left behind"])
            self.assertTrue(os.path.exists(board.tiva("adc/UVers")))
            self.assertEqual(board.stop(), 0, board.stderr_text())
            self.assertFalse(e2e.mounted(board.mount))


class CommandLine(unittest.TestCase):
    def test_help_and_version(self):
        r = run_vumosim(["--version"])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertRegex(r.stdout, r"^vumosim \d+\.\d+\.\d+\n$")
        r = run_vumosim(["--help"])
        self.assertEqual(r.returncode, 0, r.stderr)
        for words in ["--mount", "--config", "--version", "docs/board.md", "board/default.toml"]:
            self.assertIn(words, r.stdout)

    def test_bad_command_lines_are_one_line_naming_the_option(self):
        mount = "/nonexistent/vumo-e2e-never-mounted"
        cases = [
            ("unknown option", ["--bogus", "--mount", mount], "--bogus"),
            ("unknown option without --mount", ["--bogus"], "--bogus"),
            ("unknown short option", ["-x", "--mount", mount], "-x"),
            ("missing value", ["--mount", mount, "--config"], "--config"),
            ("missing --mount value", ["--mount"], "--mount"),
            ("no --mount", [], "--mount"),
            ("stray argument", ["--mount", mount, "extra"], "extra"),
        ]
        for name, args, option in cases:
            with self.subTest(name):
                r = run_vumosim(args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "")
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertTrue(lines[0].startswith("vumosim: "), lines[0])
                self.assertIn(option, lines[0])
                self.assertFalse(os.path.exists(mount))


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
