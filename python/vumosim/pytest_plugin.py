"""pytest plugin: a simulated board as a fixture (registered by the package's
pytest11 entry point, so installing the package is all it takes).

    import pytest

    @pytest.mark.vumo_board(adc={"UVers": 12.5}, faults=["nak 0x5C"])
    def test_supply(vumo_board):
        assert vumo_board.read("adc/UVers") == "12.50"

Fixtures:
- vumo_board: a board started for the test and stopped after it.
- vumo_module_board: one board for all the tests of a module that ask for it.
- vumo_board_options: the options both start from ({}); override it in a
  conftest.py or a module to give a directory or module its own board.

Options, from vumo_board_options, then the vumo_board markers (module, class,
test: the closest wins per option), then an indirect parametrization
(@pytest.mark.parametrize("vumo_board", [{...}], indirect=True)):
- board_toml: the board file's text; board_file: a board file to read instead;
- adc: analog inputs in volts and degrees ({"UVers": 12.5, "TempBoard": 40}),
  put into the board file so that the first poll already shows them;
- adc_raw: the six raw words instead;
- faults: fault specs armed once the board is ready (["nak 0x5A", "silence"]);
- args: more vumosim options; trace: the protocol trace on (default True);
- vumosim: the program (default: as Board finds it; also --vumosim).

When a test that used a board fails, the board's kernel log and the end of its
protocol trace are added to the test's report.
"""
import os

import pytest

from . import adc as _adc
from .board import Board

_OPTIONS = {"board_toml", "board_file", "adc", "adc_raw", "faults", "args", "trace", "vumosim", "timeout"}
# The default controller's raw words (sim/README.md, "Board file").
DEFAULT_RAW = (2247, 2458, 2048, 3593, 2950, 2027)
LOG_LINES = 200
TRACE_LINES = 60


def pytest_addoption(parser):
    parser.addoption("--vumosim", default=None, help="the vumosim program the vumo_board fixtures start")


def pytest_configure(config):
    config.addinivalue_line("markers", "vumo_board(**options): options of the vumo_board fixture "
                                       "(board_toml, board_file, adc, adc_raw, faults, args, trace)")


def _merged(request, base):
    options = dict(base)
    # iter_markers yields the closest first: apply the farthest first.
    for marker in reversed(list(request.node.iter_markers("vumo_board"))):
        if marker.args:
            raise pytest.UsageError("vumo_board takes keyword options only")
        options.update(marker.kwargs)
    param = getattr(request, "param", None)
    if isinstance(param, dict):
        options.update(param)
    unknown = set(options) - _OPTIONS
    if unknown:
        raise pytest.UsageError(f"vumo_board: unknown option(s) {', '.join(sorted(unknown))}; "
                                f"it takes {', '.join(sorted(_OPTIONS))}")
    return options


def _with_adc_raw(toml, raw):
    """The board file's text with [controller] adc_raw set to raw."""
    line = "adc_raw = [" + ", ".join(str(int(w)) for w in raw) + "]"
    lines = toml.splitlines()
    for i, text in enumerate(lines):
        if text.split("#", 1)[0].strip() == "[controller]":
            return "\n".join(lines[:i + 1] + [line] + lines[i + 1:]) + "\n"
    return f"[controller]\n{line}\n" + toml


def board_toml(options):
    """The board file's text the options ask for."""
    toml = options.get("board_toml", "")
    if options.get("board_file"):
        with open(options["board_file"]) as f:
            toml = f.read()
    raw = options.get("adc_raw")
    if options.get("adc"):
        raw = list(raw or DEFAULT_RAW)
        for name, value in options["adc"].items():
            if name not in _adc.CHANNELS:
                raise pytest.UsageError(f"vumo_board: adc has no channel {name!r}; the channels: "
                                        f"{', '.join(_adc.CHANNELS)}")
            raw[_adc.CHANNELS.index(name)] = _adc.raw_for(name, value)
    if raw is not None:
        if "adc_raw" in toml:
            raise pytest.UsageError("vumo_board: the board file sets adc_raw itself; give the ADC values "
                                    "there or as adc/adc_raw, not both")
        toml = _with_adc_raw(toml, raw)
    return toml


def _start(options, config):
    vumosim = options.get("vumosim") or config.getoption("--vumosim")
    board = Board(board_toml(options), args=options.get("args", ()), vumosim=vumosim,
                  trace=options.get("trace", True), start=False)
    try:
        board.start(timeout=options.get("timeout", 20.0))
        if options.get("faults"):
            board.arm(*options["faults"])
    except BaseException:
        board.close()
        raise
    return board


@pytest.fixture(scope="module")
def vumo_board_options():
    """The options every vumo_board starts from; override to change them."""
    return {}


@pytest.fixture
def vumo_board(request, vumo_board_options):
    """A simulated board, started for this test and stopped after it."""
    board = _start(_merged(request, vumo_board_options), request.config)
    yield board
    board.close()


@pytest.fixture(scope="module")
def vumo_module_board(request, vumo_board_options):
    """One simulated board for the tests of this module that ask for it."""
    board = _start(_merged(request, vumo_board_options), request.config)
    yield board
    board.close()


def _tail(path, lines):
    try:
        with open(path, errors="replace") as f:
            text = f.read().splitlines()
    except OSError as e:
        return f"({e.strerror})"
    cut = len(text) - lines
    return ("... %d lines before\n" % cut if cut > 0 else "") + "\n".join(text[-lines:])


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when != "call" or not report.failed:
        return
    for name, value in getattr(item, "funcargs", {}).items():
        if isinstance(value, Board) and os.path.isdir(value.tmp):
            report.sections.append((f"{name}: kernel log", _tail(value.log_file, LOG_LINES)))
            if os.path.exists(value.trace_file):
                report.sections.append((f"{name}: protocol trace (last {TRACE_LINES} lines)",
                                        _tail(value.trace_file, TRACE_LINES)))
