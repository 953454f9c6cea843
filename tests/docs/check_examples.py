#!/usr/bin/env python3
"""Fails when a report shown in the documentation is not what the program prints.

Every fenced block of README.md and docs/*.md that shows a check of a shipped
file (a line "Input file: .../examples/NAME.png") is compared with a run of
the program on examples/NAME.png whose warnings are all answered yes. The
comparison is of the screen a terminal shows: each prompt that was answered
is overwritten by the next line, so it is not on the screen; a block may end
on a prompt line still waiting for its answer (right after its warning), may
show a part of the run (a screen's tail), and may start with a "$ command"
line and end with more "$ " lines (the shell's, not compared). The name on
the "Input file:" line may be any path to the file (another checkout, or
Windows' Z:\\ form).

  check_examples.py PROGRAM SOURCE_DIR
"""
import os
import pathlib
import re
import subprocess
import sys

PROMPT = "Try to continue [Y(es)/n(o)/a(lways)]? "
BLANKING = "\r" + " " * 39 + "\r"
NAME = re.compile(r"^Input file: .*[/\\]examples[/\\](\w+\.png)$")


def screen(program, example):
    """The lines a terminal shows after the run, all warnings answered yes."""
    run = subprocess.run([program, example], capture_output=True,
                         env=dict(os.environ, VARNLEX_ANSWER="always"))
    text = run.stdout.decode("utf-8", "replace").replace(PROMPT + BLANKING, "")
    if PROMPT in text:
        raise AssertionError(f"{example}: a prompt that was not blanked")
    return text.splitlines()


def blocks(path):
    """(line number, lines) of each fenced block that shows a shipped file's check."""
    lines = path.read_text(encoding="utf-8").splitlines()
    found, inside, start, body = [], False, 0, []
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            if inside and any(NAME.match(b) for b in body) or inside and body and body[0][:1] == '"':
                found.append((start, body))
            inside, start, body = not inside, number + 1, []
        elif inside:
            body.append(line)
    return found


def shown_part(body):
    """The block without the shell's lines: the report lines it shows."""
    while body and body[0].startswith("$ "):
        body = body[1:]
    end = next((i for i, line in enumerate(body) if line.startswith("$ ")), len(body))
    return body[:end]


def check_block(shown, runs):
    """None when shown is a contiguous part of one of the runs' screens, else why not."""
    waiting = bool(shown) and shown[-1] == PROMPT.rstrip()
    if waiting:
        shown = shown[:-1]
        if not shown or not shown[-1].startswith("!!! "):
            return "a prompt line that does not follow a warning"
    reasons = []
    for example, lines in runs.items():
        view = list(lines)
        for i, line in enumerate(view):
            match = NAME.match(line)
            if match:
                view[i] = "Input file: …/examples/" + match.group(1)
        wanted = [("Input file: …/examples/" + NAME.match(l).group(1)) if NAME.match(l) else l
                  for l in shown]
        for at in range(len(view) - len(wanted) + 1):
            if view[at:at + len(wanted)] == wanted:
                return None
        reasons.append(example)
    return "not part of the report of " + " or ".join(reasons)


def main(argv):
    program, source = argv[0], pathlib.Path(argv[1])
    documents = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    runs_of = {}
    failures, checked = [], 0
    for document in documents:
        for line_number, body in blocks(document):
            shown = shown_part(body)
            names = {NAME.match(l).group(1) for l in shown if NAME.match(l)}
            candidates = names or {p.name for p in (source / "examples").glob("*.png")}
            runs = {}
            for name in sorted(candidates):
                if name not in runs_of:
                    runs_of[name] = screen(program, str(source / "examples" / name))
                runs[name] = runs_of[name]
            why = check_block(shown, runs)
            checked += 1
            if why:
                failures.append(f"  {document.relative_to(source)}:{line_number}: {why}")
    if failures:
        print(f"check_examples: {len(failures)} of {checked} report blocks differ from the program:")
        print("\n".join(failures))
        return 1
    if checked == 0:
        print("check_examples: no report block found")
        return 1
    print(f"check_examples: {checked} report blocks match the program's reports")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
