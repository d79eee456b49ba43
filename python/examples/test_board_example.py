import pytest


@pytest.mark.vumo_board(adc={"UVers": 12.5})
def test_supply_voltage(vumo_board):
    assert vumo_board.read("adc/UVers") == "12.50"


@pytest.mark.vumo_board(faults=["nak 0x5A"])
def test_refused_query_is_logged(vumo_board):
    assert "received NAK" in vumo_board.wait_for_log("ktiva_wait_ack", timeout=5)
