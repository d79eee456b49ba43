"""One vumosim process on a temporary mount, as a context manager."""
import ctypes
import errno
import os
import queue
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from . import adc
from .trace import parse_trace_line

_PACKAGE = os.path.dirname(os.path.abspath(__file__))
_REPO = os.path.dirname(os.path.dirname(_PACKAGE))

try:  # written when the package is built (setup.py): where its programs were built
    from ._built import BIN_DIR as _BUILT_BIN_DIR
except ImportError:
    _BUILT_BIN_DIR = None


def _candidates(program):
    """Where program may be, in the order looked at: the directory the package
    was built with, the build directory of the repository it lies in, PATH."""
    places = []
    if _BUILT_BIN_DIR:
        places.append(os.path.join(_BUILT_BIN_DIR, program))
    places.append(os.path.join(_REPO, "build", "bin", program))
    on_path = shutil.which(program)
    if on_path:
        places.append(on_path)
    return places


def default_program(program, env=None):
    """$env when set, else the first existing candidate (see _candidates); the
    first candidate when none exists (start() then says where it looked)."""
    if env and os.environ.get(env):
        return os.environ[env]
    places = _candidates(program)
    return next((p for p in places if os.path.exists(p)), places[0])


def default_vumosim():
    """$VUMOSIM, else vumosim where the package was built, else build/bin/vumosim
    of the repository the package lies in, else vumosim on PATH."""
    return default_program("vumosim", "VUMOSIM")


def mounted(path):
    """True when path is a mount point."""
    real = os.path.realpath(path)
    with open("/proc/self/mountinfo") as f:
        for line in f:
            if line.split()[4].encode().decode("unicode_escape") == real:
                return True
    return False


class BoardError(RuntimeError):
    pass


class ControlRefused(BoardError, OSError):
    """A control file refused a write: errno as the write failed, the message
    with vumosim's reason (which word it did not take, what it takes)."""

    def __init__(self, err, message):
        OSError.__init__(self, err, message)

    def __str__(self):
        return self.strerror


def _stop_with_parent():
    """In the child: SIGTERM when the thread that started it ends (the process
    killed, or a test runner's time-out), so the board still unloads and
    unmounts. The kernel ties this to the starting thread, not the process:
    boards are started from _Spawner's thread, which lives as long as the process."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class _Spawner:
    """One daemon thread that starts every board's processes, so that a board
    started from a short-lived thread does not get its stop signal when that
    thread ends."""

    def __init__(self):
        self._jobs = queue.Queue()
        self._thread = None
        self._lock = threading.Lock()

    def run(self, fn):
        with self._lock:
            if self._thread is None or not self._thread.is_alive():
                self._thread = threading.Thread(target=self._serve, name="vumosim-spawner", daemon=True)
                self._thread.start()
        done = queue.Queue(maxsize=1)
        self._jobs.put((fn, done))
        ok, value = done.get()
        if not ok:
            raise value
        return value

    def _serve(self):
        while True:
            fn, done = self._jobs.get()
            try:
                done.put((True, fn()))
            except BaseException as e:  # handed to the caller
                done.put((False, e))


_SPAWNER = _Spawner()

# Run in a process of its own beside each board: when the script that started
# the board ends without removing the board's directory (killed), it waits for
# vumosim to go (it got SIGTERM with its parent), clears a mount left behind and
# removes the directory. Its standard input is a pipe only the script writes:
# first vumosim's pid, then nothing until it closes (at exit, however it ends).
_REAPER = r"""
import os, shutil, signal, subprocess, sys, time
signal.signal(signal.SIGINT, signal.SIG_IGN)
tmp, mount = sys.argv[1], sys.argv[2]
pid = None
for line in sys.stdin:
    if line.strip().isdigit():
        pid = int(line)
if not os.path.isdir(tmp):
    sys.exit(0)
def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False
deadline = time.monotonic() + 30
while pid and alive(pid) and time.monotonic() < deadline:
    time.sleep(0.1)
if pid and alive(pid):
    os.kill(pid, signal.SIGKILL)
    time.sleep(0.2)
