"""vumospistub as a real process against a temporary tree of plain files that
VUMO_SYSFS names: every command, every message with its usage text and exit
status, the edge cases that matter, and the failures that must never look like
success. The command that runs the tool comes from CTest (an emulator for a
cross build, then the program)."""
import argparse
import ctypes
import datetime
import os
import platform
import re
import resource
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

USAGE = ("\nvumospistub V 1.0\n  Stub to replace vumo_spi.\n"
         "  Implements vumo_spi command interface using Vumo SysFs.\n  Usage: vumospistub [opt]\n"
         "    -w System Time to RTC\n    -s RTC to System Time\n    -r Read RTC\n    -t Test I2C\n"
         "    -i <Addr HEX>, Read from addr\n    -o <Addr HEX> <data HEX>, Write to addr\n"
         "    -v Get Firmware Version\n    -a Get Analog Values\n    -u Tiva Uptime\n"
         "    -b Backlight in % (0 .. 100)\n")

# The fixture's analog record: UVers, UBatV3, TempBoard, UV5Vsys, UV3V6Bat, TempTIVA.
ADC = (2360, 300, -15, 500, 360, 2048)
ADC_LINES = ("UVers    : 24.00\nUBATV3   :  3.00\nTEMP     : -1.50\nUV5VSYS  :  5.00\n"
             "UV3V6BAT :  3.60\nTEMPTIVA : 53.75\n")
RTC_TIME = 1709211909  # 2024-02-29 13:05:09
MEM_SIZE = 1 << 32     # sparse: every controller address is a file offset
MEM_WORDS = {0x20000100: 0xDEADBEEF, 0x200003A0: 0x11111111, 0x200004E4: 0x22222222, 0xFFFFFFFC: 0x89ABCDEF}


class Tree:
    """A temporary stand-in for /sys with the files the tool uses."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vumospistub-")
        self.put("adc/AdcBin", struct.pack("<6i", *ADC))
        self.put("firmware/version", b"258 772")
        self.put("uptime", b"90061000")
        self.put("rtc/type", b"MCP7940\n")
        self.put("rtc/uxts64bin", struct.pack("<q", RTC_TIME))
        self.put("rtc/ctrl", b"")
        self.put("backlight/dutycycle", b"")
        with open(self.path("mem/mem"), "wb") as f:
            f.truncate(MEM_SIZE)
            for addr, word in MEM_WORDS.items():
                f.seek(addr)
                f.write(struct.pack("<I", word))

    def path(self, rel):
        p = os.path.join(self.root, "vumo/tiva", rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        return p

    def put(self, rel, data):
        p = self.path(rel)
        self.remove(rel)
        with open(p, "wb") as f:
            f.write(data)

    def get(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def word(self, addr):
        with open(self.path("mem/mem"), "rb") as f:
            f.seek(addr)
            return struct.unpack("<I", f.read(4))[0]

    def remove(self, rel):
        p = self.path(rel)
        if os.path.isdir(p) and not os.path.islink(p):
            os.rmdir(p)
        elif os.path.lexists(p):
            os.remove(p)

    def make_dir(self, rel):
        """The file replaced by a directory: opens for reading, but read() fails."""
        self.remove(rel)
        os.mkdir(self.path(rel))

    def link(self, rel, target):
        self.remove(rel)
        os.symlink(target, self.path(rel))

    def cleanup(self):
        subprocess.run(["rm", "-rf", self.root], check=False)


def run(args, tree=None, env=None, preexec=None):
    """(exit status, stdout, stderr) of the tool with args."""
    environ = dict(os.environ)
    environ.pop("VUMO_SYSFS", None)
    if tree is not None:
        environ["VUMO_SYSFS"] = tree.root
    environ.update(env or {})
    r = subprocess.run(ARGS.command + list(args), capture_output=True, env=environ, preexec_fn=preexec,
                       timeout=60)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


# --- failures that plain files cannot produce -------------------------------------------------

def file_size_limit(limit):
    """A write past limit bytes of a file is cut short there (SIGXFSZ ignored)."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class _SockFilter(ctypes.Structure):
    _fields_ = [("code", ctypes.c_ushort), ("jt", ctypes.c_ubyte), ("jf", ctypes.c_ubyte), ("k", ctypes.c_uint)]


