#!/usr/bin/env python3
"""The message extractor of check_messages.py on a small source tree that
builds messages in every form the program uses (fixture/src/Forms.h)."""
import contextlib
import io
import pathlib
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import check_messages  # noqa: E402

FIXTURE = HERE / "fixture"
V = check_messages.VAR


class Extractor(unittest.TestCase):
    def test_every_form_gives_its_texts(self):
        found = set(check_messages.Source(FIXTURE / "src").messages())
        expected = {
            ("A named constant.",), ("tool: cannot write: ", V),
            ("From a constant table.",), ("From a second table.",), ("From a brace argument.",),
            ("Counted (", V, " left)."), ("Tallied (", V, " left)."), ("Grey (", V, " left)."),
            ("Through a parameter.",), ("Through a lambda.",), ("Plain.",), ("Joined literals.",),
            ("Illegal year (", V, ")."), ("Either this.",), ("Or that.",),
            ("I/O error #", V, " reading."), ("tool: TOOL_ANSWER must be set",),
            ("tool: unknown option ", V, " (see --help)"), ("Chosen far.",), ("Chosen near.",),
        }
        self.assertEqual(found, expected)

    def run_check(self, source, doc):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check_messages.main([str(source), str(doc)])
        return status, out.getvalue()

    def test_a_missing_row_fails_and_is_named(self):
        # The fixture's documentation lacks "Or that." (the second branch).
        status, out = self.run_check(FIXTURE / "src", FIXTURE / "messages.md")
        self.assertEqual(status, 1)
        self.assertIn("Or that.", out)
        self.assertIn("1 of the 20 messages", out)

    def test_all_rows_present_passes(self):
        with tempfile.TemporaryDirectory() as tmp:
            doc = pathlib.Path(tmp) / "messages.md"
            doc.write_text((FIXTURE / "messages.md").read_text() + "| `Or that.` | |\n")
            status, out = self.run_check(FIXTURE / "src", doc)
        self.assertEqual(status, 0, out)

    def test_a_variable_part_matches_only_its_place(self):
        with tempfile.TemporaryDirectory() as tmp:
            doc = pathlib.Path(tmp) / "messages.md"
            text = (FIXTURE / "messages.md").read_text().replace("`Illegal year (N).`", "`Illegal year N.`")
            doc.write_text(text + "| `Or that.` | |\n")
            status, out = self.run_check(FIXTURE / "src", doc)
        self.assertEqual(status, 1)
        self.assertIn("Illegal year (…).", out)

    def test_a_message_that_cannot_be_followed_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            source = pathlib.Path(tmp) / "src"
            source.mkdir()
            (source / "New.cpp").write_text("void F(Record r) { AskContinue(r.Unknown); }\n")
            status, out = self.run_check(source, FIXTURE / "messages.md")
        self.assertEqual(status, 1)
        self.assertIn("cannot follow", out)


if __name__ == "__main__":
    unittest.main()