subprocess.run(["fusermount3", "-u", "-z", mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
shutil.rmtree(tmp, ignore_errors=True)
"""


class Board:
    """Starts vumosim on a mount of its own in a temporary directory.

        with Board() as b:          # started; returns once the first poll is complete
            b.set_adc(UVers=12.5)
            b.wait_for("adc/UVers", "12.50")

    board_toml is the board file's text; args are more vumosim options; module
    the module to load (default: vumosim's, the driver next to it); wait_poll
    false makes start() wait only for the mount (a module that does not poll);
    emulator the words that run a cross-built vumosim (default: $VUMOSIM_EMULATOR,
    for instance "qemu-arm -L /usr/arm-linux-gnueabihf").
    Leaving the block stops the board (SIGTERM) and removes the directory;
    vumosim also gets SIGTERM should this process die.
    """

    def __init__(self, board_toml="", args=(), vumosim=None, module=None, trace=False, start=True,
                 wait_poll=True, prefix="vumosim-", emulator=None):
        self.vumosim = vumosim or default_vumosim()
        self.emulator = list(emulator) if emulator is not None else shlex.split(os.environ.get("VUMOSIM_EMULATOR", ""))
        self.tmp = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.tmp, 0o755)
        self.mount = os.path.join(self.tmp, "sys")
        self.config = os.path.join(self.tmp, "board.toml")
        self.log_file = os.path.join(self.tmp, "kernel.log")
        self.ready_file = os.path.join(self.tmp, "ready")
        self.trace_file = os.path.join(self.tmp, "trace.txt")
        self.stdout_file = os.path.join(self.tmp, "stdout.txt")
        self.stderr_file = os.path.join(self.tmp, "stderr.txt")
        with open(self.config, "w") as f:
            f.write(board_toml)
        self.module = module
        self.wait_poll = wait_poll
        self.args = list(args) + (["--trace", self.trace_file] if trace else [])
        self.proc = None
        self.returncode = None
        self._logs = []  # vumosim's stdout and stderr files while it runs
        self._start = start
        self._reaper = None  # the process that removes tmp should this one be killed
        self._reaper_pipe = None
        self._log_mark = 0   # where wait_for_log(since="last") goes on from
        self._follow_offset = 0  # follow_kmsg: just after the line it yielded last

    # -- running -----------------------------------------------------------

    def command(self):
        cmd = self.emulator + [self.vumosim, "--mount", self.mount, "--config", self.config, "--log", self.log_file,
               "--ready-file", self.ready_file]
        if self.module:
            cmd += ["--module", self.module]
        return cmd + self.args

    def popen_options(self):
        """More keyword arguments for subprocess.Popen (a subclass may change them)."""
        return {"preexec_fn": _stop_with_parent}

    def start(self, timeout=20.0):
        """Starts vumosim; returns once it is ready (see wait_ready). BoardError
        naming the program and where it was looked for when it is missing."""
        cmd = self.command()
        program = self.vumosim if os.sep in self.vumosim else shutil.which(self.vumosim)
        if not program or not os.path.exists(program):
            raise BoardError(f"vumosim not found at {self.vumosim} (looked at {', '.join(_candidates('vumosim'))}): "
                             "build it (make build) or name it with $VUMOSIM or Board(vumosim=...)")
        self._start_reaper()
        out, err = open(self.stdout_file, "w"), open(self.stderr_file, "w")
        self._logs = [out, err]
        self.stdout, self.stderr = out, err  # vumosim's own, closed when it has stopped
        options = self.popen_options()
        try:
            self.proc = _SPAWNER.run(lambda: subprocess.Popen(cmd, stdout=out, stderr=err, **options))
        except OSError as e:
            raise BoardError(f"cannot start {cmd[0]}: {e.strerror}") from e
        self._tell_reaper(f"{self.proc.pid}\n")
        self.wait_ready(timeout)
        return self

    def _start_reaper(self):
        if self._reaper is not None:
            return
        r, w = os.pipe()
        try:
            self._reaper = subprocess.Popen([sys.executable, "-c", _REAPER, self.tmp, self.mount], stdin=r,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            start_new_session=True, close_fds=True)
        except OSError:
            os.close(w)
            self._reaper = None
            return
        finally:
            os.close(r)
        self._reaper_pipe = os.fdopen(w, "w")

    def _tell_reaper(self, text):
        if self._reaper_pipe:
            try:
                self._reaper_pipe.write(text)
                self._reaper_pipe.flush()
            except OSError:
                pass

    def _end_reaper(self):
        """The directory is gone: the reaper finds nothing to do and ends."""
        if self._reaper_pipe:
            self._reaper_pipe.close()
            self._reaper_pipe = None
        if self._reaper:
            try:
                self._reaper.wait(10)
            except subprocess.TimeoutExpired:
                self._reaper.kill()
                self._reaper.wait()
            self._reaper = None

    def wait_ready(self, timeout=20.0):
        """Waits for the driver's first complete poll (vumosim's ready file), or
        without wait_poll for the mount. BoardError when vumosim exits first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise BoardError(f"vumosim exited with {self.proc.returncode}: {self.stderr_text()}")
            if self.wait_poll:
                if os.path.exists(self.ready_file):
                    return
            elif os.path.isdir(self.control_dir()):
                return
            time.sleep(0.02)
        raise BoardError(f"vumosim was not ready in {timeout} s: {self.stderr_text()}")

    def stop(self, sig=signal.SIGTERM, timeout=20.0):
        """Stops vumosim with sig and returns its exit status."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc and self.returncode is None:
            self.returncode = self.proc.returncode
        for f in self._logs:
            f.close()
        self._logs = []
        return self.returncode

    def close(self):
        """Stops the board and removes its directory (a mount left behind too)."""
        self.stop()
        if os.path.isdir(self.mount) and mounted(self.mount):
            subprocess.run(["fusermount3", "-u", "-z", self.mount], check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)
        self._end_reaper()

    def __enter__(self):
        if self._start and self.proc is None:
            try:
                self.start()
            except BaseException:
                self.close()
                raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def stderr_text(self):
        try:
            with open(self.stderr_file) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_text(self):
        """The kernel log so far (vumosim's --log file)."""
        try:
            with open(self.log_file) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # -- the driver's tree -------------------------------------------------

    def tiva(self, rel=""):
        return os.path.join(self.mount, "vumo/tiva", rel)

    def read(self, rel):
        """The text of vumo/tiva/<rel>."""
        with open(self.tiva(rel)) as f:
            return f.read()

    read_text = read

    def write(self, rel, text):
        """Writes text to vumo/tiva/<rel> in one write()."""
        fd = os.open(self.tiva(rel), os.O_WRONLY)
        try:
            return os.write(fd, text.encode() if isinstance(text, str) else text)
        finally:
            os.close(fd)

    def read_bytes(self, rel, offset, count):
        fd = os.open(self.tiva(rel), os.O_RDONLY)
        try:
            return os.pread(fd, count, offset)
        finally:
            os.close(fd)

    def wait_for(self, rel, text, timeout=10.0):
        """Waits until vumo/tiva/<rel> reads text, waking on the attribute's change
        notification (poll POLLPRI) rather than re-reading in a loop. BoardError
        after timeout with the last value read (or the error reading it)."""
        deadline = time.monotonic() + timeout
        fd = os.open(self.tiva(rel), os.O_RDONLY)
        last = None
        try:
            p = select.poll()
            p.register(fd, select.POLLPRI | select.POLLERR)
            while True:
                try:
                    os.lseek(fd, 0, os.SEEK_SET)
                    last = os.read(fd, 4096).decode()
                except OSError as e:
                    last = e
                if last == text:
                    return
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = f"reading it failed: {last.strerror}" if isinstance(last, OSError) else f"last read {last!r}"
                    raise BoardError(f"{rel} did not become {text!r} in {timeout} s ({seen})")
                p.poll(left * 1000)
        finally:
            os.close(fd)

    # -- the simulator's control files ---------------------------------------

    def control_dir(self):
        return os.path.join(self.mount, "kernel/debug/vumosim")

    def control_path(self, name):
        return os.path.join(self.control_dir(), name)

    def read_control(self, name):
        with open(self.control_path(name)) as f:
            return f.read()

    def write_control(self, name, text):
        """One write() of text to the control file; BoardError (an OSError too)
        with vumosim's reason when it refuses the text."""
        fd = os.open(self.control_path(name), os.O_WRONLY)
        mark = os.path.getsize(self.stderr_file) if os.path.exists(self.stderr_file) else 0
        try:
            os.write(fd, text.encode())
        except OSError as e:
            raise ControlRefused(e.errno, f"{name}: {e.strerror}: {self._refusal(name, mark)}") from e
        finally:
            os.close(fd)

    def _refusal(self, name, mark):
        """vumosim's line about a refused write of control file name, written to
        its standard error since offset mark."""
        deadline = time.monotonic() + 1.0
        while True:
            try:
                with open(self.stderr_file) as f:
                    f.seek(mark)
                    for line in f.read().splitlines():
                        if f"kernel/debug/vumosim/{name}: refused" in line:
                            return line.removeprefix("vumosim: ")
            except FileNotFoundError:
                pass
            if time.monotonic() > deadline:
                return "no reason given"
            time.sleep(0.02)

    def adc_raw(self):
        return [int(w) for w in self.read_control("adc_raw").split()]

    def set_adc_raw(self, raw):
        self.write_control("adc_raw", " ".join(str(int(w)) for w in raw))

    def set_adc(self, **values):
        """Sets analog inputs by what the driver is to show: volts for UVers,
        UBatV3, UV5Vsys, UV3V6Bat, degrees Celsius for TempBoard and TempTIVA.
        The others keep their raw words. The driver sees them at its next poll."""
        raw = self.adc_raw()
        for name, value in values.items():
            raw[adc.CHANNELS.index(name)] = adc.raw_for(name, value)
        self.set_adc_raw(raw)
        return raw

    def arm(self, *specs):
        """Arms faults, all or none ("nak 0x5A", "silence", ...)."""
        self.write_control("fault", "\n".join(specs))

    def clear_faults(self, kind=None):
        self.write_control("fault", "clear" + (f" {kind}" if kind else ""))

    def faults(self):
        return [l for l in self.read_control("fault").splitlines() if l]

    def status(self):
        """The status file as a dict; counters as ints."""
        out = {}
        for line in self.read_control("status").splitlines():
            key, _, value = line.partition(": ")
            out[key] = int(value) if value.isdigit() else value
        return out

    # -- logs ----------------------------------------------------------------

    def log_mark(self):
        """The kernel log's present end, for follow_kmsg and wait_for_log(since=...):
        only lines logged after it count."""
        return os.stat(self.control_path("kmsg")).st_size

    def _since(self, since):
        if since == "boot":
            return 0
        if since == "now":
            return self.log_mark()
        if since == "last":
            return self._log_mark
        if isinstance(since, int) and since >= 0:
            return since
        raise ValueError(f"since is 'boot', 'now', 'last' or a log_mark(), not {since!r}")

    def follow_kmsg(self, timeout=10.0, since="boot"):
        """Yields the kernel log's lines as they come, from boot on, or with
        since="now" (or a log_mark()) from then on; waits for new ones with
        poll(POLLPRI) on the kmsg file and ends after timeout seconds without a
        new line."""
        fd = os.open(self.control_path("kmsg"), os.O_RDONLY)
        try:
            p = select.poll()
            p.register(fd, select.POLLPRI | select.POLLERR)
            offset = self._since(since)
            start, pending = offset, b""  # start: where pending begins in the log
            while True:
                chunk = os.pread(fd, 4096, offset)
                if chunk:
                    offset += len(chunk)
                    pending += chunk
                    *lines, pending = pending.split(b"\n")
                    for line in lines:
                        start += len(line) + 1
                        self._follow_offset = start  # just after this line
                        yield line.decode()
                    continue
                if not p.poll(timeout * 1000):
                    return
        finally:
            os.close(fd)

    def wait_for_log(self, needle, timeout=10.0, since="last"):
        """The first kernel log line that contains needle, looking after the
        line the previous wait_for_log returned (since="last", the default: the
        first wait looks from boot on, a second one finds the next occurrence),
        or with since="now" only at lines logged from the call on, since=a
        log_mark() from that mark on, since="boot" at the whole log.
        BoardError after timeout."""
        deadline = time.monotonic() + timeout
        self._follow_offset = self._since(since)
        for line in self.follow_kmsg(timeout, since=self._follow_offset):
            if needle in line:
                self._log_mark = self._follow_offset
                return line
            if time.monotonic() > deadline:
                break
        raise BoardError(f"no log line with {needle!r} in {timeout} s")

    def trace_on(self, path=None):
        """Traces the bus into path (default: the board's trace.txt)."""
        self.write_control("trace", "on " + (path or self.trace_file))

    def trace_off(self):
        self.write_control("trace", "off")

    def follow_trace(self, path=None, timeout=10.0):
        """Yields the trace's lines, parsed, from the file's start on as they are
        written; ends after timeout seconds without a new line."""
        path = path or self.trace_file
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                return
            time.sleep(0.02)
        with open(path) as f:
            pending = ""
            while True:
                chunk = f.readline()
                if chunk:
                    pending += chunk
                    if pending.endswith("\n"):
                        yield parse_trace_line(pending)
                        pending = ""
                        deadline = time.monotonic() + timeout
                    continue
                if time.monotonic() > deadline:
                    return
                time.sleep(0.02)

    def trace(self, path=None):
        """The trace lines so far, parsed (see parse_trace_line)."""
        try:
            with open(path or self.trace_file) as f:
                return [parse_trace_line(l) for l in f if l.strip()]
        except FileNotFoundError:
            return []