class _SockFprog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.POINTER(_SockFilter))]


# (audit arch, write, lseek) of the host the tool (or its emulator) runs on
SYSCALLS = {"x86_64": (0xC000003E, 1, 8), "aarch64": (0xC00000B7, 64, 62)}


def returns_zero(call, arg_index, value):
    """A seccomp filter under which the named system call ('write' or 'lseek')
    returns 0 without doing anything when its argument arg_index has the given low
    word and its first argument (the file) is not a standard stream."""
    arch, nr_write, nr_lseek = SYSCALLS[platform.machine()]
    nr = nr_write if call == "write" else nr_lseek
    LD, JEQ, JGE, RET = 0x20, 0x15, 0x35, 0x06
    ALLOW, ERRNO_0 = 0x7FFF0000, 0x00050000
    prog = [(LD, 0, 0, 4), (JEQ, 0, 7, arch),
            (LD, 0, 0, 0), (JEQ, 0, 5, nr),
            (LD, 0, 0, 16), (JGE, 0, 3, 3),
            (LD, 0, 0, 16 + 8 * arg_index), (JEQ, 0, 1, value),
            (RET, 0, 0, ERRNO_0), (RET, 0, 0, ALLOW)]

    def apply():
        filters = (_SockFilter * len(prog))(*[_SockFilter(*f) for f in prog])
        fprog = _SockFprog(len(prog), filters)
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 38, 22, 2
        if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) or \
                libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(fprog), 0, 0):
            os._exit(99)
    return apply


def needs_seccomp(test):
    return unittest.skipUnless(platform.machine() in SYSCALLS, "no seccomp table for this host")(test)


# --- the tests --------------------------------------------------------------------------------

class ToolTest(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.cleanup)

    def check(self, args, out="", err="", status=0, usage=False, **kw):
        rc, got_out, got_err = run(args, self.tree, **kw)
        self.assertEqual((rc, got_err, got_out), (status, err, out + (USAGE if usage else "")), args)


def time_of(text):
    return datetime.datetime.strptime(text, "%y/%m/%d,%H:%M:%S").replace(tzinfo=datetime.timezone.utc).timestamp()


