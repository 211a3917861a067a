#!/usr/bin/env python3
"""Fails when a function of the program or its platform is longer than a
reader can hold at once, or a source file is longer than a reader can find
their way in: the C++ of the program's folders and platform/, the page's
script (web/*.js) and the bench (bench/*.py).

A function's length runs from its first line to its last: for C++ as
universal-ctags finds them, for Python as its own parser does, and for the
page's script by matching braces (strings, template literals, comments and
regular expressions passed over), a function, a method or an arrow function
with a body.

Usage: tools/check_sizes.py [SOURCE_ROOT]"""
import ast
import os
import re
import subprocess
import sys

MOST_FUNCTION_LINES = 80
MOST_FILE_LINES = 500
PROGRAM_FOLDERS = ("app", "sound", "tables", "palette", "screen", "modes", "platform")

# Where a "/" begins a regular expression rather than dividing: after one of
# these characters or words.
REGEX_AFTER = set("(,=:[!&|?{};+-*%<>~^")
REGEX_AFTER_WORDS = ("return", "typeof", "case", "in", "of", "delete", "void", "throw", "new", "await", "yield")
# A block after one of these is no function's body.
STATEMENTS = re.compile(r"^(if|for|while|switch|catch|with|else|do|try|finally)\b")
METHOD = re.compile(r"^(static\s+)?(async\s+)?(get\s+|set\s+)?\*?\s*[\w$#]+\s*\([^()]*(\([^()]*\)[^()]*)*\)$")


def cpp_functions(files):
    """(file, name, first, last) of every C++ function and lambda ctags finds."""
    if not files:
        return []
    out = subprocess.run(["ctags", "-x", "--_xformat=%N\t%F\t%n\t%{end}", "--fields=+ne", "--kinds-C++=f",
                          "--language-force=C++", *files], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        name, path, first, last = line.split("\t")
        if first.isdigit() and last.isdigit():
            found.append((path, name, int(first), int(last)))
    return found


def python_functions(path, text):
    found = []
    for node in ast.walk(ast.parse(text, path)):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            found.append((path, node.name, node.lineno, node.end_lineno))
    return found


def js_blocks(text):
    """(header, first line, last line) of every brace block, the header being
    what stands before its "{" since the end of the statement before."""
    blocks, stack = [], []
    header, line, i, n = "", 1, 0, len(text)
    last_token = ""  # the last character or word that is not blank
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
            continue
        if c in "'\"`" or (c == "/" and (last_token in REGEX_AFTER or last_token in REGEX_AFTER_WORDS
                                         or last_token == "")):
            j = i + 1
            in_class = False
            while j < n:
                if text[j] == "\\":
                    j += 2
                    continue
                if c == "/" and text[j] == "[":
                    in_class = True
                elif c == "/" and text[j] == "]":
                    in_class = False
                elif text[j] == c and not in_class:
                    break
                elif c == "`" and text.startswith("${", j):
                    # A template's expression: its braces nest, its strings are rare enough to ignore.
                    depth, j = 1, j + 2
                    while j < n and depth:
                        depth += {"{": 1, "}": -1}.get(text[j], 0)
                        j += 1
                    continue
                elif text[j] == "\n" and c != "`":
                    break
                j += 1
            line += text.count("\n", i, min(j + 1, n))
            header += "_"
            last_token = "_"
            i = j + 1
            continue
        if c == "{":
            stack.append((header.strip(), line))
            header = ""
        elif c == "}":
            if stack:
                opened, first = stack.pop()
                blocks.append((opened, first, line))
            header = ""
        elif c == ";":
            header = ""
        else:
            header += c
        if not c.isspace():
            if c.isalnum() or c in "_$":
                word = re.match(r"[\w$]+", text[i:]).group(0)
                header += word[1:]
                last_token = word
                i += len(word)
                continue
            last_token = c
        i += 1
    return blocks


def js_functions(path, text):
    found = []
    for opened, first, last in js_blocks(text):
        head = " ".join(opened.split())
        # "x = (a) => {", "function f(a) {", "f(a) {" (a method), not "if (a) {".
        if head.endswith("=>") or re.search(r"\bfunction\b", head) or (METHOD.match(head)
                                                                        and not STATEMENTS.match(head)):
            name = re.findall(r"[\w$#]+", head.split("(")[0]) or ["(function)"]
            found.append((path, name[-1], first, last))
    return found


def sources(root):
    for folder in PROGRAM_FOLDERS:
        for here, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(here, name), root)
    for folder, suffix in (("web", ".js"), ("bench", ".py")):
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if name.endswith(suffix):
                yield os.path.join(folder, name)


def problems(root, files):
    """What is too long, a line each."""
    said, cpp = [], []
    functions = []
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        lines = text.count("\n")
        if lines > MOST_FILE_LINES:
            said.append(f"{path}: {lines} lines (at most {MOST_FILE_LINES} a file)")
        if path.endswith(".py"):
            functions += python_functions(path, text)
        elif path.endswith(".js"):
            functions += js_functions(path, text)
        else:
            cpp.append(path)
    here = os.getcwd()
    os.chdir(root)
    try:
        functions += cpp_functions(cpp)
    finally:
        os.chdir(here)
    for path, name, first, last in sorted(functions):
        if last - first + 1 > MOST_FUNCTION_LINES:
            said.append(f"{path}:{first}: {name} is {last - first + 1} lines (at most {MOST_FUNCTION_LINES} a function)")
    return said


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    try:
        version = subprocess.run(["ctags", "--version"], capture_output=True, text=True).stdout
    except OSError:
        version = ""
    if "Universal Ctags" not in version:
        sys.exit("check_sizes: universal-ctags is missing (tools/setup --test installs it)")
    files = list(sources(root))
    if not files:
        sys.exit(f"check_sizes: no sources under {root}")
    said = problems(root, files)
    for line in said:
        print(line, file=sys.stderr)
    if said:
        sys.exit("check_sizes: split what is listed above by what it does")
    print(f"check_sizes: {len(files)} sources, none over {MOST_FILE_LINES} lines, "
          f"no function over {MOST_FUNCTION_LINES}")


if __name__ == "__main__":
    main()
