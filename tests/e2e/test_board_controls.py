"""What a running board adds to the hardware's knobs: power-cycling the
controller, unloading and loading the module again, the system clock, faults
armed from power-on (board file, command line), intermittent faults and the
word a refused fault names; and root's chmod/chown of sysfs attributes."""
import calendar
import os
import stat
import struct
import subprocess
import tempfile
import time
import unittest

import vumo_e2e as e2e

POLL_WAIT_S = 4.0  # one poll period of 3 s and the exchange
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
SRAM_WORD = 0x20000100


def iso_seconds(text):
    """Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS+00:00\\n"."""
    return calendar.timegm(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S"))


def write(path, text):
    """The errno of one write() of text, 0 when it was taken whole."""
    fd = os.open(path, os.O_WRONLY)
    try:
        os.write(fd, text.encode())
        return 0
    except OSError as e:
        return e.errno
    finally:
        os.close(fd)


def as_nobody(*argv):
    return subprocess.run(NOBODY + list(argv), capture_output=True, text=True)


class PowerAndModule(e2e.BoardTest):
    def mem(self, value=None):
        fd = os.open(self.board.tiva("mem/mem"), os.O_RDWR)
        try:
            if value is not None:
                os.pwrite(fd, struct.pack("<I", value), SRAM_WORD)
            return struct.unpack("<I", os.pread(fd, 4, SRAM_WORD))[0]
        finally:
            os.close(fd)

    def test_power_cycle_loses_sram_and_settings_keeps_flash(self):
        self.assertEqual(self.mem(0x12345678), 0x12345678)
        self.board.write_control("version", "9 999")
        before = self.board.status()["polls"]
        self.assertEqual(write(self.board.control("power"), "cycle"), 0)
        self.assertEqual(self.mem(), 0)
        # The firmware's own versions again, as the board file gave them.
        self.assertEqual(self.board.read_control("version"), "2 280\n")
        self.assertEqual(self.board.status()["mode"], "application")
        self.assertTrue(e2e.wait_until(lambda: self.board.status()["polls_complete"] > before, POLL_WAIT_S))

    def test_power_refusals(self):
        for text in ["off", "cycle now"]:
            with self.subTest(text=text):
                self.assertEqual(write(self.board.control("power"), text), e2e.errno.EINVAL)
        self.assertEqual(e2e.open_errno(self.board.control("power"), os.O_RDONLY), e2e.errno.EACCES)

    def test_unload_and_load_the_module(self):
        module = self.board.control("module")
        self.assertEqual(self.board.read_control("module"), "loaded\n")
        fd = os.open(self.board.tiva("did"), os.O_RDONLY)  # held across the unload
        try:
            self.assertEqual(write(module, "unload"), 0)
            # The host's cached entries are invalidated just after the unload.
            self.assertTrue(e2e.wait_until(lambda: not os.path.exists(self.board.tiva("")), 5))
            self.assertEqual(self.board.read_control("module"), "unloaded\n")
            with self.assertRaises(OSError) as gone:
                os.pread(fd, 64, 0)
            self.assertEqual(gone.exception.errno, e2e.errno.ENODEV)
            self.assertEqual(write(module, "unload"), e2e.errno.ENOENT)
            self.assertEqual(write(module, "load"), 0)
            self.assertEqual(write(module, "load"), e2e.errno.EEXIST)
            self.assertEqual(write(module, "reload"), 0)
            self.assertTrue(e2e.wait_until(lambda: self.board.read_text("firmware/version").strip() != "-1 -1", POLL_WAIT_S))
        finally:
            os.close(fd)
        self.assertEqual(write(module, "restart"), e2e.errno.EINVAL)
        # Each load ran init as the board's insmod task, each unload exit as rmmod.
        log = self.board.log_text()
        self.assertEqual(log.count("drv_init"), 3, log)


class SystemClock(e2e.BoardTest):
    board_toml = "[rtc]\nchip = \"mcp7940\"\ntime = 1800000000\n"

    def test_shown_and_set_and_copied_to_and_from_the_rtc(self):
        shown = int(self.board.read_control("sysclock"))
        self.assertLess(abs(shown - e2e.WALL_CLOCK), 60)
        self.assertEqual(write(self.board.control("sysclock"), "2000000000"), 0)
        self.assertLess(int(self.board.read_control("sysclock")) - 2000000000, 5)
        # System to RTC, then the RTC's own time back into the system clock.
        self.assertEqual(write(self.board.tiva("rtc/ctrl"), "1"), 0)
        self.assertLess(abs(int(self.board.read_control("rtc_time")) - 2000000000), 5)
        self.board.write_control("rtc_time", "1900000000")
        self.assertEqual(write(self.board.tiva("rtc/ctrl"), "2"), 0)
        self.assertLess(abs(int(self.board.read_control("sysclock")) - 1900000000), 5)

    def test_refusals(self):
        for text in ["soon", "1.5", "99999999999", "-1"]:
            with self.subTest(text=text):
                self.assertEqual(write(self.board.control("sysclock"), text), e2e.errno.EINVAL)


class FaultWords(e2e.BoardTest):
    def refusals(self):
        self.board.stderr.flush()
        return [l for l in self.board.stderr_text().splitlines() if "vumosim/fault: refused " in l]

    def test_a_refusal_names_the_word(self):
        cases = [
            ("no_such_fault", 'unknown fault "no_such_fault"'),
            ("nak 0x5G", '"0x5G" is wrong in "nak 0x5G"'),
            ("nak 0x5A\nbadsum 0x1FF\n", 'line 2: "0x1FF" is wrong in "badsum 0x1FF"'),
            ("silence 3", '"3" is wrong'),
            ("nak every", '"every" is wrong'),
            ("nak 0x5A every 0", '"0" is wrong'),
            ("noreply chance 1.5", '"1.5" is wrong'),
            ("noreply chance 0.5 seed", '"seed" is wrong'),
            ("readback mode", 'missing or extra words in "readback mode"'),
        ]
        for text, words in cases:
            with self.subTest(text=text):
                seen = len(self.refusals())
                self.assertEqual(write(self.board.control("fault"), text), e2e.errno.EINVAL)
                self.assertEqual(self.board.read_control("fault"), "")
                new = self.refusals()[seen:]
                self.assertEqual(len(new), 1, new)
                self.assertIn(words, new[0])

    def test_intermittent_faults_are_listed_as_written(self):
        for text, shown in [("nak 0x5A every 3", "nak 0x5A every 3\n"),
                            ("noreply chance 0.25 seed 7", "noreply chance 0.25 seed 7\n"),
                            ("garbage 0x56 5 every 2", "garbage 0x56 5 every 2\n")]:
            with self.subTest(text=text):
                try:
                    self.board.arm(text)
                    self.assertEqual(self.board.read_control("fault"), shown)
                finally:
                    self.board.clear_faults()


class FaultsFromPowerOn(unittest.TestCase):
    def assert_first_poll_meets_the_nak(self, board):
        board.start(wait_for_poll=False)
        # The model counts the NAK as it sends it; the driver logs it after reading it.
        self.assertTrue(e2e.wait_until(lambda: board.status()["naks"] > 0, POLL_WAIT_S))
        self.assertTrue(e2e.wait_until(lambda: "received NAK" in board.log_text(), POLL_WAIT_S), board.log_text())
        self.assertEqual(board.status()["first_poll_complete"], "no")

    def test_from_the_board_file(self):
        with e2e.Board(board_toml='[faults]\narm = ["nak 0x5A", "badsum 0x23 every 2"]\n') as board:
            self.assert_first_poll_meets_the_nak(board)
            self.assertEqual(board.read_control("fault"), "nak 0x5A\nbadsum 0x23 every 2\n")

    def test_from_the_command_line(self):
        with e2e.Board(extra_args=["--fault", "nak 0x5A"]) as board:
            self.assert_first_poll_meets_the_nak(board)

    def test_bad_ones_refuse_the_start_naming_the_word(self):
        cases = [
            (dict(extra_args=["--fault", "nak 0x5X"]), '--fault "nak 0x5X": "0x5X" is wrong'),
            (dict(board_toml='[faults]\narm = ["nak", "bogus 1"]\n'), 'board.toml:2:15: arm: unknown fault "bogus"'),
        ]
        for kwargs, words in cases:
            with self.subTest(words), e2e.Board(**kwargs) as board:
                r = subprocess.run(board.command(), capture_output=True, text=True, timeout=20)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(words, r.stderr)
                self.assertFalse(e2e.mounted(board.mount))


class Ownership(e2e.BoardTest):
    def test_root_chmod_and_chown_as_on_sysfs(self):
        duty = self.board.tiva("backlight/dutycycle")
        did = self.board.tiva("did")
        before = os.stat(duty)
        self.assertEqual((stat.S_IMODE(before.st_mode), before.st_uid), (0o200, 0))
        self.assertNotEqual(as_nobody("sh", "-c", f"echo 50 > {duty}").returncode, 0)
        try:
            os.chown(duty, 65534, 65534)
            self.assertEqual(os.stat(duty).st_uid, 65534)
            self.assertEqual(as_nobody("sh", "-c", f"echo 50 > {duty}").returncode, 0)
            # Another user still may not; the owner may chmod, not chown.
            other = subprocess.run(["setpriv", "--reuid=65533", "--regid=65533", "--clear-groups", "sh", "-c",
                                    f"echo 50 > {duty}"], capture_output=True)
            self.assertNotEqual(other.returncode, 0)
            self.assertEqual(as_nobody("chmod", "0600", duty).returncode, 0)
            self.assertEqual(stat.S_IMODE(os.stat(duty).st_mode), 0o600)
            self.assertNotEqual(as_nobody("chown", "0", duty).returncode, 0)
            # A mode never makes a file without a store writable, not even for root.
            os.chmod(did, 0o666)
            self.assertEqual(e2e.open_errno(did, os.O_WRONLY), e2e.errno.EACCES)
            self.assertNotEqual(as_nobody("chmod", "0644", did).returncode, 0)
        finally:
            os.chown(duty, 0, 0)
            os.chmod(duty, 0o200)
            os.chmod(did, 0o444)
        self.assertNotEqual(as_nobody("sh", "-c", f"echo 50 > {duty}").returncode, 0)

    def test_control_files_keep_their_modes(self):
        with self.assertRaises(PermissionError):
            os.chmod(self.board.control("adc_raw"), 0o666)




class State(unittest.TestCase):
    """--state DIR: the flash and the battery-backed RTC come back after a restart,
    as the hardware's would; without it a restart starts from the board file."""

    def state_dir(self):
        keep = tempfile.TemporaryDirectory(prefix="vumo-e2e-")
        self.addCleanup(keep.cleanup)
        return os.path.join(keep.name, "state")

    def test_flash_and_rtc_survive_a_restart_with_state_only(self):
        state = self.state_dir()
        with e2e.Board(extra_args=["--state", state]) as first:
            first.start()
            # Set through the driver, which sets the MCP7940's battery switch-over (VBATEN).
            first.write_control("sysclock", "2000000000")
            self.assertEqual(write(first.tiva("rtc/ctrl"), "1"), 0)
            with open(first.control("flash"), "rb") as f:
                flash = f.read()
            self.assertEqual(first.stop(), 0, first.stderr_text())
            self.assertEqual(stat.S_IMODE(os.stat(state).st_mode), 0o700)
            with open(os.path.join(state, "flash"), "rb") as f:
                self.assertEqual(f.read(), flash)
            # An image header with versions 7 777, as a flash would have left it.
            image = bytearray(flash)
            image[0x100:0x118] = struct.pack("<IIIIII", 0xFF01FF02, 0xFF03FF04, 0, 0, 7, 777)
            with open(os.path.join(state, "flash"), "wb") as f:
                f.write(image)
        for args, rtc, version in ((["--state", state], 2000000000, "7 777\n"), ([], e2e.WALL_CLOCK, "2 280\n")):
            with self.subTest(args=args), e2e.Board(extra_args=args) as board:
                board.start()
                self.assertLess(abs(int(board.read_control("rtc_time")) - rtc), 30)
                self.assertEqual(board.read_control("version"), version)
                self.assertEqual(board.read_text("firmware/version").strip(), version.strip())

    def restart(self, state, toml):
        board = e2e.Board(board_toml=toml, extra_args=["--state", state])
        self.addCleanup(board.__exit__, None, None, None)
        board.__enter__()
        board.start()
        return board

    def test_ds3231_registers_come_back_as_the_battery_kept_them(self):
        state = self.state_dir()
        toml = '[rtc]\nchip = "ds3231"\nosf = true\n'  # its first power-up
        first = self.restart(state, toml)
        self.assertNotEqual(subprocess.run(["cat", first.tiva("rtc/iso8601")], capture_output=True).returncode, 0)
        first.write_control("rtc_regs", "07 30 15")  # an alarm
        first.write_control("rtc_regs", "02 52")  # 12-hour mode
        self.assertEqual(first.stop(), 0, first.stderr_text())
        with open(os.path.join(state, "rtc")) as f:
            saved = f.read().splitlines()
        self.assertEqual(saved[0], "chip ds3231")
        self.assertEqual(len(saved[1].split()), 1 + 0x13)
        second = self.restart(state, toml)
        regs = second.read_control("rtc_regs").split()
        self.assertEqual(int(regs[3], 16) & 0x40, 0x40, "12-hour mode kept")
        self.assertEqual(regs[8:10], ["30", "15"], "the alarm kept")
        self.assertEqual(int(regs[16], 16) & 0x80, 0x80, "OSF still set: nobody set the time")
        self.assertNotEqual(subprocess.run(["cat", second.tiva("rtc/iso8601")], capture_output=True).returncode, 0)
        self.assertEqual(write(second.tiva("rtc/ctrl"), "1"), 0)  # clears OSF
        self.assertEqual(second.stop(), 0, second.stderr_text())
        third = self.restart(state, toml)
        self.assertEqual(int(third.read_control("rtc_regs").split()[16], 16) & 0x80, 0)
        r = subprocess.run(["cat", third.tiva("rtc/iso8601")], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(abs(iso_seconds(r.stdout) - e2e.WALL_CLOCK), 60)

    def test_mcp7940_without_vbaten_loses_its_time(self):
        state = self.state_dir()
        first = self.restart(state, "")
        first.write_control("rtc_time", "2000000000")  # VBATEN stays at its reset value 0
        first.write_control("rtc_regs", "20 AB")  # SRAM
        self.assertEqual(first.stop(), 0, first.stderr_text())
        second = self.restart(state, "")
        self.assertEqual(second.read_control("rtc_time"), "946684800\n")
        self.assertEqual(second.read_control("rtc_regs").split()[1], "00", "its oscillator stopped")
        r = subprocess.run(["cat", second.tiva("rtc/iso8601")], capture_output=True, text=True)
        self.assertIn("Input/output error", r.stderr)
        self.assertTrue(e2e.wait_until(lambda: "Oscillator not running!" in second.log_text(), 2))

    def test_a_state_file_of_the_time_alone_still_loads(self):
        state = self.state_dir()
        os.makedirs(state, mode=0o700)
        with open(os.path.join(state, "rtc"), "w") as f:
            f.write(f"2000000000 {int(time.time())}\n")
        board = self.restart(state, "")
        self.assertLess(abs(int(board.read_control("rtc_time")) - 2000000000), 30)

    def test_refused_state(self):
        with e2e.Board() as board:
            os.makedirs(os.path.join(board.tmp, "open"), mode=0o777)
            os.chmod(os.path.join(board.tmp, "open"), 0o777)
            with open(os.path.join(board.tmp, "short"), "w"):
                pass
            bad_flash = os.path.join(board.tmp, "bad")
            os.makedirs(bad_flash, mode=0o700)
            with open(os.path.join(bad_flash, "flash"), "wb") as f:
                f.write(b"\xff" * 100)
            for name, text in (("rtc_chip", "chip ds3231\nregisters 00\nsaved_at 0\n"),
                               ("rtc_size", "chip mcp7940\nregisters 00 01\nsaved_at 0\n"),
                               ("rtc_byte", "chip mcp7940\nregisters 0G\nsaved_at 0\n"),
                               ("rtc_time", "-5 0\n")):
                os.makedirs(os.path.join(board.tmp, name), mode=0o700)
                with open(os.path.join(board.tmp, name, "rtc"), "w") as f:
                    f.write(text)
            for where, words in (("open", "only you can write"), ("short", "is not a directory"),
                                 ("bad", "100 bytes, but the controller's flash has 262144"),
                                 ("rtc_chip", "saved from the ds3231, but the board's RTC is the mcp7940 (remove the file to start the RTC from the board file)"),
                                 ("rtc_size", "2 registers, but the mcp7940 has 96"),
                                 ("rtc_byte", "\"0G\" is not two hexadecimal digits"),
                                 ("rtc_time", "a time the chip cannot hold")):
                with self.subTest(where):
                    r = subprocess.run(e2e.vumosim_argv() + ["--mount", board.mount, "--module", e2e.ARGS.module,
                                                             "--state", os.path.join(board.tmp, where)],
                                       capture_output=True, text=True, timeout=20)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn(words, r.stderr)


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
