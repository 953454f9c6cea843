#!/usr/bin/env python3
"""Runs the native program on files at a pseudo-terminal, answering its
prompts by key scripts, and gives what it wrote to standard output and its
exit code: the reference the page's reports are compared with.

Standard input: one job a line, "SCRIPT<TAB>FILE" (more files after more
tabs: one run of all of them, the keys going on from file to file).
Standard output: one JSON
object a line, {"exit": N, "stdout": base64}. Scripts: "a", "y*" (y at every
prompt), "nK" (y at the first K-1 prompts, n at the K-th); a script that has
run out answers Esc, as a keyboard that is gone does.

The report goes to a file, so standard output is no terminal; the program
then copies each prompt to its controlling terminal (the pseudo-terminal
here), where the key for it is typed once the prompt has appeared."""
import base64, json, os, pty, re, select, sys, tempfile, time

PROMPT = b"Try to continue [Y(es)/n(o)/a(lways)]? "


def keys_of(script):
    counted = re.fullmatch(r"n([0-9]+)", script)
    if counted:
        return list(b"y" * (int(counted.group(1)) - 1) + b"n"), None
    if script.endswith("*") and len(script) > 1:
        return list(script[:-2].encode()), ord(script[-2])
    return list(script.encode()), None


def run(program, script, paths):
    keys, repeat = keys_of(script)
    env = {k: v for k, v in os.environ.items() if k != "VARNLEX_ANSWER"}
    with tempfile.TemporaryFile() as out:
        pid, master = pty.fork()
        if pid == 0:
            os.dup2(out.fileno(), 1)
            os.execve(program, [program, *paths], env)
        seen, answered = b"", 0
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if not ready:
                done, _ = os.waitpid(pid, os.WNOHANG)
                if done:
                    break
                continue
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            seen += data
            while seen.count(PROMPT) > answered:
                key = keys[answered] if answered < len(keys) else (repeat if repeat is not None else 27)
                answered += 1
                os.write(master, bytes([key]))
        _, status = os.waitpid(pid, 0)
        os.close(master)
        out.seek(0)
        stdout = out.read()
    code = os.waitstatus_to_exitcode(status)
    return {"exit": code, "stdout": base64.b64encode(stdout).decode()}


def main():
    program = os.path.abspath(sys.argv[1])
    for line in sys.stdin:
        script, *paths = line.rstrip("\n").split("\t")
        print(json.dumps(run(program, script, paths)), flush=True)


if __name__ == "__main__":
    main()
