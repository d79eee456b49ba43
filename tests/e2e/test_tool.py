"""vumospistub through the mount of a running board: the analog values, versions
and uptime as the driver shows them, the backlight reaching the controller (also
through the legacy address), controller memory at the identification registers,
at the legacy temperature address and in SRAM, and the driver's refusals
reaching the caller as its error and exit status."""
import os
import struct
import subprocess
import unittest

import vumo_e2e as e2e

# A backlight setting goes out at the first expiry after the write: one timer
# period, plus a poll that may be running then.
BACKLIGHT_WAIT_S = 1.0 + 3.0
DEFAULT_PERIOD = 50000


def run_tool(board, *args):
    """(exit status, stdout, stderr) of vumospistub on the board's mount."""
    cmd = e2e.tool_argv() + list(args)
    r = subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, VUMO_SYSFS=board.mount),
                       timeout=30)
    return r.returncode, r.stdout, r.stderr


def uptime_text(ms):
    rest = ms // 60000 % 1440
    return "%d d %02d:%02d\n" % (ms // 86400000, rest // 60, rest % 60)


class Tool(e2e.BoardTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The first poll reads the version before the analog values, which it
        # stores one by one (none is 0 on the default board).
        e2e.wait_until(lambda: all(cls.adc_record()), 2.0)

    def tool(self, *args):
        return run_tool(self.board, *args)

    @classmethod
    def adc_record(cls):
        with open(cls.board.tiva("adc/AdcBin"), "rb") as f:
            return struct.unpack("<6i", f.read())

    def test_analog_values(self):
        r = self.adc_record()  # the default board does not drift
        values = [r[0] / 100 + 0.4, r[1] / 100, r[2] / 10, r[3] / 100, r[4] / 100,
                  147.5 - (r[5] * 187.5) * (1 / 4096)]
        names = ["UVers   ", "UBATV3  ", "TEMP    ", "UV5VSYS ", "UV3V6BAT", "TEMPTIVA"]
        expected = "".join("%s : %5.2f\n" % (n, v) for n, v in zip(names, values))
        self.assertEqual(self.tool("-a"), (0, expected, ""))
        # the five scaled lines say what the driver's text files say
        texts = [self.board.read_text("adc/" + n) for n in ["UVers", "UBatV3", "TempBoard", "UV5Vsys", "UV3V6Bat"]]
        self.assertEqual(expected.splitlines()[:5], ["%s : %5s" % (n, t) for n, t in zip(names, texts)])

    def test_firmware_version(self):
        hw, sw = (int(v) for v in self.board.read_text("firmware/version").split())
        self.assertEqual(self.tool("-v"), (0, "Tivia Firmware Version HW : 0x%08X SW: 0x%08X\n" % (hw, sw), ""))

    def test_uptime(self):
        before = int(self.board.read_text("uptime"))
        rc, out, err = self.tool("-u")
        after = int(self.board.read_text("uptime"))
        self.assertEqual((rc, err), (0, ""))
        self.assertIn(out, {uptime_text(before), uptime_text(after)})

    def test_identification_registers(self):
        for addr, word in [("400FE000", "18050102"), ("400FE004", "10A1606E"), ("400FE008", "007F007F"),
                           ("0x400FE00B", "007F007F")]:
            with self.subTest(addr):
                aligned = "%08X" % (int(addr, 16) & ~3)
                self.assertEqual(self.tool("-i", addr), (0, f"Addr:{aligned} Data:{word}\n", ""))

    def test_legacy_temperature_address(self):
        raw = self.adc_record()[5]
        self.assertEqual(self.tool("-i", "200003A2"), (0, "Addr:200003A0 Data:%08X\n" % raw, ""))

    def test_sram_write_read_back(self):
        for addr, word in [("20000100", "DEADBEEF"), ("20000106", "12345678"), ("200003A0", "0000CAFE")]:
            with self.subTest(addr):
                aligned = "%08X" % (int(addr, 16) & ~3)
                self.assertEqual(self.tool("-o", addr, word), (0, f"Addr:{aligned} ret:0\n", ""))
                # 200003A0 reads back the die temperature, so read it with dd
                if aligned != "200003A0":
                    self.assertEqual(self.tool("-i", aligned), (0, f"Addr:{aligned} Data:{word}\n", ""))
        with open(self.board.tiva("mem/mem"), "rb") as f:
            self.assertEqual(os.pread(f.fileno(), 4, 0x200003A0), struct.pack("<I", 0xCAFE))

    def test_driver_refusals_reach_the_caller(self):
        # outside every region; flash is read-only
        self.assertEqual(self.tool("-i", "40100000"), (255, "", "Error: Permission denied!\n"))
        self.assertEqual(self.tool("-o", "0", "1"), (255, "", "Error: Permission denied!\n"))

    def test_backlight_reaches_the_controller(self):
        for args, on_time in [(["-b", "25"], 12500), (["-o", "200004E4", "32"], 25000), (["-b", "150"], 50000)]:
            with self.subTest(args):
                rc, out, err = self.tool(*args)
                self.assertEqual((rc, err), (0, ""))
                want = f"{DEFAULT_PERIOD} {on_time}\n"
                self.assertTrue(e2e.wait_until(lambda: self.board.read_control("backlight") == want,
                                               BACKLIGHT_WAIT_S),
                                f"controller shows {self.board.read_control('backlight')!r}, not {want!r}")


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
