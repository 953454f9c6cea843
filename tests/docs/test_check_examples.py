#!/usr/bin/env python3
"""check_examples.check_block on a made-up screen: what a documented block may
show of a run and what it may not."""
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_examples  # noqa: E402

RUN = {"damaged.png": [
    "Input file: /build/here/examples/damaged.png",
    '"tEXt"     17 bytes',
    "!!! Chunk CRC fails.",
    '"IEND"      0 bytes',
    "   Chunk CRC ok.",
    "-Ok-",
]}
PROMPT = "Try to continue [Y(es)/n(o)/a(lways)]?"


class Blocks(unittest.TestCase):
    def test_what_a_block_may_show(self):
        for name, shown in [
            ("the whole screen, another checkout's name", ["Input file: /home/u/v/examples/damaged.png"] + RUN["damaged.png"][1:]),
            ("Windows' form of the name", ["Input file: Z:\\home\\u\\examples\\damaged.png"] + RUN["damaged.png"][1:3]),
            ("the screen at a prompt", RUN["damaged.png"][:3] + [PROMPT]),
            ("a tail", RUN["damaged.png"][3:]),
        ]:
            with self.subTest(name):
                self.assertIsNone(check_examples.check_block(shown, RUN))

    def test_what_a_block_may_not_show(self):
        for name, shown, why in [
            ("a changed line", RUN["damaged.png"][:2] + ["!!! Chunk CRC failed."], "not part"),
            ("lines in another order", [RUN["damaged.png"][3], RUN["damaged.png"][2]], "not part"),
            ("a line left out", [RUN["damaged.png"][1], RUN["damaged.png"][3]], "not part"),
            ("another file's name", ["Input file: /x/examples/sample.png"] + RUN["damaged.png"][1:2], "not part"),
            ("a prompt after a line that is no warning", RUN["damaged.png"][:2] + [PROMPT], "prompt"),
            ("a prompt that stays after an answer", RUN["damaged.png"][:3] + [PROMPT] + RUN["damaged.png"][3:4], "not part"),
        ]:
            with self.subTest(name):
                result = check_examples.check_block(shown, RUN)
                self.assertIsNotNone(result)
                self.assertIn(why, result)

    def test_the_shell_lines_are_not_compared(self):
        body = ["$ varnlex damaged.png"] + RUN["damaged.png"] + ["$ echo $?", "0"]
        self.assertEqual(check_examples.shown_part(body), RUN["damaged.png"])


if __name__ == "__main__":
    unittest.main()
