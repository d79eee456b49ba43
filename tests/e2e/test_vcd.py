"""The bus as waveforms: a board run with --trace and --trace-vcd; sigrok's SPI
decoder reads the dump and must find the chip-select cycles of the text trace,
byte for byte both ways. The trace control file starts and stops a dump; a
dump file that is a link, a FIFO or a directory is refused without blocking."""
import errno
import os
import shutil
import subprocess
import time
import unittest

import vumo_e2e as e2e

SPI = "spi:clk=sclk:mosi=mosi:miso=miso:cs=cs:cpol=1:cpha=1:cs_polarity=active-low:bitorder=msb-first:wordsize=8"


def decoded(vcd, what):
    """The transfers sigrok's SPI decoder finds in the dump: one bytes per
    chip-select cycle, what is "mosi" or "miso"."""
    r = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "-P", SPI, "-A", f"spi={what}-transfer"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError(f"sigrok-cli failed: {r.stderr}")
    out = []
    for line in r.stdout.splitlines():
        _, _, data = line.partition(": ")
        out.append(bytes.fromhex(data))
    return out


def read(path):
    with open(path) as f:
        return f.read()


@unittest.skipUnless(shutil.which("sigrok-cli"), "sigrok-cli is not installed (scripts/deps.sh installs it)")
class Waveforms(unittest.TestCase):
    def test_sigrok_decodes_the_bytes_of_the_text_trace(self):
        with e2e.Board(extra_args=["--trace", "t.txt", "--trace-vcd", "bus.vcd"]) as board:
            # relative to vumosim's directory, which is the test's
            board.trace_file = os.path.join(os.getcwd(), "t.txt")
            vcd = os.path.join(os.getcwd(), "bus.vcd")
            self.addCleanup(lambda: [os.remove(p) for p in (board.trace_file, vcd) if os.path.exists(p)])
            board.start()
            # More than the poll on the bus: a memory word, the RTC, a backlight change.
            board.read_bytes("mem/mem", 0x400FE000, 4)
            board.read("rtc/iso8601")
            board.write("backlight/dutycycle", "40")
            time.sleep(3.5)  # a poll period (3 s) more
            self.assertEqual(board.stop(), 0, board.stderr_text())
            lines = board.trace()
        self.assertGreater(len(lines), 50)
        self.assertEqual(decoded(vcd, "mosi"), [l["tx"] for l in lines])
        self.assertEqual(decoded(vcd, "miso"), [l["rx"] for l in lines])
        # Each cycle at its own time where the wire at 1 MHz leaves room: the first
        # chip-select falls at the first traced cycle's time (100 ns units in the
        # dump, microseconds in the text).
        text = read(vcd)
        first_cs = text.index("\n0c\n")
        stamp = int(text[text.rindex("#", 0, first_cs) + 1:first_cs])
        self.assertEqual(stamp // 10, lines[0]["time_ns"] // 1000)
        # GTKWave's reader takes it (its converter to FST).
        if shutil.which("vcd2fst"):
            fst = vcd[:-4] + ".fst"
            self.addCleanup(lambda: os.path.exists(fst) and os.remove(fst))
            r = subprocess.run(["vcd2fst", vcd, fst], capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertGreater(os.path.getsize(fst), 0)


class Control(e2e.BoardTest):
    def test_01_vcd_on_and_off_through_the_control_file(self):
        dump = os.path.join(self.board.tmp, "c.vcd")
        self.board.write_control("trace", f"vcd {dump}")
        self.assertEqual(self.board.read_control("trace"), f"off\nvcd {dump}\n")
        self.assertTrue(e2e.wait_until(lambda: "\n0c\n" in read(dump), 5))
        self.board.write_control("trace", "vcd off")
        self.assertEqual(self.board.read_control("trace"), "off\n")
        size = os.path.getsize(dump)
        time.sleep(3.5)
        self.assertEqual(os.path.getsize(dump), size)
        self.assertTrue(read(dump).startswith("$date "))

    def test_02_refused_files(self):
        target = os.path.join(self.board.tmp, "target")
        with open(target, "w") as f:
            f.write("keep\n")
        link = os.path.join(self.board.tmp, "link.vcd")
        os.symlink(target, link)
        fifo = os.path.join(self.board.tmp, "fifo.vcd")
        os.mkfifo(fifo)
        # a reader on the FIFO, so that a blocking open would succeed
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        rows = [(f"vcd {link}", errno.ELOOP), (f"vcd {fifo}", errno.EINVAL),
                (f"vcd {self.board.tmp}", errno.EISDIR), ("vcd relative.vcd", errno.EINVAL),
                ("vcd", errno.EINVAL),  # no --trace-vcd file to default to
                ("vcd /a /b", errno.EINVAL)]
        for text, err in rows:
            with self.subTest(text):
                with self.assertRaises(OSError) as e:
                    self.board.write_control("trace", text)
                self.assertEqual(e.exception.errno, err)
                self.assertEqual(self.board.read_control("trace"), "off\n")
        with open(target) as f:
            self.assertEqual(f.read(), "keep\n")


class Refused(unittest.TestCase):
    def test_a_link_given_on_the_command_line(self):
        board = e2e.Board()
        try:
            os.symlink("/etc/hostname", os.path.join(board.tmp, "l.vcd"))
            board.args += ["--trace-vcd", os.path.join(board.tmp, "l.vcd")]
            with self.assertRaises(RuntimeError):
                board.start()
            self.assertEqual(board.stop(), 1)
            self.assertIn("cannot open waveform file", board.stderr_text())
            self.assertIn("is a symbolic link", board.stderr_text())
        finally:
            board.cleanup()


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
