#!/usr/bin/env python3
"""Fails when a message the program can print is missing from docs/messages.md.

The messages are taken from the source, the way the program builds them:
  - every call of AskContinue (a warning, "!!! "), FatalError (a fatal
    message, "*** ") and WriteErrorLine (a line on standard error);
  - every namespace-scope string constant whose name ends in "Message" (a
    line on standard error that the system's reason completes).
An argument is followed to its texts: string literals, concatenation with +
(every other term, such as IntStr(n) or PrintableType(type), is a variable
part), the conditional operator (both texts), named string constants, local
variables (through their initializers), parameters of the enclosing function or lambda (then the arguments of every
call of it) and string members of a struct (then that member in every
brace initializer of the struct: constants, and arguments of functions that
take it). An argument that cannot be followed is an error, so a new way of
building a message makes this check fail instead of passing it by.

The documentation lists each message as the first cell of a table row, in
backticks, with a word in capitals (N, TYPE, ...) for each variable part.

  check_messages.py SOURCE_DIR MESSAGES_MD       check
  check_messages.py --list SOURCE_DIR            print the messages found
"""
import pathlib
import re
import sys

SINKS = ("AskContinue", "FatalError", "WriteErrorLine")
VAR = None  # a variable part of a message


class Unresolved(Exception):
    pass


def strip_comments(text):
    """The text with comments blanked (same length, line breaks kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def string_end(text, start):
    """Index of the quote that closes the string or character literal at text[start]."""
    quote, j = text[start], start + 1
    while text[j] != quote:
        j += 2 if text[j] == "\\" else 1
    return j


def closing(text, start):
    """Index of the bracket that closes the one at text[start]."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = []
    i = start
    while i < len(text):
        c = text[i]
        if c == '"' or c == "'":
            i = string_end(text, i)
        elif c in pairs:
            stack.append(pairs[c])
        elif c in ")]}":
            if not stack or stack.pop() != c:
                raise Unresolved("unbalanced brackets")
            if not stack:
                return i
        i += 1
    raise Unresolved("unclosed bracket")


