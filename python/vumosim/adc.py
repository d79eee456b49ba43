"""The driver's scaling of the six raw ADC words, and its inverse.

The forward functions give what the driver shows, in the driver's own units
(hundredths of a volt, tenths or hundredths of a degree Celsius), computed as the
driver computes them (32-bit integer arithmetic, truncating). The inverse finds
the raw word whose shown value lies nearest a value in volts or degrees.
"""
import bisect

CHANNELS = ("UVers", "UBatV3", "TempBoard", "UV5Vsys", "UV3V6Bat", "TempTIVA")
RAW_MAX = 65535

# The board temperature sensor's curve: (raw, tenths of a degree), rising raw.
KTY = ((199, 1250), (351, 1000), (643, 750), (1185, 500), (2048, 250), (3025, 0), (3705, -250))


def _trunc_div(a, b):
    """Division truncating toward zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def lin_kty(raw):
    """The board temperature in tenths of a degree for a raw word."""
    if raw <= KTY[0][0]:
        return KTY[0][1]
    if raw >= KTY[-1][0]:
        return KTY[-1][1]
    for (r0, t0), (r1, t1) in zip(KTY, KTY[1:]):
        if r1 >= raw:
            return t0 + _trunc_div((raw - r0) * (t1 - t0), r1 - r0)
    raise AssertionError("unreachable")


def shown(channel, raw):
    """What the driver's text attribute adc/<channel> shows for raw, in its
    units: hundredths (volts, TempTIVA in degrees) or tenths (TempBoard)."""
    if channel == "UVers":
        return ((raw * 4375) >> 12) + 40  # the text adds 0.40 V
    if channel in ("UBatV3", "UV3V6Bat"):
        return (raw * 125) >> 10
    if channel == "UV5Vsys":
        return (raw * 570) >> 12
    if channel == "TempBoard":
        return lin_kty(raw)
    if channel == "TempTIVA":
        return 14750 - _trunc_div(raw * 18750, 4096)
    raise KeyError(channel)


def scale(channel):
    """Units per volt or degree of the channel's shown value."""
    return 10 if channel == "TempBoard" else 100


def text(channel, raw):
    """The attribute's text, as the driver formats it ("24.00", "-1.50")."""
    v = shown(channel, raw)
    sign = "-" if v < 0 else ""
    v = abs(v)
    if channel == "TempBoard":
        return f"{sign}{v // 10}.{v % 10}0"
    return f"{sign}{v // 100}.{v % 100:02d}"


def raw_for(channel, value):
    """The raw word whose shown value is nearest value (volts or degrees
    Celsius). ValueError when value lies outside what the channel can show."""
    target = round(value * scale(channel))
    lo, hi = (0, RAW_MAX) if channel != "TempBoard" else (KTY[0][0], KTY[-1][0])
    rising = shown(channel, hi) > shown(channel, lo)
    low_end, high_end = sorted((shown(channel, lo), shown(channel, hi)))
    if not low_end <= target <= high_end:
        raise ValueError(f"{channel}: {value} is outside {low_end / scale(channel)}..{high_end / scale(channel)}")
    # Every channel is monotonic in raw: search on the shown value, rising.
    key = (lambda r: shown(channel, r)) if rising else (lambda r: -shown(channel, r))
    want = target if rising else -target
    r = lo + bisect.bisect_left(range(lo, hi + 1), want, key=key)
    candidates = [c for c in (r - 1, r) if lo <= c <= hi]
    return min(candidates, key=lambda c: (abs(shown(channel, c) - target), c))
