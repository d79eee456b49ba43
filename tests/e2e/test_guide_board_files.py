"""The board files the guides show, each started as written: vumosim takes it and
the board becomes ready (the driver's first poll answered in full), so a user
who copies one gets a board that a --daemon start or a ready-file wait sees up."""
import os
import re
import unittest

import vumo_e2e as e2e

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
GUIDES = ["docs/board.md", "sim/README.md"]


def toml_blocks(rel):
    with open(os.path.join(REPO, rel)) as f:
        return re.findall(r"^```toml\n(.*?)^```", f.read(), re.S | re.M)


class GuideBoardFiles(unittest.TestCase):
    def test_each_shown_board_file_starts_a_ready_board(self):
        cases = [(f"{rel} #{i + 1}", text) for rel in GUIDES for i, text in enumerate(toml_blocks(rel))]
        with open(os.path.join(REPO, "board/default.toml")) as f:
            cases.append(("board/default.toml", f.read()))
        self.assertGreater(len(cases), len(GUIDES), "no board file found in the guides")
        for name, text in cases:
            with self.subTest(name):
                with e2e.Board(board_toml=text) as board:
                    board.start()  # as long as any e2e board may take, also under qemu-arm
                    self.assertNotEqual(board.read("firmware/version"), "-1 -1")


if __name__ == "__main__":
    e2e.parse_args()
    e2e.skip_unless_fuse()
    unittest.main()
