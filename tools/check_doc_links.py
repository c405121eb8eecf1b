#!/usr/bin/env python3
"""Checks that every relative link of the user documentation names a file.

Usage: check_doc_links.py ROOT

Reads ROOT/README.md and ROOT/docs/*.md. Every link and image target of the
form [text](target) or ![alt](target), and every reference definition
"[name]: target", that is not a URL (scheme:...) or an anchor of the same page
(#...) must name a file or folder that exists, relative to the page that holds
it; a "#fragment" after the path is not checked. Fenced code blocks, inline
code and HTML comments are not read as text, so a path shown as code is not a
link.

Exit status 0 when every link resolves, 1 otherwise (each broken link printed
as page:line: target), 2 for a bad command line or a missing README.md.
"""
import glob
import os
import re
import sys

INLINE_RE = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_RE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
SCHEME_RE = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
FENCE_RE = re.compile(r"^\s{0,3}(```|~~~)")
CODE_SPAN_RE = re.compile(r"(`+)(?:(?!\1).)+?\1")


def pages(root):
    found = [os.path.join(root, "README.md")]
    found += sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    return found


def text_lines(text):
    """(line number, line) of the text outside code blocks and HTML comments,
    with inline code blanked out."""
    in_fence = None
    in_comment = False
    for number, line in enumerate(text.splitlines(), start=1):
        fence = FENCE_RE.match(line)
        if in_fence is not None:
            if fence and fence.group(1) == in_fence:
                in_fence = None
            continue
        if fence and not in_comment:
            in_fence = fence.group(1)
            continue
        kept = []
        rest = line
        while rest:
            if in_comment:
                end = rest.find("-->")
                if end < 0:
                    rest = ""
                else:
                    rest = rest[end + 3:]
                    in_comment = False
            else:
                start = rest.find("<!--")
                if start < 0:
                    kept.append(rest)
                    rest = ""
                else:
                    kept.append(rest[:start])
                    rest = rest[start + 4:]
                    in_comment = True
        yield number, CODE_SPAN_RE.sub("", "".join(kept))


def link_targets(text):
    """(line number, target) of every link, image and reference definition."""
    for number, line in text_lines(text):
        for m in INLINE_RE.finditer(line):
            yield number, m.group(1)
        m = REFERENCE_RE.match(line)
        if m:
            yield number, m.group(1)


def broken_links(page):
    with open(page, encoding="utf-8") as fh:
        text = fh.read()
    base = os.path.dirname(page)
    for number, target in link_targets(text):
        if SCHEME_RE.match(target) or target.startswith("#"):
            continue
        path = target.split("#", 1)[0]
        if not path:
            continue
        if path.startswith("/") or not os.path.exists(os.path.normpath(os.path.join(base, path))):
            yield number, target


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1])
    if not os.path.isfile(os.path.join(root, "README.md")):
        print(f"{root}: no README.md", file=sys.stderr)
        return 2
    problems = []
    checked = 0
    for page in pages(root):
        checked += 1
        rel = os.path.relpath(page, root)
        for number, target in broken_links(page):
            problems.append(f"{rel}:{number}: {target}: no such file")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} broken links in {checked} pages")
        return 1
    print(f"every relative link of {checked} pages names a file")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
