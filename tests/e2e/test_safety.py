"""Root's own files stay its own: what vumosim opens by a name a user can
influence (the ready, log, trace and board files, the mount point, the start
lock) follows no link, uses only regular files and never blocks on one; the
debug directory is root's alone. And starting in scripts: a ready file in a
missing directory is refused, --daemon returns once the board is ready or fails
with the reason."""
import os
import signal
import stat
import subprocess
import tempfile
import time
import unittest

import vumo_e2e as e2e

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
SECRET = "root's own file\n"


def run_vumosim(args, timeout=20):
    return subprocess.run(e2e.vumosim_argv() + args, capture_output=True, text=True, timeout=timeout)


class Scratch(unittest.TestCase):
    """A world-writable sticky directory (as /tmp is) with a root-owned 0600 file
    that a local user would like vumosim to overwrite."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vumo-e2e-")
        os.chmod(self.tmp, 0o1777)
        self.secret = os.path.join(self.tmp, "secret")
        with open(self.secret, "w") as f:
            f.write(SECRET)
        os.chmod(self.secret, 0o600)
        self.mount = os.path.join(self.tmp, "sys")

    def tearDown(self):
        if os.path.isdir(self.mount) and e2e.mounted(self.mount):
            subprocess.run(["fusermount3", "-u", "-z", self.mount], check=False)
        subprocess.run(["rm", "-rf", self.tmp])

    def path(self, name):
        return os.path.join(self.tmp, name)

    def link_to_secret(self, name):
        p = self.path(name)
        os.symlink(self.secret, p)
        return p

    def fifo(self, name):
        p = self.path(name)
        os.mkfifo(p)
        return p

    def assert_secret_untouched(self):
        with open(self.secret) as f:
            self.assertEqual(f.read(), SECRET)
        self.assertEqual(stat.S_IMODE(os.stat(self.secret).st_mode), 0o600)

    def assert_refused(self, r, words):
        self.assertEqual(r.returncode, 1, r.stderr)
        lines = r.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn(words, lines[0])
        self.assertFalse(os.path.isdir(self.mount) and e2e.mounted(self.mount))


class OutputFiles(Scratch):
    def test_links_and_fifos_given_as_log_or_trace_are_refused_at_start(self):
        module = ["--module", e2e.ARGS.module]
        cases = [
            ("log is a link", ["--log", self.link_to_secret("log")], "log: is a symbolic link"),
            ("trace is a link", ["--trace", self.link_to_secret("trace")], "trace: is a symbolic link"),
            ("log is a FIFO", ["--log", self.fifo("log.fifo")], "log.fifo: is not a regular file"),
            ("trace is a FIFO", ["--trace", self.fifo("trace.fifo")], "trace.fifo: is not a regular file"),
        ]
        for name, args, words in cases:
            with self.subTest(name):
                # A FIFO nobody reads would block an open for writing for good.
                self.assert_refused(run_vumosim(["--mount", self.mount] + module + args), words)
                self.assert_secret_untouched()

    def test_a_fifo_with_a_reader_is_refused_too(self):
        fifo = self.fifo("trace.fifo")
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            r = run_vumosim(["--mount", self.mount, "--module", e2e.ARGS.module, "--trace", fifo])
            self.assert_refused(r, "trace.fifo: is not a regular file")
        finally:
            os.close(reader)

    def test_ready_file_replaces_a_link_instead_of_writing_through_it(self):
        with e2e.Board() as board:
            os.symlink(self.secret, board.ready_file)
            # What the old code wrote first; a name beside the target is now new each time.
            os.symlink(self.secret, board.ready_file + ".tmp")
            board.start()  # saw the link: it exists
            self.assertTrue(e2e.wait_until(
                lambda: os.path.exists(board.ready_file) and not os.path.islink(board.ready_file), 10))
            with open(board.ready_file) as f:
                self.assertEqual(f.read(), f"{board.proc.pid}\n")
            board.stop()
            self.assertFalse(os.path.lexists(board.ready_file))
            self.assert_secret_untouched()

    def test_ready_file_removed_at_stop_only_when_still_the_boards(self):
        with e2e.Board() as board:
            board.start()
            os.unlink(board.ready_file)
            os.symlink(self.secret, board.ready_file)
            board.stop()
            self.assertTrue(os.path.islink(board.ready_file))
            self.assert_secret_untouched()

    def test_trace_control_refuses_links_and_fifos_without_blocking(self):
        link = self.link_to_secret("trace")
        fifo = self.fifo("trace.fifo")
        with e2e.Board() as board:
            board.start()
            for target, error in ((link, e2e.errno.ELOOP), (fifo, e2e.errno.EINVAL)):
                with self.subTest(target=target):
                    with self.assertRaises(OSError) as e:
                        board.write_control("trace", f"on {target}")
                    self.assertEqual(e.exception.errno, error)
                    self.assertEqual(board.read_control("trace"), "off\n")
            self.assert_secret_untouched()


class BoardFile(Scratch):
    def test_only_regular_files_of_sane_size(self):
        big = self.path("big.toml")
        with open(big, "w") as f:
            f.write("# padding\n" * 120000)
        cases = [
            ("a device", "/dev/zero", "/dev/zero: cannot be read: not a regular file"),
            ("a FIFO", self.fifo("board.fifo"), "board.fifo: cannot be read: not a regular file"),
            ("too large", big, "big.toml: cannot be read: larger than 1024 KiB"),
        ]
        for name, path, words in cases:
            with self.subTest(name):
                r = run_vumosim(["--mount", self.mount, "--module", e2e.ARGS.module, "--config", path])
                self.assert_refused(r, words)

    def test_an_unreadable_board_file_is_reported_not_replaced_by_the_default(self):
        runs = subprocess.run(NOBODY + e2e.vumosim_argv() + ["--version"], capture_output=True, text=True, timeout=20)
        if runs.returncode != 0:
            self.skipTest("another user cannot run this build's vumosim (a build tree under a directory only "
                          "its owner may enter, as mktemp -d makes): " + runs.stderr.strip()[-200:])
        r = subprocess.run(NOBODY + e2e.vumosim_argv() + ["--mount", self.mount, "--module", e2e.ARGS.module,
                                                          "--config", self.secret],
                           capture_output=True, text=True, timeout=20)
        self.assert_refused(r, "secret: cannot be read: Permission denied")


class MountPoint(Scratch):
    def test_refused_mount_points(self):
        victim = self.path("victim")
        os.mkdir(victim)
        os.symlink(victim, self.mount)
        foreign = self.path("foreign")
        os.mkdir(foreign)
        os.chown(foreign, 65534, 65534)
        full = self.path("full")
        os.mkdir(full)
        open(os.path.join(full, "kept"), "w").close()
        cases = [
            ("a link", self.mount, "is a symbolic link"),
            ("another user's directory in a sticky shared one", foreign, "belongs to another user (uid 65534)"),
            ("not empty", full, "is not empty"),
        ]
        for name, where, words in cases:
            with self.subTest(name):
                r = run_vumosim(["--mount", where, "--module", e2e.ARGS.module])
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(words, r.stderr)
                self.assertFalse(e2e.mounted(victim) or e2e.mounted(where))
        self.assertEqual(os.listdir(full), ["kept"])

    def test_force_mounts_over_a_directory_that_is_not_empty(self):
        os.mkdir(self.mount)
        open(os.path.join(self.mount, "kept"), "w").close()
        with e2e.Board(extra_args=["--force"]) as board:
            board.mount = self.mount
            board.start()
            self.assertTrue(os.path.exists(board.tiva("did")))
            self.assertEqual(board.stop(), 0)
        self.assertEqual(os.listdir(self.mount), ["kept"])


def start_lock_path(mount):
    """Where vumosim (as root) keeps the start lock of mount: FNV-1a of its path."""
    h = 14695981039346656037
    for c in os.path.realpath(mount).encode():
        h = ((h ^ c) * 1099511628211) % (1 << 64)
    return f"/run/vumosim/{h:016x}.lock"


def holds_open(pid, path):
    """Whether process pid has path open."""
    fds = f"/proc/{pid}/fd"
    try:
        names = os.listdir(fds)
    except OSError:
        return False
    for fd in names:
        try:
            if os.readlink(os.path.join(fds, fd)) == path:
                return True
        except OSError:
            pass
    return False


class StartLock(Scratch):
    def test_another_users_lock_on_the_parent_does_not_stall_the_start(self):
        holder = subprocess.Popen(NOBODY + ["flock", self.tmp, "sleep", "60"], start_new_session=True)
        try:
            time.sleep(0.2)
            with e2e.Board() as board:
                board.mount = self.mount
                board.start()
                self.assertTrue(os.path.exists(board.tiva("did")))
        finally:
            os.killpg(holder.pid, signal.SIGKILL)  # flock and its sleep
            holder.wait()

    def test_waiting_for_the_lock_ends_on_sigterm(self):
        os.makedirs("/run/vumosim", mode=0o700, exist_ok=True)
        lock = start_lock_path(self.mount)
        holder = subprocess.Popen(["flock", lock, "sleep", "60"], start_new_session=True)
        try:
            self.assertTrue(e2e.wait_until(lambda: os.path.exists(lock), 5))
            time.sleep(0.2)
            p = subprocess.Popen(e2e.vumosim_argv() + ["--mount", self.mount, "--module", e2e.ARGS.module],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            # The signal goes once vumosim holds the lock file open: it is then past
            # its start (stop signals taken over) and waiting, however slowly it
            # started (under qemu-arm a fixed pause was sometimes too short).
            self.assertTrue(e2e.wait_until(lambda: holds_open(p.pid, lock) or p.poll() is not None, 30))
            self.assertIsNone(p.poll())
            p.send_signal(signal.SIGTERM)
            _, err = p.communicate(timeout=10)
            self.assertEqual(p.returncode, 1, err)
            self.assertIn("while waiting for another vumosim's start on " + self.mount, err)
            self.assertFalse(os.path.isdir(self.mount) and e2e.mounted(self.mount))
        finally:
            os.killpg(holder.pid, signal.SIGKILL)  # flock and its sleep
            holder.wait()


class DebugDirectory(e2e.BoardTest):
    def test_root_only(self):
        debug = os.path.join(self.board.mount, "kernel/debug")
        st = os.stat(debug)
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid), (0o700, 0))
        self.assertIn("mode: application", self.board.read_control("status"))
        r = subprocess.run(NOBODY + ["cat", self.board.control("kmsg")], capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Permission denied", r.stderr)


class Readiness(Scratch):
    def test_ready_file_in_a_missing_directory_is_refused(self):
        r = run_vumosim(["--mount", self.mount, "--module", e2e.ARGS.module,
                         "--ready-file", self.path("no/such/dir/ready")])
        self.assert_refused(r, "cannot write the ready file")

    def daemon(self, *args, timeout=30):
        return run_vumosim(["--daemon", "--mount", self.mount, "--log", self.path("log")] + list(args),
                           timeout=timeout)

    def test_daemon_returns_once_ready_with_the_boards_pid(self):
        r = self.daemon("--module", e2e.ARGS.module, "--ready-file", self.path("ready"))
        self.assertEqual(r.returncode, 0, r.stderr)
        pid = int(r.stdout)
        try:
            with open(self.path("ready")) as f:
                self.assertEqual(int(f.read()), pid)
            with open(os.path.join(self.mount, "kernel/debug/vumosim/status")) as f:
                self.assertIn("first_poll_complete: yes", f.read())
        finally:
            os.kill(pid, signal.SIGTERM)
        self.assertTrue(e2e.wait_until(lambda: not e2e.mounted(self.mount), 20))

    def test_daemon_fails_with_the_reason(self):
        cases = [
            ("refused start", ["--module", e2e.ARGS.module, "--config", self.path("none.toml")],
             "none.toml: cannot be read"),
            # e2emod never polls the controller: the board is never ready.
            ("never ready", ["--module", e2e.e2e_module("e2emod"), "--ready-timeout", "0.5"],
             "not ready within 0.5 s"),
        ]
        for name, args, words in cases:
            with self.subTest(name):
                r = self.daemon(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertIn(words, r.stderr)
                self.assertFalse(os.path.isdir(self.mount) and e2e.mounted(self.mount))


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
