#!/usr/bin/env python3
"""Starts a board, sets two analog inputs, waits until the driver shows them,
and prints what the board saw: its status, the traced analog query and the
kernel log. Run from the repository after `make build`:

    sudo python3 python/examples/quickstart.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vumosim import Board  # noqa: E402

with Board(trace=True) as board:
    board.set_adc(UVers=12.5, TempBoard=40.0)
    board.wait_for("adc/UVers", "12.50")  # the next poll, within 3 s
    board.wait_for("adc/TempBoard", "40.00")
    print("UVers", board.read("adc/UVers"), "V, TempBoard", board.read("adc/TempBoard"), "C")

    status = board.status()
    print("mode", status["mode"], "- polls complete:", status["polls_complete"])

    for line in board.trace():
        ev = line["events"][0]
        if ev["event"] == "reply" and ev.get("cmd") == "0x5A":
            print("traced ADC reply:", ev["raw"])

    print("kernel log:", board.wait_for_log("drv_init"))
