"""The analog values through the mount: od of the binary record agrees with the
text files, and change notifications reach poll, select and epoll of real
processes when the raw readings change (and only then)."""
import os
import select
import subprocess
import time
import unittest

import vumo_e2e as e2e

# One poll cycle is three timer periods of 1 s; the margin covers the exchange itself.
POLL_PERIOD_S = 3.0
WAIT_S = POLL_PERIOD_S + 1.0


def hundredths(v):
    return ("-" if v < 0 else "") + "%d.%02d" % (abs(v) // 100, abs(v) % 100)


def tenths(v):
    return ("-" if v < 0 else "") + "%d.%d0" % (abs(v) // 10, abs(v) % 10)


def die_temp(raw):
    p = raw * 18750
    q = abs(p) // 4096 * (1 if p >= 0 else -1)  # C division truncates toward zero
    return 14750 - q


# file, its text from the record's fields (UVers, UBatV3, TempBoard, UV5Vsys, UV3V6Bat, TempTIVA)
TEXT_OF_RECORD = [
    ("UVers", lambda r: hundredths(r[0] + 40)),
    ("UBatV3", lambda r: hundredths(r[1])),
    ("TempBoard", lambda r: tenths(r[2])),
    ("UV5Vsys", lambda r: hundredths(r[3])),
    ("UV3V6Bat", lambda r: hundredths(r[4])),
    ("TempTIVA", lambda r: hundredths(die_temp(r[5]))),
]


def wait_poll(fd, timeout):
    p = select.poll()
    p.register(fd, select.POLLPRI)
    ev = p.poll(timeout * 1000)
    return ev[0][1] if ev else 0


def wait_select(fd, timeout):
    _, _, x = select.select([], [], [fd], timeout)
    return select.POLLPRI if x else 0


def wait_epoll(fd, timeout):
    with select.epoll() as ep:
        ep.register(fd, select.EPOLLPRI)
        ev = ep.poll(timeout)
        return select.POLLPRI if ev and ev[0][1] & select.EPOLLPRI else 0


class Adc(e2e.BoardTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Let a second poll cycle pass, so that every reading of the first one is
        # stored and notified before a test opens a file.
        assert e2e.wait_until(lambda: cls.board.read_text("uptime") != "0", 2 * WAIT_S)
        up = cls.board.read_text("uptime")
        assert e2e.wait_until(lambda: cls.board.read_text("uptime") != up, 2 * WAIT_S)

    def bump_first_reading(self, by):
        raw = [int(x) for x in self.board.read_control("adc_raw").split()]
        raw[0] = (raw[0] + by) % 4096
        self.board.write_control("adc_raw", " ".join(map(str, raw)))

    def test_od_of_record_matches_the_texts(self):
        out = subprocess.run(["od", "-An", "-v", "-t", "d4", self.board.tiva("adc/AdcBin")],
                             capture_output=True, text=True, check=True).stdout
        record = [int(x) for x in out.split()]
        self.assertEqual(len(record), 6)
        for name, text in TEXT_OF_RECORD:
            with self.subTest(name):
                self.assertEqual(self.board.read_text("adc/" + name), text(record))

    def test_no_wake_without_change(self):
        fd = os.open(self.board.tiva("adc/UVers"), os.O_RDONLY)
        try:
            os.read(fd, 4096)
            self.assertEqual(wait_poll(fd, WAIT_S) & select.POLLPRI, 0)
        finally:
            os.close(fd)

    def test_change_wakes_each_kind_of_waiter(self):
        for i, (name, wait) in enumerate([("poll", wait_poll), ("select", wait_select), ("epoll", wait_epoll)]):
            with self.subTest(name):
                fd = os.open(self.board.tiva("adc/UVers"), os.O_RDONLY)
                try:
                    before = os.read(fd, 4096)
                    self.assertEqual(os.read(fd, 4096), b"")  # served from the first show
                    self.bump_first_reading(50 + i)
                    t0 = time.monotonic()
                    events = wait(fd, WAIT_S)
                    self.assertTrue(events & select.POLLPRI, f"no wake in {WAIT_S} s")
                    self.assertLess(time.monotonic() - t0, WAIT_S)
                    if name == "poll":
                        self.assertTrue(events & select.POLLERR)
                    # Without a seek the old show is still what the file holds.
                    self.assertEqual(os.read(fd, 4096), b"")
                    os.lseek(fd, 0, os.SEEK_SET)
                    after = os.read(fd, 4096)
                    self.assertNotEqual(after, before)
                    self.assertEqual(wait_poll(fd, 0) & select.POLLPRI, 0)
                finally:
                    os.close(fd)

    def test_fresh_open_polls_as_changed_until_read(self):
        fd = os.open(self.board.tiva("adc/UVers"), os.O_RDONLY)
        try:
            self.assertTrue(wait_poll(fd, 0) & select.POLLPRI)
            os.read(fd, 4096)
            self.assertEqual(wait_poll(fd, 0) & select.POLLPRI, 0)
        finally:
            os.close(fd)


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
