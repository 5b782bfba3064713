#!/usr/bin/python3
"""Runs every command README.md shows and compares its output with the README.

    readme_test.py README BUILD_DIR WORK_DIR

The README's convention, which this test enforces:

- A command is an indented line "    $ command" (outside ``` fences); a
  line ending in a backslash goes on in the next line.
- The lines after it, up to the next command or the end of the indented
  block, are its exact output: standard output and standard error as a
  terminal shows them, the four blanks of indentation taken off. Blank lines
  inside a block belong to it; blank lines at its end do not.
- A line "    ..." stands for any number of lines (none included).
- A command that exits with a status other than 0 must be followed by
  "    $ echo $?", which prints that status; "echo $?" after a command that
  succeeded prints 0.
- Commands run one after another with sh, from a scratch folder that holds
  the project's top-level files and folders (as links) and "build", a link
  to the build being tested, so "./build/solve/dfp-solve" is the program
  under test.

A command in EXEMPT is not run: the reason is given beside it.
"""

import os
import re
import subprocess
import sys

# Commands shown but not run, each with the reason.
EXEMPT = {
    # The two fresh-machine commands: they install packages, configure and
    # build the whole tree (and run every test, this one included).
    "sh scripts/setup.sh && cmake -S . -B build && cmake --build build -j4 && "
    "./build/dfp | iconv -f CP1251 -t UTF-8":
        "builds the whole tree on a fresh machine",
    "sh scripts/setup.sh && cmake -S . -B build && cmake --build build -j4 && "
    "ctest --test-dir build --output-on-failure":
        "builds the whole tree and runs every test, this one included",
    # The page: long builds of their own, which ctest runs as its own tests.
    "sh scripts/build_web.sh":
        "builds the whole tree again with emscripten; the ctest test web_build runs it",
    "ctest --test-dir build -R '^web_'":
        "runs the page's build and browser tests, which ctest runs itself",
    "sh scripts/web_bench.sh":
        "builds the page and times it: minutes, and times that differ from run to run",
    "node tests/web/page_test.mjs --page build-web/page --solve build/solve/dfp-solve":
        "drives a browser on the page the section builds; the ctest test web_page runs it",
}

TIMEOUT_SECONDS = 300
ELLIPSIS = "..."


def blocks(lines):
    """The indented blocks of the README outside fences, as lists of (line number, text)."""
    out, block, fenced = [], [], False
    pending_blank = []
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            if block:
                out.append(block)
            block, pending_blank = [], []
            continue
        if fenced:
            continue
        if line.startswith("    "):
            block.extend(pending_blank)
            pending_blank = []
            block.append((number, line[4:]))
        elif line.strip() == "" and block:
            pending_blank.append((number, ""))
        else:
            if block:
                out.append(block)
            block, pending_blank = [], []
    if block:
        out.append(block)
    return out


def commands(block):
    """The commands of a block: (line number, command, expected lines)."""
    out = []
    k = 0
    while k < len(block):
        number, text = block[k]
        if not text.startswith("$ "):
            k += 1
            continue
        command = text[2:]
        k += 1
        while command.endswith("\\") and k < len(block):
            command += "\n" + block[k][1]
            k += 1
        expected = []
        while k < len(block) and not block[k][1].startswith("$ "):
            expected.append(block[k][1])
            k += 1
        out.append((number, command, expected))
    return out


def matches(expected, actual):
    """Whether actual (lines) fits expected, where an ELLIPSIS line stands for any lines."""
    # Dynamic programming over (expected index, actual index).
    reach = {(0, 0)}
    for i, line in enumerate(expected):
        nxt = set()
        for (e, a) in reach:
            if e != i:
                continue
            if line == ELLIPSIS:
                for b in range(a, len(actual) + 1):
                    nxt.add((i + 1, b))
            elif a < len(actual) and actual[a] == line:
                nxt.add((i + 1, a + 1))
        reach = nxt
        if not reach:
            return False
    return (len(expected), len(actual)) in reach


def scratch(source, build, work):
    os.makedirs(work, exist_ok=True)
    for name in os.listdir(work):
        path = os.path.join(work, name)
        if os.path.islink(path) or os.path.isfile(path):
            os.remove(path)
    for name in os.listdir(source):
        if name == "build" or name.startswith("."):
            continue
        os.symlink(os.path.join(source, name), os.path.join(work, name))
    os.symlink(os.path.abspath(build), os.path.join(work, "build"))


def main():
    readme, build, work = sys.argv[1:4]
    source = os.path.dirname(os.path.abspath(readme))
    scratch(source, build, work)
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    failures, ran = [], 0
    for block in blocks(lines):
        listed = [c for c in commands(block) if one_line(c[1]) not in EXEMPT]
        status = 0
        for k, (number, command, expected) in enumerate(listed):
            while expected and expected[-1] == "":
                expected.pop()
            if command == "echo $?":
                output, status = "%d\n" % status, 0
            else:
                output, status = run(command, work)
            ran += 1
            actual = output.split("\n")
            while actual and actual[-1] == "":
                actual.pop()
            if not matches(expected, actual):
                failures.append("README.md:%d: $ %s\n--- shown\n%s\n--- printed\n%s" %
                                (number, command, "\n".join(expected), "\n".join(actual)))
            shown = k + 1 < len(listed) and listed[k + 1][1] == "echo $?"
            if status != 0 and not shown:
                failures.append("README.md:%d: $ %s\nexits with %d, but no \"$ echo $?\" follows to show it" %
                                (number, command, status))
    for failure in failures:
        print(failure + "\n")
    print("%d README commands run, %d failed" % (ran, len(failures)))
    return 1 if failures else 0


def one_line(command):
    """A command of several lines as one, for EXEMPT."""
    return re.sub(r"\s*\\\n\s*", " ", command)


def run(command, work):
    """Standard output and error of the command, merged, and its exit status."""
    try:
        done = subprocess.run(["sh", "-c", command], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=TIMEOUT_SECONDS)
        return done.stdout.decode("utf-8", "replace"), done.returncode
    except subprocess.TimeoutExpired:
        return "(timed out after %d s)\n" % TIMEOUT_SECONDS, -1


if __name__ == "__main__":
    sys.exit(main())
