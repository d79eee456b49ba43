"""vumofwimg as a process: exit statuses (0, 1, 2), inputs that are not regular
files, the header warning, a rebuild of a built image, check --json."""
import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(*args, env=None):
    r = subprocess.run(shlex.split(ARGS.emulator) + [ARGS.tool, *args], capture_output=True, text=True,
                       env=dict(os.environ, **(env or {})), timeout=60)
    return r.returncode, r.stdout, r.stderr


class Cli(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="vumofwimg-")
        self.addCleanup(self.dir.cleanup)
        self.bin = self.path("app.bin")
        with open(self.bin, "wb") as f:
            f.write(b"\xff" * 72 + bytes(range(256)) * 8)  # room for the header, then code

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def build(self, src, out, *extra):
        return run("build", src, out, "--material-nr", "M1", "--build-nr", "B1", *extra)

    def test_exit_statuses(self):
        os.mkfifo(self.path("fifo"))
        rows = [
            # args, status, text on stderr
            (["--version"], 0, ""),
            ([], 2, "A subcommand is required"),
            (["frobnicate"], 2, "A subcommand is required"),
            (["check"], 2, "IMG is required"),
            (["flash", self.bin, "--timeout", "0"], 2, "--timeout"),
            (["flash", self.bin, "--timeout", "-5"], 2, "--timeout"),
            (["flash", self.bin, "--timeout", "nan"], 2, "--timeout"),
            (["flash", self.bin, "--timeout", "1e9"], 2, "--timeout"),
            (["check", self.dir.name], 1, f"{self.dir.name}: is a directory"),
            (["check", self.path("none")], 1, "No such file or directory"),
            (["check", self.path("fifo")], 1, "not a regular file"),  # and it does not block
            (["check", "/dev/zero"], 1, "not a regular file"),
            (["build", self.dir.name, self.path("o.img"), "--material-nr", "M", "--build-nr", "B"], 1,
             "is a directory"),
            (["check", self.bin], 1, ""),  # no header: the driver would refuse it
        ]
        for args, status, err in rows:
            with self.subTest(args):
                rc, out, got_err = run(*args)
                self.assertEqual(rc, status, out + got_err)
                self.assertIn(err, got_err)
        if os.geteuid() != 0:  # root reads any file
            os.chmod(self.bin, 0)
            self.assertEqual(run("check", self.bin)[0], 1)

    def test_header_over_used_bytes_warns(self):
        with open(self.path("vectors.bin"), "wb") as f:
            f.write(bytes(range(1, 200)))
        rows = [
            (self.bin, [], ""),                         # erased where the header goes
            (self.path("vectors.bin"), [], "warning: the header at offset 0 overwrites 72 of the binary's bytes"),
            (self.path("vectors.bin"), ["--header-offset", "196"], "overwrites 3 of"),
        ]
        for src, extra, warning in rows:
            with self.subTest(src=src, extra=extra):
                rc, out, err = self.build(src, self.path("o.img"), *extra)
                self.assertEqual(rc, 0, err)
                self.assertIn("the driver will accept this image", out)
                self.assertIn(warning, err) if warning else self.assertEqual(err, "")

    def test_a_built_image_rebuilds_to_itself(self):
        for extra in ([], ["--versions", "3", "301"]):
            with self.subTest(extra):
                self.assertEqual(self.build(self.bin, self.path("1.img"), *extra)[0], 0)
                rc, _, err = self.build(self.path("1.img"), self.path("2.img"), *extra)
                self.assertEqual((rc, err), (0, ""))
                with open(self.path("1.img"), "rb") as a, open(self.path("2.img"), "rb") as b:
                    self.assertEqual(a.read(), b.read())
        # new texts replace the old ones instead of being appended after them
        rc, _, _ = run("build", self.path("1.img"), self.path("3.img"), "--material-nr", "M2", "--build-nr", "B2")
        self.assertEqual(rc, 0)
        self.assertEqual(os.path.getsize(self.path("3.img")), os.path.getsize(self.path("1.img")))

    def test_check_json(self):
        self.build(self.bin, self.path("a.img"), "--versions", "3", "301")
        rc, out, _ = run("check", "--json", self.path("a.img"))
        self.assertEqual(rc, 0)
        r = json.loads(out)
        self.assertEqual((r["accepted"], r["reason"], r["header"]["offset"], r["header"]["versions"],
                          r["header"]["material_nr"]["text"], r["header"]["build_nr"]["text"], r["header"]["crc_ok"]),
                         (True, None, 0, [3, 301], "M1", "B1", True))
        with open(self.path("a.img"), "r+b") as f:
            f.seek(500)
            b = f.read(1)
            f.seek(500)
            f.write(bytes([b[0] ^ 1]))
        rc, out, _ = run("check", "--json", self.path("a.img"))
        r = json.loads(out)
        self.assertEqual((rc, r["accepted"], r["reason"], r["header"]["crc_ok"]), (1, False, "CRC-32 mismatch", False))
        rc, out, _ = run("check", "--json", self.bin)
        self.assertEqual((rc, json.loads(out)["header"]), (1, None))

    def test_flash_takes_the_tree_from_vumo_sysfs(self):
        self.build(self.bin, self.path("a.img"))
        rc, _, err = run("flash", self.path("a.img"), env={"VUMO_SYSFS": self.dir.name})
        self.assertEqual(rc, 1)
        self.assertIn(f"{self.dir.name}/vumo/tiva/firmware/version: No such file or directory", err)
        rc, _, err = run("flash", self.path("a.img"), "--sysfs", self.path("x"), env={"VUMO_SYSFS": self.dir.name})
        self.assertIn(f"{self.path('x')}/vumo/tiva/firmware/version", err)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--emulator", default="")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
