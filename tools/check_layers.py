#!/usr/bin/env python3
"""Checks that #include lines in src/ run one way, from higher layers down.

Usage: check_layers.py SRC_DIR

Each folder of the library belongs to one layer; a file may include headers of
its own layer or of a lower one, never of a higher one. The public header
include/vimora/ is the ground every layer may include, and headers that do not
live under SRC_DIR (platform stand-ins, generated build paths, system headers)
are not checked. A folder not in the table is an error, so a new folder must
be given its place here.

Exit status 0 when every include points down or sideways, 1 otherwise (each
offending line is printed as file:line: message).
"""
import os
import re
import sys

# Lowest layer first. Folders on one line share a layer and may include each
# other.
LAYERS = [
    ["base"],                                # generic owners: dlopen, FILE
    ["bounded"],                             # bounds-checked routines
    ["log"],                                 # logging, tracing, switches, properties
    ["shared"],                              # shared records, pooled buffers, result codes
    ["diag"],                                # dumps and file helpers
    ["config", "gpu", "model", "stages"],    # the subsystems
    ["core"],                                # the per-capture core
    ["api"],                                 # the exported entry points
]

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of_folder(folder):
    """Layer index of a folder path relative to src/, by its longest known prefix."""
    best = None
    best_len = -1
    for index, folders in enumerate(LAYERS):
        for known in folders:
            if (folder == known or folder.startswith(known + "/")) and len(known) > best_len:
                best, best_len = index, len(known)
    return best


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    src = os.path.abspath(argv[1])
    problems = []
    checked = 0
    for root, _dirs, files in os.walk(src):
        rel_dir = os.path.relpath(root, src).replace(os.sep, "/")
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".c", ".inc")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            own = layer_of_folder(rel_dir)
            if own is None:
                problems.append(f"{rel}: folder '{rel_dir}' has no layer in tools/check_layers.py")
                continue
            with open(path, encoding="utf-8", errors="replace") as fh:
                for lineno, line in enumerate(fh, 1):
                    m = INCLUDE_RE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if not os.path.isfile(os.path.join(src, target)):
                        continue  # public header, platform or generated header
                    checked += 1
                    target_folder = os.path.dirname(target)
                    theirs = layer_of_folder(target_folder)
                    if theirs is None:
                        problems.append(f"{rel}:{lineno}: includes '{target}' from a folder with no layer")
                    elif theirs > own:
                        problems.append(
                            f"{rel}:{lineno}: '{rel_dir}' (layer {own}) includes '{target}' "
                            f"from the higher layer '{target_folder}' ({theirs})")
    for p in problems:
        print(p)
    if checked == 0:
        print(f"no includes found under {src}: wrong directory?")
        return 1
    print(f"{checked} includes checked, {len(problems)} pointing upwards or unplaced")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