class Commands(ToolTest):
    """One row per command option, on a tree where everything works."""

    def test_commands(self):
        rows = [
            # args, stdout, file written, what it holds afterwards
            (["-r"], 'RTCTIME(ok/0) "24/02/29,13:05:09"\n', None, None),
            (["-t"], "I2C-Test Success!\n", "rtc/ctrl", b"\x03"),
            (["-i", "20000100"], "Addr:20000100 Data:DEADBEEF\n", None, None),
            (["-o", "20000104", "CAFEF00D"], "Addr:20000104 ret:0\n", None, None),
            (["-v"], "Tivia Firmware Version HW : 0x00000102 SW: 0x00000304\n", None, None),
            (["-a"], ADC_LINES, None, None),
            (["-u"], "1 d 01:01\n", None, None),
            (["-b", "75"], "", "backlight/dutycycle", b"75"),
        ]
        for args, out, rel, content in rows:
            with self.subTest(args):
                self.check(args, out)
                if rel:
                    self.assertEqual(self.tree.get(rel), content)
        self.assertEqual(self.tree.word(0x20000104), 0xCAFEF00D)

    def test_clock_commands_print_the_system_time(self):
        for args, byte, pattern in [(["-w"], b"\x01", r'SYSTIME\(0\) "(.*)"\n'),
                                    (["-s"], b"\x02", r'RTCTIME\(ok/0\) "(.*)"\n')]:
            with self.subTest(args):
                # time() may read a coarse clock a tick behind time.time()
                before = int(time.time()) - 1
                rc, out, err = run(args, self.tree)
                after = time.time()
                self.assertEqual((rc, err), (0, ""))
                m = re.fullmatch(pattern, out)
                self.assertTrue(m, out)
                self.assertTrue(before <= time_of(m.group(1)) <= after, out)
                self.assertEqual(self.tree.get("rtc/ctrl"), byte)

    def test_rtc_type_index(self):
        for text, index in [(b"MCP7940\n", 0), (b"DS3231\n", 1), (b"MCP7940", 0), (b"DS3231 extra", 1)]:
            with self.subTest(text):
                self.tree.put("rtc/type", text)
                self.check(["-r"], f'RTCTIME(ok/{index}) "24/02/29,13:05:09"\n')
                rc, out, _ = run(["-w"], self.tree)
                self.assertEqual((rc, out[:10]), (0, f"SYSTIME({index})"))

    def test_rtc_time_formats_every_date_the_rtc_holds(self):
        # A 32-bit time_t ends in 2038; the RTC goes to 2099.
        rows = [(946684800, "00/01/01,00:00:00"), (951782400, "00/02/29,00:00:00"),
                (2147483647, "38/01/19,03:14:07"), (2147483648, "38/01/19,03:14:08"),
                (4102444799, "99/12/31,23:59:59")]
        for t, text in rows:
            with self.subTest(t):
                self.tree.put("rtc/uxts64bin", struct.pack("<q", t))
                self.check(["-r"], f'RTCTIME(ok/0) "{text}"\n')
        # the last second of every February and of every year, against Python's calendar
        for year in range(2000, 2100):
            for when in [datetime.datetime(year, 3, 1) - datetime.timedelta(seconds=1),
                         datetime.datetime(year, 12, 31, 23, 59, 59)]:
                t = int(when.replace(tzinfo=datetime.timezone.utc).timestamp())
                self.tree.put("rtc/uxts64bin", struct.pack("<q", t))
                rc, out, _ = run(["-r"], self.tree)
                self.assertEqual((rc, out), (0, f'RTCTIME(ok/0) "{when.strftime("%y/%m/%d,%H:%M:%S")}"\n'))


