#!/usr/bin/env python3
"""Lists the functions of a wasm module that can be on the stack when the machine sleeps.

    wait_path.py MODULE.wat SLEEP_IMPORT [--through PATTERN[|PATTERN...]] ... > LIST

Reads the text form of a module linked without Asyncify but with its function names
(em++ --profiling-funcs, then wasm-dis) and prints, one a line as Emscripten's
ASYNCIFY_ONLY takes them, the functions that call the sleep import, directly or through
other functions. Indirect calls cannot be followed in the module (the signature alone
lets almost anything call almost anything), so the hops through a pointer that are on
the way to a sleep are named with --through: the functions matching PATTERN ('*' matches
anything) are taken, and so is every function that calls them, directly or not. Each
--through must match at least one function with one of its '|'-separated patterns, so a
renamed or inlined hop fails the build instead of leaving a gap.
"""
import fnmatch
import re
import sys


def unescape(name):
    # wasm-dis writes a name's special characters as \XX (hex).
    return re.sub(r"\\([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), name)


NAME = r"\$((?:[^\s()\\]|\\[0-9a-fA-F]{2}|\\.)+)"


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0].startswith("--") or args[1].startswith("--"):
        sys.exit("usage: wait_path.py MODULE.wat SLEEP_IMPORT [--through PATTERN[|PATTERN...]] ...")
    text = open(args[0], encoding="utf-8").read()
    imports = {args[1]}
    throughs = []
    rest = args[2:]
    while rest:
        if rest[0] != "--through" or len(rest) < 2:
            sys.exit("wait_path.py: expected --through PATTERN, not " + rest[0])
        throughs.append(rest[1].split("|"))
        rest = rest[2:]

    sleeping = set()  # names of the import functions that sleep
    for m in re.finditer(r'^ \(import "[^"]*" "([^"]*)" \(func ' + NAME, text, re.M):
        if m.group(1) in imports:
            sleeping.add(m.group(2))
    missing = imports - {m.group(1) for m in re.finditer(r'^ \(import "[^"]*" "([^"]*)"', text, re.M)}
    if missing:
        sys.exit("wait_path.py: no import " + ", ".join(sorted(missing)))

    # Each function and the functions it calls directly.
    calls = {}
    starts = [m for m in re.finditer(r"^ \(func " + NAME + r"(.*)$", text, re.M)]
    for i, m in enumerate(starts):
        name = m.group(1)
        end = starts[i + 1].start() if i + 1 < len(starts) else len(text)
        body = text[m.start():end]
        calls[name] = set(re.findall(r"\((?:call|return_call) " + NAME, body))

    callers = {}
    for f in calls:
        for g in calls[f]:
            callers.setdefault(g, set()).add(f)

    reach = set()
    for patterns in throughs:
        found = {f for f in calls if any(fnmatch.fnmatchcase(unescape(f), p) for p in patterns)}
        if not found:
            sys.exit("wait_path.py: no function matches " + " | ".join(patterns))
        reach |= found
    todo = list(sleeping) + list(reach)
    while todo:
        g = todo.pop()
        for f in callers.get(g, ()):
            if f not in reach:
                reach.add(f)
                todo.append(f)
    for f in sorted(reach):
        print(unescape(f))


if __name__ == "__main__":
    main()
