"""The man page's OPTIONS, its list of settings and the bash completion
against the option rows the program parses with (as option_rows prints
them). Usage: option_docs.py OPTION_ROWS SOURCE_ROOT"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def read_rows(dumper):
    rows = []
    for line in subprocess.run([dumper], check=True, capture_output=True, text=True).stdout.splitlines():
        name, short, value, machine, setting, section, help_text, files = line.split("\t")
        rows.append(dict(name=name, short=short, value=value, machine=machine, setting=setting,
                         section=section, help=help_text.replace("\\n", "\n"), files=files))
    return rows


def roff_words(line):
    """The words of a font request such as .BI \\-\\-input " FILE", escapes undone."""
    words = shlex.split(line.split(None, 1)[1], posix=True) if " " in line else []
    return "".join(words).replace("\\", "")


def man_options(man):
    """[(section, short, name, value, first line of its text)] of the OPTIONS section, in order."""
    body = man.split("\n.SH OPTIONS\n", 1)[1].split("\n.SH ", 1)[0].splitlines()
    entries, section = [], ""
    for i, line in enumerate(body):
        if line.startswith(".SS "):
            section = line[4:].strip()
        if line in (".TP", ".TQ") and i + 1 < len(body):
            tag = roff_words(body[i + 1])
            match = re.fullmatch(r"(?:(-[A-Za-z]), )?(--[a-z0-9-]+)(?: (\S+))?", tag)
            if not match:
                raise SystemExit(f"the man page's OPTIONS has an entry that is not an option: {tag!r}")
            after = i + 2
            while after + 1 < len(body) and body[after] == ".TQ":
                after += 2
            text = body[after] if after < len(body) else ""
            entries.append((section, match[1] or "", match[2], match[3] or "", text))
    return entries


def check_man(rows, man):
    faults = []
    expected, section = [], ""
    for row in rows:
        section = row["section"] or section
        expected.append((section, row["short"], row["name"], row["value"]))
    got = man_options(man)
    for index in range(max(len(got), len(expected))):
        man_entry = got[index][:4] if index < len(got) else None
        row_entry = expected[index] if index < len(expected) else None
        if man_entry != row_entry:
            faults.append(f"the man page's OPTIONS, entry {index + 1} (section, short, name, value): "
                          f"{man_entry}; the rows: {row_entry}")
            break
    for entry, row in zip(got, rows):
        if row["machine"].startswith("headless") and not entry[4].startswith("Headless:"):
            faults.append(f"the man page does not say {row['name']} is for the headless machine")
    files = man.split("\n.SH FILES\n", 1)[1].split("\n.SH ", 1)[0]
    paragraph = files.split(".I name\nis one of", 1)[1].split("the long option", 1)[0]
    named = {roff_words(l).rstrip(",").replace(" and", "").strip() for l in paragraph.splitlines() if l.startswith(".B")}
    settings = {row["name"][2:] for row in rows if row["setting"]}
    if named != settings:
        faults.append(f"the man page's FILES names the settings {sorted(named)}, the rows {sorted(settings)}")
    return faults


def complete(script, words, cwd):
    """What the completion offers for the last of `words` (after "kaleidoscope")."""
    line = " ".join(["kaleidoscope"] + words)
    program = f"""source {BASH_COMPLETION}; source "$1"; shift
COMP_WORDS=(kaleidoscope "$@"); COMP_CWORD=$#; COMP_LINE={shlex.quote(line)}; COMP_POINT=${{#COMP_LINE}}
_kaleidoscope kaleidoscope "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
printf '%s\\n' "${{COMPREPLY[@]}}" """
    done = subprocess.run(["bash", "-c", program, "_", script] + words, cwd=cwd, capture_output=True, text=True,
                          timeout=60, env=dict(os.environ, PATH="/usr/bin:/bin"))
    return {w for w in done.stdout.splitlines() if w}


def extensions(pattern):
    """The file endings a _filedir pattern takes: "@(a|b)" or "png"."""
    match = re.fullmatch(r"@\(([a-z0-9|]+)\)", pattern)
    return set(match[1].split("|")) if match else {pattern}


def check_completion(rows, script):
    faults = []
    endings = set().union(*(extensions(r["files"]) for r in rows if r["files"])) | {"txt", "conf"}
    with tempfile.TemporaryDirectory() as folder:
        for ending in endings:
            open(os.path.join(folder, "a." + ending), "w").close()
        os.mkdir(os.path.join(folder, "sub"))

        def files_for(pattern):
            return {"a." + e for e in extensions(pattern)} | {"sub"}

        every = {r["name"] for r in rows} | {r["short"] for r in rows if r["short"]}
        offered = complete(script, ["-"], folder)
        if offered != every:
            faults.append(f"completing '-' offers {sorted(offered)}, not the options {sorted(every)}")
        inputs = next(r for r in rows if r["name"] == "--input")["files"]
        if complete(script, [""], folder) != files_for(inputs):
            faults.append("completing a lone file does not offer what --input does")
        for row in rows:
            if not row["value"]:
                continue
            offered = complete(script, [row["name"], ""], folder)
            if row["files"] and offered != files_for(row["files"]):
                faults.append(f"completing {row['name']} offers {sorted(offered)}, "
                              f"not {sorted(files_for(row['files']))}")
            if not row["files"] and offered & files_for("@(%s)" % "|".join(endings)):
                faults.append(f"completing {row['name']} offers files: {sorted(offered)}")
            for ending in extensions(row["files"]) if row["files"] else ():
                if "." + ending not in row["help"] and row["name"] == "--record":
                    faults.append(f"--record completes .{ending}, which its help does not name")
    return faults


def main():
    rows = read_rows(sys.argv[1])
    root = os.path.abspath(sys.argv[2])
    with open(os.path.join(root, "docs/kaleidoscope.1"), encoding="utf-8") as f:
        faults = check_man(rows, f.read())
    if os.path.exists(BASH_COMPLETION):
        faults += check_completion(rows, os.path.join(root, "packaging/kaleidoscope.bash-completion"))
    else:
        faults.append(f"{BASH_COMPLETION} is missing (tools/setup --test installs bash-completion)")
    for fault in faults:
        print("FAIL:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