class Failures(ToolTest):
    """Every message, with the usage text where it follows and the exit status."""

    def test_usage_errors_touch_no_file(self):
        rows = [
            # args, stderr, usage, status
            ([], "Error: No command provided!\n", True, 255),
            (["-i", "zz"], "Invalid argument: zz\n", True, 255),
            (["-o", "2000010G", "5"], "Invalid argument: 2000010G\n", True, 255),
            (["-b", "0x20"], "Invalid argument: 0x20\n", True, 255),
            (["-a", "zz"], "Invalid argument: zz\n", False, 255),
            (["-r", "zz"], "Invalid argument: zz\n", False, 255),
            (["-a", "-u"], "Error: Only one command may be provided!\n", True, 255),
            (["-i", "20000000", "-o", "20000000"], "Error: Only one command may be provided!\n", True, 255),
            # refused at the second command, before the bad argument after it is read
            (["-a", "-u", "zz"], "Error: Only one command may be provided!\n", True, 255),
            # an option argument is parsed before its option counts as a command
            (["-a", "-i", "zz"], "Invalid argument: zz\n", True, 255),
            (["-x"], "", True, 1),
            (["-a", "-x"], "", True, 1),
            (["-i"], "Error: Invalid command or missing arguments!\n", True, 255),
            (["5"], "Error: Invalid command or missing arguments!\n", True, 255),
            (["-v", "5"], "Error: Invalid argument(s)!\n", True, 255),
            (["-t", "5"], "Error: Invalid argument(s)!\n", True, 255),
            (["-a", "5"], "Error: Invalid argument(s)!\n", True, 255),
            (["-u", "5"], "Error: Invalid argument(s)!\n", True, 255),
            (["-i", "20000100", "5"], "Error: Invalid argument(s)!\n", True, 255),
            (["-o", "20000100"], "Error: Missing value!\n", True, 255),
        ]
        empty = Tree()  # nothing in it: a touched file would fail differently
        self.addCleanup(empty.cleanup)
        subprocess.run(["rm", "-rf", os.path.join(empty.root, "vumo")], check=True)
        for args, err, usage, status in rows:
            with self.subTest(args):
                rc, out, got_err = run(args, empty)
                self.assertEqual((rc, got_err, out), (status, err, USAGE if usage else ""))

    def test_rtc_type_unknown(self):
        for case in ["Unknown\n", "", "MCP794", None]:
            for cmd in ["-w", "-s", "-r"]:
                with self.subTest(type=case, cmd=cmd):
                    if case is None:
                        self.tree.remove("rtc/type")
                    else:
                        self.tree.put("rtc/type", case.encode())
                    self.check([cmd], err="Error: RTC-Type unknown!\n", status=255)
                    self.assertEqual(self.tree.get("rtc/ctrl"), b"")
                    self.tree.put("rtc/type", b"")
        # -t makes no type check
        self.tree.put("rtc/type", b"Unknown\n")
        self.check(["-t"], "I2C-Test Success!\n")
        self.assertEqual(self.tree.get("rtc/ctrl"), b"\x03")

    def test_file_does_not_open(self):
        rows = [(["-a"], "adc/AdcBin"), (["-i", "20000100"], "mem/mem"), (["-o", "200004E4", "32"], "mem/mem"),
                (["-t"], "rtc/ctrl"), (["-r"], "rtc/uxts64bin"), (["-v"], "firmware/version"),
                (["-u"], "uptime"), (["-b", "5"], "backlight/dutycycle")]
        for args, rel in rows:
            with self.subTest(args):
                self.tree.remove(rel)
                self.check(args, err="Error opening SysFs: No such file or directory!\n", status=255)
                self.tree.put(rel, b"")
        # opened for writing: a directory refuses at open
        self.tree.make_dir("backlight/dutycycle")
        self.check(["-b", "5"], err="Error opening SysFs: Is a directory!\n", status=255)

    def test_operation_fails(self):
        """"Error: %s!" with the failing call's status: -1 gives 255, a short count
        the count transferred, an unparsed text the bytes read."""
        rows = [
            # setup, args, stderr, status
            (lambda t: t.make_dir("adc/AdcBin"), ["-a"], "Error: Is a directory!\n", 255),
            (lambda t: t.put("adc/AdcBin", bytes(20)), ["-a"], "Error: Input/output error!\n", 20),
            (lambda t: t.put("rtc/uxts64bin", bytes(4)), ["-r"], "Error: Input/output error!\n", 4),
            (lambda t: t.put("firmware/version", b"abc"), ["-v"], "Error: Input/output error!\n", 3),
            (lambda t: t.put("firmware/version", b"12 "), ["-v"], "Error: Input/output error!\n", 3),
            (lambda t: t.put("uptime", b"up 5"), ["-u"], "Error: Input/output error!\n", 4),
            (lambda t: t.make_dir("uptime"), ["-u"], "Error: Is a directory!\n", 255),
            (lambda t: t.link("backlight/dutycycle", "/dev/full"), ["-b", "5"],
             "Error: No space left on device!\n", 255),
            (lambda t: t.link("rtc/ctrl", "/dev/full"), ["-t"], "Error: No space left on device!\n", 255),
            (lambda t: t.link("rtc/ctrl", "/dev/full"), ["-w"], "Error: No space left on device!\n", 255),
            # the legacy write handler's result: an open failure, a failed write
            (lambda t: t.remove("backlight/dutycycle"), ["-o", "200004E4", "32"],
             "Error: No such file or directory!\n", 255),
            (lambda t: t.link("backlight/dutycycle", "/dev/full"), ["-o", "200004E4", "32"],
             "Error: No space left on device!\n", 255),
            # a date whose year no broken-down time holds
            (lambda t: t.put("rtc/uxts64bin", struct.pack("<q", 2**63 - 1)), ["-r"],
             "Error: Value too large for defined data type!\n", 255),
        ]
        for setup, args, err, status in rows:
            with self.subTest(args=args, err=err):
                tree = Tree()
                try:
                    setup(tree)
                    rc, out, got_err = run(args, tree)
                    self.assertEqual((rc, got_err, out), (status, err, ""))
                finally:
                    tree.cleanup()

    def test_short_writes(self):
        # a write cut short at the file size limit: the count written is the status
        self.check(["-o", "20000100", "1"], err="Error: Input/output error!\n", status=2,
                   preexec=file_size_limit(0x20000102))
        self.assertEqual(self.tree.word(0x20000100) & 0xFFFF, 1)
        self.tree.put("backlight/dutycycle", b"")
        self.check(["-b", "100"], err="Error: Input/output error!\n", status=2, preexec=file_size_limit(2))
        self.tree.put("backlight/dutycycle", b"")
        self.check(["-o", "200004E4", "64"], err="Error: Input/output error!\n", status=2,
                   preexec=file_size_limit(2))


