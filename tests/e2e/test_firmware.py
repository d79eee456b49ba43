"""Firmware images end to end: vumofwimg builds an image, dd writes it into
firmware/image in 4096-byte pieces, firmware/version shows -1 -1 during the
upload and the image's versions after it, the flash control file equals the
image; a failure injected at a block leaves polling stopped until a new image
succeeds; vumofwimg flash with its exit status and progress."""
import os
import subprocess
import time
import unittest

import vumo_e2e as e2e


def vumofwimg(*args):
    """The words that run vumofwimg (built next to vumosim, under the same emulator)."""
    return e2e.ARGS.emulator + [os.path.join(os.path.dirname(e2e.ARGS.vumosim), "vumofwimg"), *args]


class Firmware(unittest.TestCase):
    def setUp(self):
        self.board = e2e.Board().__enter__()
        self.addCleanup(self.board.__exit__, None, None, None)
        self.board.start()

    def build(self, name, versions, size=5000, extra=()):
        """An image of a random binary of size bytes with the given versions."""
        binary = os.path.join(self.board.tmp, name + ".bin")
        image = os.path.join(self.board.tmp, name + ".img")
        with open(binary, "wb") as f:
            f.write(os.urandom(size))
        r = subprocess.run(vumofwimg("build", binary, image, "--material-nr", "123456789012345",
                                     "--build-nr", name, "--versions", *map(str, versions), *extra),
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("the driver will accept this image", r.stdout)
        with open(image, "rb") as f:
            return image, f.read()

    def dd(self, image):
        return subprocess.run(["dd", f"if={image}", f"of={self.board.tiva('firmware/image')}", "bs=4096",
                               "conv=notrunc"], capture_output=True, text=True)

    def version(self):
        return self.board.read_text("firmware/version")

    def wait_log(self, text, timeout=20):
        self.assertTrue(e2e.wait_until(lambda: text in self.board.log_text(), timeout),
                        f"no {text!r} in the kernel log")

    def test_dd_flashes_the_image_and_its_versions_follow(self):
        image, data = self.build("dd", (3, 301))
        r = self.dd(image)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(e2e.wait_until(lambda: self.version() == "-1 -1", 10), self.version())
        self.assertTrue(e2e.wait_until(lambda: self.version() == "3 301", 15), self.version())
        with open(self.board.control("flash"), "rb") as f:
            self.assertEqual(f.read(len(data)), data)

    def test_failure_at_a_block_stops_polling_until_a_new_image_succeeds(self):
        self.board.write_control("fault", "blstatus 0x44 block 10")
        image, _ = self.build("bad", (3, 301))
        self.assertEqual(self.dd(image).returncode, 0)
        self.wait_log("_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!")
        self.assertIn("_FwUploadWorkProc: TivaCmdGetBootloaderStatus returned 0x44!", self.board.log_text())
        # No poll any more: the uptime stands and the version stays cleared.
        uptime = self.board.read_text("uptime")
        time.sleep(4)
        self.assertEqual(self.board.read_text("uptime"), uptime)
        self.assertEqual(self.version(), "-1 -1")
        self.board.write_control("fault", "clear")
        image, data = self.build("good", (4, 400))
        self.assertEqual(self.dd(image).returncode, 0)
        self.assertTrue(e2e.wait_until(lambda: self.version() == "4 400", 15), self.version())
        self.assertTrue(e2e.wait_until(lambda: self.board.read_text("uptime") != uptime, 5))

    def test_vumofwimg_flash_reports_the_new_version(self):
        image, data = self.build("tool", (5, 500), size=20000)
        r = subprocess.run(vumofwimg("flash", image, "--sysfs", self.board.mount, "--timeout", "60"),
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("firmware version before: 2 280", r.stdout)
        self.assertIn(f"writing  [{'#' * 40}] 100% {len(data)}/{len(data)} bytes", r.stdout)
        self.assertIn("new firmware reports version 5 500", r.stdout)
        blocks = (len(data) + 75) // 76
        if os.path.exists(self.board.control("kmsg")):
            self.assertIn(f"flashing [{'#' * 40}] 100% {blocks}/{blocks} blocks", r.stdout)
            self.assertIn("new firmware started", r.stdout)
        else:
            self.assertIn("kernel log not readable", r.stdout)

    def test_vumofwimg_flash_refuses_a_bad_image_without_writing(self):
        image, data = self.build("crc", (5, 500))
        with open(image, "r+b") as f:
            f.seek(2000)
            f.write(bytes([data[2000] ^ 1]))
        r = subprocess.run(vumofwimg("flash", image, "--sysfs", self.board.mount), capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("the driver will refuse this image: CRC-32 mismatch", r.stderr)
        self.assertNotIn("KfwOnDataDropped", self.board.log_text())
        c = subprocess.run(vumofwimg("check", image), capture_output=True, text=True)
        self.assertEqual(c.returncode, 1)
        self.assertIn("MISMATCH", c.stdout)

    def test_vumofwimg_flash_fails_when_the_upload_fails(self):
        self.board.write_control("fault", "nak 0x25")
        image, _ = self.build("reset", (5, 500))
        r = subprocess.run(vumofwimg("flash", image, "--sysfs", self.board.mount, "--timeout", "8"),
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1, r.stdout)
        if os.path.exists(self.board.control("kmsg")):
            self.assertIn("the upload failed", r.stderr)
            # the driver's reason, and the board as the failure left it
            self.assertIn("the driver's reason: TivaCmdReset failed!", r.stderr)
            self.assertIn("the controller in its boot loader", r.stderr)
            self.assertIn("polling stopped", r.stderr)
        else:
            self.assertIn("no new firmware version within 8 s", r.stderr)

    def test_vumofwimg_flash_waits_out_an_rtc_operation(self):
        # A controller that does not answer the RTC's I2C read keeps the busy flag
        # held for the read's time-out; the image's first piece is refused with
        # EBUSY meanwhile and offered again. The mount comes from VUMO_SYSFS.
        image, _ = self.build("busy", (6, 600))
        self.board.write_control("fault", "noreply 0x56")
        reader = subprocess.Popen(["cat", self.board.tiva("rtc/iso8601")], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(reader.wait)
        time.sleep(0.2)
        r = subprocess.run(vumofwimg("flash", image, "--timeout", "60"), capture_output=True, text=True,
                           env=dict(os.environ, VUMO_SYSFS=self.board.mount))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("the driver was busy", r.stdout)
        self.assertIn("new firmware reports version 6 600", r.stdout)

    def test_vumofwimg_flash_notices_a_board_that_died(self):
        image, _ = self.build("gone", (7, 700), size=200000)
        flash = subprocess.Popen(vumofwimg("flash", image, "--sysfs", self.board.mount, "--timeout", "120"),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(e2e.wait_until(lambda: self.version() == "-1 -1", 20))
        started = time.monotonic()
        self.board.proc.kill()
        self.board.proc.wait()
        self.board.returncode = 0  # killed on purpose
        out, err = flash.communicate(timeout=60)
        self.assertEqual(flash.returncode, 1, out + err)
        self.assertIn("the board is gone", err)
        self.assertLess(time.monotonic() - started, 30)


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
