"""Every file of the module's tree and of the simulator's controls: mode, size,
directory listings, and cat of each readable file by a real process."""
import os
import stat
import subprocess
import unittest

import vumo_e2e as e2e

# (path below vumo/tiva, mode, size): text files show 4096, binary ones their record size.
CATALOGUE = [
    ("did", 0o444, 4096), ("uptime", 0o444, 4096),
    ("backlight/dutycycle", 0o200, 4096), ("backlight/period", 0o200, 4096),
    ("adc/UVers", 0o444, 4096), ("adc/UBatV3", 0o444, 4096), ("adc/TempBoard", 0o444, 4096),
    ("adc/UV5Vsys", 0o444, 4096), ("adc/UV3V6Bat", 0o444, 4096), ("adc/TempTIVA", 0o444, 4096),
    ("adc/AdcBin", 0o444, 24),
    ("firmware/version", 0o444, 4096), ("firmware/image", 0o200, 0),
    ("mem/mem", 0o644, 0), ("mem/map", 0o444, 4096),
    ("rtc/iso8601", 0o444, 4096), ("rtc/uxts64bin", 0o644, 8), ("rtc/ctrl", 0o644, 4096), ("rtc/type", 0o444, 4096),
]
DIRS = ["", "backlight", "adc", "firmware", "mem", "rtc"]
CONTROLS = [("adc_raw", 0o644), ("version", 0o644), ("backlight", 0o444), ("flash", 0o444),
            ("rtc_time", 0o644), ("rtc_regs", 0o644), ("fault", 0o644), ("status", 0o444), ("power", 0o200),
            ("sysclock", 0o644), ("trace", 0o644), ("module", 0o644), ("kmsg", 0o444)]
# mem/mem is one word per read at its address, not a stream to cat.
NOT_CATTED = {"mem/mem"}


class Tree(e2e.BoardTest):
    def test_files_have_their_modes_and_sizes(self):
        for rel, mode, size in CATALOGUE:
            with self.subTest(rel):
                st = os.stat(self.board.tiva(rel))
                self.assertTrue(stat.S_ISREG(st.st_mode))
                self.assertEqual(oct(stat.S_IMODE(st.st_mode)), oct(mode))
                self.assertEqual(st.st_size, size)

    def test_directories_list_exactly_the_catalogue(self):
        for d in DIRS:
            with self.subTest(d or "tiva"):
                want = sorted(os.path.basename(r) for r, _, _ in CATALOGUE if os.path.dirname(r) == d)
                want += sorted(x for x in DIRS if x and d == "")
                self.assertEqual(sorted(os.listdir(self.board.tiva(d))), sorted(want))
                self.assertEqual(oct(stat.S_IMODE(os.stat(self.board.tiva(d)).st_mode)), oct(0o755))
        self.assertIn("vumo", os.listdir(self.board.mount))
        self.assertEqual(os.listdir(os.path.join(self.board.mount, "vumo")), ["tiva"])

    def test_ls_shows_the_modes_of_the_listing(self):
        # readdir and stat agree: ls -l shows the catalogue's permission strings.
        out = subprocess.run(["ls", "-l", self.board.tiva("backlight")], capture_output=True, text=True,
                             check=True).stdout
        self.assertEqual([l.split()[0] for l in out.splitlines()[1:]], ["--w-------", "--w-------"])

    def test_cat_reads_every_readable_file(self):
        for rel, mode, _ in CATALOGUE:
            if not mode & 0o444 or rel in NOT_CATTED:
                continue
            with self.subTest(rel):
                r = subprocess.run(["cat", self.board.tiva(rel)], capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertGreater(len(r.stdout), 0)

    def test_control_files(self):
        self.assertEqual(sorted(os.listdir(self.board.control(""))), sorted(n for n, _ in CONTROLS))
        for name, mode in CONTROLS:
            with self.subTest(name):
                st = os.stat(self.board.control(name))
                self.assertEqual(oct(stat.S_IMODE(st.st_mode)), oct(mode))
                if mode & 0o444:
                    r = subprocess.run(["cat", self.board.control(name)], capture_output=True)
                    self.assertEqual(r.returncode, 0, r.stderr)

    def test_flash_is_binary_of_its_size(self):
        st = os.stat(self.board.control("flash"))
        with open(self.board.control("flash"), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), st.st_size)
        self.assertGreater(st.st_size, 4096)


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