def split_top(text, separator):
    """text cut at each separator character outside brackets and strings."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c == '"' or c == "'":
            i = string_end(text, i)
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == separator and depth == 0:
            parts.append(text[start:i])
            start = i + 1
        i += 1
    parts.append(text[start:])
    return [p.strip() for p in parts]


def unescape(body):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), body)


class Source:
    def __init__(self, root):
        self.files = {}
        for path in sorted(pathlib.Path(root).rglob("*")):
            if path.suffix in (".cpp", ".h"):
                self.files[path] = strip_comments(path.read_text(encoding="utf-8"))

    # -- the sites ---------------------------------------------------------
    def calls(self, name, only=None):
        """(file, position, arguments) of every call of name."""
        pattern = re.compile(r"(?<![\w.>:])(?:Platform::)?" + re.escape(name) + r"\s*\(")
        for path, text in self.files.items():
            if only is not None and path != only:
                continue
            for match in pattern.finditer(text):
                before = re.search(r"(\w+|>)\s*[&*]?\s*$", text[max(0, match.start() - 40):match.start()])
                if before and before.group(1) not in ("return", "else", "do"):
                    continue  # a declaration or definition: a type stands before the name
                open_at = match.end() - 1
                args = split_top(text[open_at + 1:closing(text, open_at)], ",")
                yield path, match.start(), args

    def messages(self):
        """{template: [places]}; a template is a tuple of texts and VARs."""
        found = {}
        for sink in SINKS:
            for path, at, args in self.calls(sink):
                line = self.files[path].count("\n", 0, at) + 1
                for template in self.evaluate(args[0], path, at):
                    found.setdefault(template, []).append(f"{path.name}:{line}")
        constant = re.compile(r"constexpr\s+std::string_view\s+(\w+Message)\s*=\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+);")
        for path, text in self.files.items():
            for match in constant.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                for template in self.evaluate(match.group(2), path, match.start()):
                    found.setdefault(template + (VAR,), []).append(f"{path.name}:{line}")
        # A line for standard error made apart from its sink (an error text
        # that a parser hands back, say): every value assigned or returned
        # that begins with "varnlex: ". A term that cannot be followed there
        # is a variable part (the argument that was not understood).
        made = re.compile(r'(?:[^=!<>]=|\breturn)\s*("varnlex: [^;]*);')
        for path, text in self.files.items():
            for match in made.finditer(text):
                if re.search(r"\w+Message\s*$", text[text.rfind("\n", 0, match.start()) + 1:match.start() + 1]):
                    continue  # a constant of those above
                line = text.count("\n", 0, match.start()) + 1
                results = [()]
                for term in split_top(match.group(1), "+"):
                    try:
                        options = self.term(term, path, match.start(), 0)
                    except Unresolved:
                        options = [(VAR,)]
                    results = [r + o for r in results for o in options]
                for template in results:
                    found.setdefault(merge(template), []).append(f"{path.name}:{line}")
        return found

    # -- following an expression to its texts ------------------------------
    def evaluate(self, expr, path, at, depth=0):
        """Every template the expression can give, as a list of tuples."""
        if depth > 8:
            raise Unresolved(f"{expr!r}: too deep")
        expr = expr.strip()
        while expr.startswith("(") and closing(expr, 0) == len(expr) - 1:
            expr = expr[1:-1].strip()
        question = split_top(expr, "?")
        if len(question) == 2:
            branches = split_top(question[1], ":")
            branches = [b for b in branches if b]  # "a : b" (no "::" at top level here)
            if len(branches) != 2:
                raise Unresolved(f"{expr!r}: a conditional that is not read")
            return self.evaluate(branches[0], path, at, depth + 1) + \
                self.evaluate(branches[1], path, at, depth + 1)
        terms = split_top(expr, "+")
        results = [()]
        for term in terms:
            options = self.term(term, path, at, depth)
            results = [r + o for r in results for o in options]
        return [merge(r) for r in results]

    def term(self, term, path, at, depth):
        if re.fullmatch(r'(?:"(?:[^"\\]|\\.)*"\s*)+', term):
            return [("".join(unescape(b) for b in re.findall(r'"((?:[^"\\]|\\.)*)"', term)),)]
        wrapper = re.fullmatch(r"(?:Text|std::string|std::string_view)\s*\((.*)\)", term, re.S)
        if wrapper:
            return [tuple(t) for t in self.evaluate(wrapper.group(1), path, at, depth + 1)]
        if re.fullmatch(r"[\w:]+\s*\(.*\)", term, re.S) or re.fullmatch(r"static_cast<.*", term, re.S):
            return [(VAR,)]  # a number or a name the program puts in
        member = re.fullmatch(r"[\w\]\[]+\s*(?:\.|->)\s*(\w+)", term)
        if member:
            return self.member(member.group(1), path, at, depth)
        if re.fullmatch(r"\w+", term):
            return self.name(term, path, at, depth)
        raise Unresolved(f"{term!r}: a term that is not read")

    def name(self, name, path, at, depth):
        # A named string constant (in this file first, then anywhere).
        constant = re.compile(r"(?:constexpr|const)\s+(?:std::string_view|const\s+char\s*\*|char\s+const\s*\*)\s+"
                              + name + r"\s*=\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+);")
        for candidate in [path] + [p for p in self.files if p != path]:
            match = constant.search(self.files[candidate])
            if match:
                return [tuple(t) for t in self.evaluate(match.group(1), candidate, match.start(), depth + 1)]
        text = self.files[path]
        # A local variable: the nearest declaration before the site in this
        # file, followed through its initializer (a call, such as the
        # command line's argument, is a variable part).
        local = re.compile(r"(?:std::string_view|std::string|auto|const\s+char\s*\*)\s*&?\s+"
                           + name + r"\s*(?:=\s*([^;]+)|[({]([^;]+)[)}])\s*;")
        declared = None
        for match in local.finditer(text, 0, at):
            declared = match
        if declared is not None:
            initializer = declared.group(1) or declared.group(2)
            return [tuple(t) for t in self.evaluate(initializer, path, declared.start(), depth + 1)]
        # A local string declared without a value is filled by a call (the
        # system's reason for a failure, say): a variable part.
        if re.search(r"(?:std::string|Text)\s+" + name + r"\s*;", text[:at]):
            return [(VAR,)]
        # A parameter of the enclosing function or lambda: the nearest
        # parameter list before the site that declares it.
        parameter = re.compile(r"(\w+)\s*(=\s*\[[^\]]*\]\s*)?\(([^()]*\b(?:string_view|string|char\s*\*)\s*&?\s*"
                               + name + r")\s*[,)]")
        enclosing = None
        for match in parameter.finditer(text, 0, at):
            enclosing = match
        if enclosing is None:
            raise Unresolved(f"{name}: neither a string constant nor a parameter")
        function, is_lambda = enclosing.group(1), enclosing.group(2) is not None
        open_at = enclosing.start(3) - 1
        params = split_top(text[open_at + 1:closing(text, open_at)], ",")
        index = next(i for i, p in enumerate(params) if re.search(r"\b" + name + r"\s*$", p))
        # A function with calls in its own file is taken as the file's own
        # (functions of an unnamed namespace share names across files).
        calls = list(self.calls(function, path))
        if not calls and not is_lambda:
            calls = list(self.calls(function))
        results = []
        for call_path, call_at, args in calls:
            if call_at == enclosing.start(1):
                continue
            if index < len(args) and not re.search(r"\b" + name + r"\s*$", args[index]):
                results += self.evaluate(args[index], call_path, call_at, depth + 1)
        if not results:
            raise Unresolved(f"{name}: no call of {function} gives it a text")
        return [tuple(r) for r in results]

    def member(self, field, path, at, depth):
        struct = None
        for candidate, text in self.files.items():
            for match in re.finditer(r"\bstruct\s+(\w+)\s*\{", text):
                body = text[match.end():closing(text, match.end() - 1)]
                fields = [d.strip() for d in split_top(body, ";") if d.strip()]
                names = [member_name(d) for d in fields]
                if field in names and re.search(r"string_view\s+" + field + r"\b", body):
                    struct = (match.group(1), names.index(field))
        if struct is None:
            raise Unresolved(f".{field}: no struct with such a string member")
        type_name, index = struct
        initializers = []
        for candidate, text in self.files.items():
            for match in re.finditer(r"\b" + type_name + r"\s+\w+\s*=?\s*\{", text):
                initializers.append((candidate, match.end() - 1))
            for match in re.finditer(r"(\w+)\s*\(([^()]*\b" + type_name + r"\b\s*&?\s*\w+[^()]*)\)", text):
                params = split_top(match.group(2), ",")
                position = next(i for i, p in enumerate(params) if re.search(r"\b" + type_name + r"\b", p))
                for call_path, call_at, args in self.calls(match.group(1)):
                    if position < len(args) and args[position].startswith("{"):
                        call_text = self.files[call_path]
                        brace = call_text.index(args[position], call_at)
                        initializers.append((call_path, brace))
        results = []
        for candidate, brace in initializers:
            text = self.files[candidate]
            elements = split_top(text[brace + 1:closing(text, brace)], ",")
            if index < len(elements) and elements[index] not in ("", "nullptr"):
                results += self.evaluate(elements[index], candidate, brace, depth + 1)
        if not results:
            raise Unresolved(f".{field}: no initializer of {type_name} gives it a text")
        return [tuple(r) for r in results]


def member_name(declaration):
    """The name a member declaration declares, None when it is not read."""
    pointer = re.search(r"\(\s*\*\s*(\w+)\s*\)\s*\(", declaration)  # void (*Name)(...)
    if pointer:
        return pointer.group(1)
    plain = re.search(r"(\w+)\s*(?:\[[^\]]*\])?\s*(?:=[^=].*|\{.*\})?$", declaration, re.S)
    return plain.group(1) if plain else None


def merge(template):
    """Adjacent texts joined, adjacent variable parts made one."""
    out = []
    for part in template:
        if part is VAR and out and out[-1] is VAR:
            continue
        if part is not VAR and out and out[-1] is not VAR:
            out[-1] += part
        else:
            out.append(part)
    return tuple(p for p in out if p != "")


def shown(template):
    return "".join("…" if p is VAR else p for p in template)


def documented(messages_md):
    """The first cells of table rows that are one backticked text."""
    texts = []
    for line in pathlib.Path(messages_md).read_text(encoding="utf-8").splitlines():
        match = re.match(r"\|\s*`([^`]+)`\s*\|", line)
        if match:
            texts.append(match.group(1))
    return texts


def pattern(template):
    return re.compile("".join(r".+?" if p is VAR else re.escape(p) for p in template))


def main(argv):
    try:
        if argv[:1] == ["--list"]:
            for template in sorted(Source(argv[1]).messages(), key=shown):
                print(shown(template))
            return 0
        source_dir, messages_md = argv
        found = Source(source_dir).messages()
    except Unresolved as error:
        print(f"check_messages: cannot follow a message to its text: {error}")
        return 1
    docs = documented(messages_md)
    missing = []
    for template, places in sorted(found.items(), key=lambda item: shown(item[0])):
        regex = pattern(template)
        if not any(regex.fullmatch(text) for text in docs):
            missing.append(f"  {shown(template)}    ({', '.join(places)})")
    if missing:
        print(f"check_messages: {len(missing)} of the {len(found)} messages in the source are not in "
              f"{messages_md} (a variable part shown as …):")
        print("\n".join(missing))
        return 1
    print(f"check_messages: all {len(found)} messages of the source are in {messages_md} "
          f"({len(docs)} rows)")
    # Rows ahead of the source (or left behind by it) do not fail the check.
    patterns = [pattern(template) for template in found]
    for text in docs:
        if not any(regex.fullmatch(text) for regex in patterns):
            print(f"  a row with no message in the source: {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
