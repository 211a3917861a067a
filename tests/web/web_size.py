#!/usr/bin/env python3
"""The page's size budget: every file of the built site but the demo sound, each compressed as a
server would (gzip -9), must come to at most 150 kB together. Prints each file's size either way.

    python3 tests/web/web_size.py SITE
"""
import gzip
import os
import sys

# What the page loads before any sound is chosen: the site but the demo sound.
PAGE_EXCLUDED = {"demo.wav"}
BUDGET_BYTES = 150_000


def page_sizes(site):
    """[(name, raw bytes, gzip -9 bytes)] for every file the page loads, by name."""
    sizes = []
    for name in sorted(os.listdir(site)):
        if name in PAGE_EXCLUDED:
            continue
        with open(os.path.join(site, name), "rb") as f:
            data = f.read()
        sizes.append((name, len(data), len(gzip.compress(data, 9))))
    return sizes


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: web_size.py SITE")
    site = sys.argv[1]
    if not os.path.isfile(os.path.join(site, "kaleidoscope.wasm")):
        print(f"{site} has no kaleidoscope.wasm (the site is not built): skipped")
        sys.exit(77)
    sizes = page_sizes(site)
    for name, raw, packed in sorted(sizes, key=lambda s: -s[2]):
        print(f"{packed:8} {raw:8}  {name}")
    total = sum(s[2] for s in sizes)
    print(f"{total:8} {sum(s[1] for s in sizes):8}  the page ({len(sizes)} files; gzip -9, then raw bytes)")
    if total > BUDGET_BYTES:
        print(f"the page is {total / 1000:.1f} kB compressed, over its budget of {BUDGET_BYTES / 1000:.0f} kB",
              file=sys.stderr)
        sys.exit(1)
    print(f"within the budget: {(BUDGET_BYTES - total) / 1000:.1f} kB left of {BUDGET_BYTES / 1000:.0f} kB")


if __name__ == "__main__":
    main()
