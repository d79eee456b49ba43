"""Start, script and stop a simulated vumospi board (standard library only).

    from vumosim import Board
    with Board() as board:
        board.set_adc(UVers=12.5)
        board.wait_for("adc/UVers", "12.50")

See docs/board.md for the files the board offers.
"""
from . import adc
from .board import Board, BoardError, ControlRefused, default_vumosim, mounted
from .trace import parse_trace_line

__all__ = ["Board", "BoardError", "ControlRefused", "adc", "default_vumosim", "mounted", "parse_trace_line"]