class EdgeCases(ToolTest):
    def test_addresses_are_aligned_down(self):
        self.check(["-i", "20000103"], "Addr:20000100 Data:DEADBEEF\n")
        self.check(["-o", "20000107", "1234"], "Addr:20000104 ret:0\n")
        self.assertEqual(self.tree.word(0x20000104), 0x1234)

    def test_legacy_addresses(self):
        for addr in ["200003A0", "200003A1", "200003a2", "0x200003A3", "0X200003a0"]:
            with self.subTest(addr):
                self.check(["-i", addr], "Addr:200003A0 Data:00000800\n")  # the raw TempTIVA count
        # 200004E4 has no read handler, 200003A0 no write handler: memory as usual
        self.check(["-i", "200004E4"], "Addr:200004E4 Data:22222222\n")
        self.check(["-o", "200003A0", "5"], "Addr:200003A0 ret:0\n")
        self.assertEqual(self.tree.word(0x200003A0), 5)
        # hex 32 is decimal 50, written as text to the duty cycle; memory untouched
        self.check(["-o", "200004E5", "32"], "Addr:200004E4 ret:0\n")
        self.assertEqual((self.tree.get("backlight/dutycycle"), self.tree.word(0x200004E4)), (b"50", 0x22222222))

    def test_legacy_write_needs_the_memory_file(self):
        self.tree.remove("mem/mem")
        self.check(["-o", "200004E4", "32"], err="Error opening SysFs: No such file or directory!\n", status=255)
        self.assertEqual(self.tree.get("backlight/dutycycle"), b"")

    def test_argument_order_and_forms(self):
        self.check(["5", "-o", "20000100"], "Addr:20000100 ret:0\n")
        self.assertEqual(self.tree.word(0x20000100), 5)
        self.check(["-o", "20000100", "1", "0xCAFE"], "Addr:20000100 ret:0\n")  # the last plain value counts
        self.assertEqual(self.tree.word(0x20000100), 0xCAFE)
        # -r and -b ignore a valid plain argument
        self.check(["-r", "5"], 'RTCTIME(ok/0) "24/02/29,13:05:09"\n')
        self.check(["7", "-b", "150"], "")  # no range check here: the driver clamps
        self.assertEqual(self.tree.get("backlight/dutycycle"), b"150")

    def test_numbers_are_32_bits(self):
        self.check(["-i", "FFFFFFFF"], "Addr:FFFFFFFC Data:89ABCDEF\n")
        self.check(["-i", "-1"], "Addr:FFFFFFFC Data:89ABCDEF\n")  # strtoul wraps a minus sign
        for text in ["100000000", "-100000000", "1FFFFFFFFFFFFFFFF"]:
            with self.subTest(text):
                self.check(["-i", text], err=f"Invalid argument: {text}\n", status=255, usage=True)
                if not text.startswith("-"):  # else it reads as options
                    self.check(["-a", text], err=f"Invalid argument: {text}\n", status=255)
        self.check(["-o", "20000100", "FFFFFFFF"], "Addr:20000100 ret:0\n")
        self.assertEqual(self.tree.word(0x20000100), 0xFFFFFFFF)
        self.check(["-b", "-5"], "")
        self.assertEqual(self.tree.get("backlight/dutycycle"), b"4294967291")
        self.check(["-b", "4294967296"], err="Invalid argument: 4294967296\n", status=255, usage=True)

    def test_empty_argument_is_refused_where_used(self):
        # an unset shell variable, not a zero: writing 0 would lose the word
        self.check(["-o", "20000100", ""], err="Invalid argument: \n", status=255)
        self.assertEqual(self.tree.word(0x20000100), 0xDEADBEEF)
        self.check(["-o", "20000100", "", "5"], "Addr:20000100 ret:0\n")  # the last value counts
        self.assertEqual(self.tree.word(0x20000100), 5)
        self.check(["-b", ""], err="Invalid argument: \n", status=255, usage=True)
        self.check(["-i", ""], err="Invalid argument: \n", status=255, usage=True)
        self.check(["-o", "", "5"], err="Invalid argument: \n", status=255, usage=True)
        self.assertEqual(self.tree.get("backlight/dutycycle"), b"")

    def test_empty_plain_argument_where_unused(self):
        # a command that ignores plain arguments runs; one that refuses a stray value refuses it
        self.tree.put("firmware/version", b"1 2")
        rows = [
            (["-b", "75", ""], "", "", 0, False),
            (["-v", ""], "", "Error: Invalid argument(s)!\n", 255, True),
            (["", "-a"], "", "Error: Invalid argument(s)!\n", 255, True),
        ]
        for args, out, err, status, usage in rows:
            with self.subTest(args):
                self.check(args, out, err, status, usage)
        self.assertEqual(self.tree.get("backlight/dutycycle"), b"75")
        rc, out, err = run(["-r", ""], self.tree)
        self.assertEqual((rc, err, out.startswith("RTCTIME(ok/")), (0, "", True))

    def test_versions(self):
        for text, out in [(b"-1 -1", "0xFFFFFFFF SW: 0xFFFFFFFF"), (b"0 0\n", "0x00000000 SW: 0x00000000"),
                          (b"4294967296 -2147483648", "0xFFFFFFFF SW: 0x80000000")]:
            with self.subTest(text):
                self.tree.put("firmware/version", text)
                self.check(["-v"], f"Tivia Firmware Version HW : {out}\n")

    def test_uptime(self):
        day, hour, minute = 86400000, 3600000, 60000
        for ms, out in [(0, "0 d 00:00"), (day + hour + minute + 59999, "1 d 01:01"),
                        (day - 1, "0 d 23:59"), (2**32 - 1, "49 d 17:02"),
                        (100 * day + 23 * hour + 59 * minute, "100 d 23:59")]:
            with self.subTest(ms):
                self.tree.put("uptime", str(ms).encode())
                self.check(["-u"], out + "\n")

    def test_die_temperature(self):
        for raw, out in [(0, "147.50"), (4096, "-40.00"), (2048, "53.75")]:
            with self.subTest(raw):
                self.tree.put("adc/AdcBin", struct.pack("<6i", *ADC[:5], raw))
                rc, text, _ = run(["-a"], self.tree)
                self.assertEqual((rc, text.splitlines()[-1]), (0, "TEMPTIVA : " + out))

    def test_sysfs_root(self):
        rc, out, err = run(["-a"])  # /sys, which holds no vumo tree on the build host
        self.assertEqual((rc, err, out), (255, "Error opening SysFs: No such file or directory!\n", ""))
        rc, out, err = run(["-a"], env={"VUMO_SYSFS": "/" + "x" * 5000})
        self.assertEqual((rc, err, out), (255, "Error opening SysFs: File name too long!\n", ""))


