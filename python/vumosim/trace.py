"""The protocol trace's lines, parsed.

A line is
    [    1.234567] j=4294667297 2026-01-01T00:00:01.234567Z tx=032020 rx=000000 app frame len=3 cmd=0x20 Ping sum=ok
that is: the kernel's time, its tick counter, the host's UTC time, the bytes the
host sent and received in the chip-select cycle (hex), the controller's mode
(app or boot) and what the cycle meant: events separated by " ; ", each a word
followed by key=value fields or plain words.
"""
import re

_LINE = re.compile(r"^\[\s*(\d+)\.(\d{6})\] j=(\d+) (\S+) tx=([0-9a-f]*) rx=([0-9a-f]*) (app|boot) (.*)$")


def parse_trace_line(line):
    """A dict: time_ns, jiffies, wall, tx and rx (bytes), mode, events (a list
    of dicts with "event", its key=value fields and "words", the others)."""
    m = _LINE.match(line.rstrip("\n"))
    if not m:
        raise ValueError(f"not a trace line: {line!r}")
    secs, micros, jiffies, wall, tx, rx, mode, meaning = m.groups()
    events = []
    for part in meaning.split(" ; "):
        words = part.split()
        ev = {"event": words[0], "words": []}
        for w in words[1:]:
            key, eq, value = w.partition("=")
            if eq:
                ev[key] = value
            else:
                ev["words"].append(w)
        events.append(ev)
    return {
        "time_ns": int(secs) * 1_000_000_000 + int(micros) * 1000,
        "jiffies": int(jiffies),
        "wall": wall,
        "tx": bytes.fromhex(tx),
        "rx": bytes.fromhex(rx),
        "mode": mode,
        "events": events,
    }
