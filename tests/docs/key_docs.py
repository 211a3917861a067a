"""The documents that describe the keys agree with the keys' list
(platform/keys/key_help.cpp): --help's "Keys:" lines, the manual page's KEYS,
the README's key table, and the web page's key text.

Usage: key_docs.py KEY_LIST_DUMP SOURCE_DIR PROGRAM"""
import html
import os
import re
import subprocess
import sys

DUMP, SOURCE, PROGRAM = sys.argv[1:4]


class Row:
    def __init__(self, line):
        self.owner, self.keys, self.summary, self.description = line.split("\t")


ROWS = [Row(line) for line in subprocess.run([DUMP], check=True, capture_output=True, text=True).stdout.splitlines()]
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def sentence(text):
    """A description as both documents may write it: the first letter in
    either case, a final full stop or none, blanks collapsed."""
    text = re.sub(r"\s+", " ", text).strip().rstrip(".")
    return text[:1].lower() + text[1:]


def compare(where, found, expected):
    """Rows (keys, text) in order."""
    for i in range(max(len(found), len(expected))):
        got = found[i] if i < len(found) else None
        want = expected[i] if i < len(expected) else None
        if got != want:
            fail(f"{where}, row {i + 1}: has {got!r}, the keys' list {want!r}")
            return


def help_keys():
    out = subprocess.run([PROGRAM, "--help"], check=True, capture_output=True, text=True).stdout
    if "\nKeys:\n" not in out:
        fail("--help has no \"Keys:\" section")
        return
    section = out.split("\nKeys:\n", 1)[1].split("\n\n", 1)[0]
    found = [(line[:24].strip(), line[24:]) for line in section.splitlines()]
    compare("--help's Keys", found, [(r.keys, r.summary) for r in ROWS])


def roff_text(line):
    """A line of the manual page as it reads: font macros' arguments joined
    (in quotes or not), escapes resolved."""
    m = re.match(r"^\.(B|I|BR|RB|IR|RI|BI|IB)\s+(.*)$", line)
    if m:
        args = re.findall(r'"([^"]*)"|(\S+)', m.group(2))
        line = "".join(a or b for a, b in args) if len(m.group(1)) == 2 else " ".join(a or b for a, b in args)
    line = re.sub(r"\\f[BIRP]", "", line)
    return line.replace("\\-", "-").replace("\\(mu", "x").replace("\\(aq", "'").replace("\\ ", " ")


def man_keys():
    with open(os.path.join(SOURCE, "docs", "kaleidoscope.1"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^\.SH KEYS\n(.*?)^\.(PP|SH)", text, re.S | re.M)
    if not m:
        fail("the manual page has no KEYS section")
        return
    found = []
    for entry in m.group(1).split(".TP\n")[1:]:
        lines = entry.strip("\n").split("\n")
        found.append((roff_text(lines[0]), sentence(" ".join(roff_text(l) for l in lines[1:]))))
    compare("the manual page's KEYS", found, [(r.keys, sentence(r.description)) for r in ROWS])


def readme_keys():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^## Keys\n\n\| key \| what it does \|\n\| --- \| --- \|\n((?:\|.*\|\n)+)", text, re.M)
    if not m:
        fail("the README has no key table under \"## Keys\"")
        return
    found = []
    for line in m.group(1).splitlines():
        cells = [c.strip() for c in line.strip("|").split(" | ")]
        found.append((cells[0].replace("`", ""), sentence(cells[1].replace("`", ""))))
    compare("the README's key table", found, [(r.keys, sentence(r.description)) for r in ROWS])


# Key names a page's text may use for a key of the list.
PAGE_NAMES = {"\u2191": "Up", "\u2193": "Down", "&uarr;": "Up", "&darr;": "Down"}
KEY_TOKEN = re.compile(r"^(?:[a-z]|F[0-9]{1,2}|Up|Down|Left|Right|Esc|Enter|Tab|Space|Home|End|(?:Ctrl|Alt|Shift)\+\w+)$")


def browser_keys():
    """The window's keys the browser keeps in a page: BROWSER_KEYS of web/keys.js."""
    with open(os.path.join(SOURCE, "web", "keys.js"), encoding="utf-8") as f:
        m = re.search(r"BROWSER_KEYS = \[([^\]]*)\]", f.read())
    if not m:
        fail("web/keys.js has no BROWSER_KEYS list")
        return set()
    return set(re.findall(r"'([^']+)'", m.group(1)))


def page_keys():
    """Each "Keys: ..." sentence of the page names the keys the page takes,
    all of them and no other: every key of the list but those the browser
    keeps for itself."""
    program = {k for r in ROWS for k in r.keys.split(", ")} - browser_keys()
    sentences = []
    web = os.path.join(SOURCE, "web")
    for folder, _, files in os.walk(web):
        for name in sorted(files):
            if not name.endswith((".html", ".js", ".mjs")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for m in re.finditer(r"Keys:(.*?)\.(?=\s|['\"`<]|$)", text, re.S):
                said = m.group(1)
                for shown, key in PAGE_NAMES.items():
                    said = said.replace(shown, f" {key} ")
                said = html.unescape(re.sub(r"<[^>]*>", " ", said))
                tokens = {t for t in re.split(r"[\s,;/]+", said) if KEY_TOKEN.match(t)}
                sentences.append((os.path.relpath(path, SOURCE), tokens))
    if not any(p.endswith("index.html") for p, _ in sentences):
        fail("web/index.html has no \"Keys: ...\" sentence")
    for path, tokens in sentences:
        if tokens != program:
            fail(f"{path}: its key text names {sorted(tokens)}, the page's keys are {sorted(program)}")


help_keys()
man_keys()
readme_keys()
page_keys()
print("the documents agree with the keys' list" if not failures else f"{len(failures)} disagreements")
sys.exit(1 if failures else 0)