class MendedFaults(ToolTest):
    """Failures the old tool let pass as success (or as the unknown-option status)."""

    def test_failure_never_exits_0_or_1(self):
        rows = [
            # a status of 0 or 1 becomes 255; others stay
            ("firmware/version", b"x" * 300, ["-v"], 255),  # 256 bytes read, unparsed
            ("firmware/version", b"x", ["-v"], 255),
            ("uptime", b"", ["-u"], 255),
            ("adc/AdcBin", b"\1", ["-a"], 255),
            ("adc/AdcBin", b"", ["-a"], 255),
            ("firmware/version", b"x" * 2, ["-v"], 2),
        ]
        for rel, data, args, status in rows:
            with self.subTest(rel=rel, size=len(data)):
                self.tree.put(rel, data)
                self.check(args, err="Error: Input/output error!\n", status=status)
                self.tree.put(rel, b"")
        # a word past the end of the memory file: read() gives 0 bytes
        with open(self.tree.path("mem/mem"), "r+b") as f:
            f.truncate(0x20000000)
        self.check(["-i", "20000100"], err="Error: Input/output error!\n", status=255)
        self.check(["-o", "200004E4", "64"], err="Error: Input/output error!\n", status=255,
                   preexec=file_size_limit(1))

    @needs_seccomp
    def test_seek_to_a_wrong_position_fails(self):
        self.check(["-i", "20000100"], err="Error: Input/output error!\n", status=255,
                   preexec=returns_zero("lseek", 1, 0x20000100))
        self.check(["-o", "20000100", "5"], err="Error: Input/output error!\n", status=255,
                   preexec=returns_zero("lseek", 1, 0x20000100))
        self.assertEqual(self.tree.word(0), 0)

    @needs_seccomp
    def test_write_of_nothing_fails(self):
        rows = [(["-b", "75"], 2), (["-o", "200004E4", "32"], 2), (["-t"], 1), (["-w"], 1),
                (["-o", "20000100", "5"], 4)]
        for args, length in rows:
            with self.subTest(args):
                self.check(args, err="Error: Input/output error!\n", status=255,
                           preexec=returns_zero("write", 2, length))

    def test_failed_legacy_read_is_an_error(self):
        self.tree.remove("adc/AdcBin")
        self.check(["-i", "200003A0"], err="Error: No such file or directory!\n", status=255)
        self.tree.put("adc/AdcBin", bytes(8))
        self.check(["-i", "200003A0"], err="Error: Input/output error!\n", status=8)
        self.tree.put("adc/AdcBin", b"")
        self.check(["-i", "200003A0"], err="Error: Input/output error!\n", status=255)

    def test_all_ones_is_a_valid_number(self):
        self.check(["-i", "FFFFFFFF"], "Addr:FFFFFFFC Data:89ABCDEF\n")
        self.check(["FFFFFFFF", "-o", "FFFFFFFF"], "Addr:FFFFFFFC ret:0\n")
        self.check(["-b", "4294967295"], "")

    def test_uptime_past_49_7_days(self):
        self.tree.put("uptime", b"8640000000")  # 100 days; 32 bits would show 49 d 17:02
        self.check(["-u"], "100 d 00:00\n")
        self.tree.put("uptime", b"18446744073709551615")
        self.check(["-u"], "213503982334 d 14:25\n")


class Linkage(unittest.TestCase):
    def test_needs_only_the_c_library(self):
        dyn = subprocess.run([ARGS.readelf, "-d", ARGS.tool], capture_output=True, text=True, check=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dyn)
        allowed = r"libc\.so\.\d+"
        if ARGS.sanitize:  # the sanitizer runtimes come with a sanitizer build
            allowed += r"|lib(asan|ubsan|tsan|lsan)\.so\.\d+|libm\.so\.\d+|libgcc_s\.so\.\d+"
        self.assertIn("libc.so.6", needed)
        self.assertEqual([n for n in needed if not re.fullmatch(allowed, n)], [], needed)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--emulator", default="", help="command that runs a program of the target (may be empty)")
    p.add_argument("--readelf", default="readelf")
    p.add_argument("--sanitize", default="")
    ARGS, rest = p.parse_known_args()
    ARGS.command = shlex.split(ARGS.emulator) + [ARGS.tool]
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
