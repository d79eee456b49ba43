"""One vumosim process on a temporary mount, as a context manager."""
import ctypes
import os
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

from . import adc
from .trace import parse_trace_line

_REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def default_vumosim():
    """$VUMOSIM, else build/bin/vumosim of this repository."""
    return os.environ.get("VUMOSIM") or os.path.join(_REPO, "build", "bin", "vumosim")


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


def _stop_with_parent():
    """In the child: SIGTERM when the script dies (killed, or a test runner's
    time-out), so the board still unloads and unmounts."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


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
        """Starts vumosim; returns once it is ready (see wait_ready)."""
        out, err = open(self.stdout_file, "w"), open(self.stderr_file, "w")
        self._logs = [out, err]
        self.stdout, self.stderr = out, err  # vumosim's own, closed when it has stopped
        self.proc = subprocess.Popen(self.command(), stdout=out, stderr=err, **self.popen_options())
        self.wait_ready(timeout)
        return self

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
        notification (poll POLLPRI) rather than re-reading in a loop."""
        deadline = time.monotonic() + timeout
        fd = os.open(self.tiva(rel), os.O_RDONLY)
        try:
            p = select.poll()
            p.register(fd, select.POLLPRI | select.POLLERR)
            while True:
                os.lseek(fd, 0, os.SEEK_SET)
                if os.read(fd, 4096).decode() == text:
                    return
                left = deadline - time.monotonic()
                if left <= 0:
                    raise BoardError(f"{rel} did not become {text!r} in {timeout} s")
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
        """One write() of text to the control file; OSError(EINVAL) when refused."""
        fd = os.open(self.control_path(name), os.O_WRONLY)
        try:
            os.write(fd, text.encode())
        finally:
            os.close(fd)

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

    def follow_kmsg(self, timeout=10.0):
        """Yields the kernel log's lines, from boot on, as they come; waits for
        new ones with poll(POLLPRI) on the kmsg file and ends after timeout
        seconds without a new line."""
        fd = os.open(self.control_path("kmsg"), os.O_RDONLY)
        try:
            p = select.poll()
            p.register(fd, select.POLLPRI | select.POLLERR)
            offset, pending = 0, b""
            while True:
                chunk = os.pread(fd, 4096, offset)
                if chunk:
                    offset += len(chunk)
                    pending += chunk
                    *lines, pending = pending.split(b"\n")
                    for line in lines:
                        yield line.decode()
                    continue
                if not p.poll(timeout * 1000):
                    return
        finally:
            os.close(fd)

    def wait_for_log(self, needle, timeout=10.0):
        """The first kernel log line that contains needle; BoardError after timeout."""
        deadline = time.monotonic() + timeout
        for line in self.follow_kmsg(timeout):
            if needle in line:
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
