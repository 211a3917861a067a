#!/usr/bin/env python3
"""tools/check_sizes.py on a small tree: a function one line too long is
named in each language (a C++ function, a JavaScript arrow function whose
strings, template and regular expression hold braces, a method, a Python
function), one of the longest allowed is not, and a file one line too long
is named."""
import os
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_sizes.py")


def body(lines, statement):
    return "".join(statement + "\n" for _ in range(lines))


# (file, text, the line the tool names, or None for none)
CASES = [
    ("platform/long.cpp", "int longOne() {\n" + body(79, "    ++x;") + "}\n", "longOne is 81 lines"),
    ("platform/fits.cpp", "int fits() {\n" + body(78, "    ++x;") + "}\n", None),
    ("web/arrow.js",
     "export const arrow = (a) => {\n  const re = /[{]/g; const s = '}'; const t = `${a}{`;\n" + body(78, "  a++;")
     + "};\n", "arrow is 81 lines"),
    ("web/method.js", "class K {\n  method(a) {\n" + body(79, "    a++;") + "  }\n}\n", "method is 81 lines"),
    ("web/statement.js", "if (x) {\n" + body(90, "  x++;") + "}\n", None),
    ("bench/long.py", "def long_one():\n" + body(80, "    pass"), "long_one is 81 lines"),
    ("platform/big.h", body(501, "// a line"), "big.h: 501 lines"),
    ("platform/most.h", body(500, "// a line"), None),
]

failures = []
with tempfile.TemporaryDirectory() as root:
    for path, text, _ in CASES:
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)
    run = subprocess.run([sys.executable, TOOL, root], capture_output=True, text=True)
    if run.returncode == 0:
        failures.append("the tree passed")
    for path, _, named in CASES:
        lines = [line for line in run.stderr.splitlines() if line.startswith(path)]
        if named is not None and not any(named in line for line in lines):
            failures.append(f"{path}: not named as {named!r}")
        if named is None and lines:
            failures.append(f"{path}: named: {lines}")
for failure in failures:
    print("FAIL:", failure)
if failures:
    print(run.stderr)
    sys.exit(1)
print("check_sizes_test: all passed")
