#!/usr/bin/env python3
"""The targets table of learn_looks.sh: per look, the mean PSNR against the
after photos of the before photo, both trained bundles and the fitted
tables, and whether the targets hold.

  looks_report.py --work DIR LOOK...   (reads DIR/eval/LOOK/eval.json and DIR/logs/LOOK-{3,1}.log)
"""

import argparse
import json
import os
import re

ROWS = [("before", "before photo"), ("three", "three regions, trained"), ("one", "one region, trained"),
        ("table_raw", "best single 33³ table per photo, without the library's blend"),
        ("table_blend", "the same, through the library's blend"),
        ("tables_three", "best three tables per photo, through mix and blend (ceiling)"),
        ("after_nv12", "the after photo itself through NV12 (the limit of any library result)")]
GLOBAL = {"global"}


def seconds(log):
    try:
        with open(log) as f:
            m = re.search(r"bundle written to .* in (\d+) s", f.read())
        return int(m.group(1)) if m else None
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("looks", nargs="+")
    args = parser.parse_args()
    evals = {}
    for look in args.looks:
        with open(os.path.join(args.work, "eval", look, "eval.json")) as f:
            evals[look] = json.load(f)
    out = ["| mean PSNR (dB) against the after photo | " + " | ".join("%s look" % l for l in args.looks) + " |",
           "|---|" + "---|" * len(args.looks)]
    for key, title in ROWS:
        cells = []
        for look in args.looks:
            m = evals[look]["means"].get(key)
            if m is None:
                cells.append("–")
                continue
            gain = m["psnr"] - evals[look]["means"]["before"]["psnr"]
            cells.append("%.2f" % m["psnr"] if key == "before" else "%.2f (%+.2f)" % (m["psnr"], gain))
        out.append("| %s | %s |" % (title, " | ".join(cells)))
    out.append("| mean ΔE2000, before / three regions / one region | %s |" % " | ".join(
        "%.2f / %.2f / %.2f" % tuple(evals[l]["means"][k]["delta_e"] for k in ("before", "three", "one"))
        for l in args.looks))
    out.append("")
    out.append("Targets:")
    for look in args.looks:
        g = evals[look]["gains_db"]
        m = {k: v["psnr"] for k, v in evals[look]["means"].items()}
        refused = evals[look]["refused"]
        if look in GLOBAL:
            ok = abs(g["three"] - g["one"]) <= 0.5
            out.append("- %s look: three regions %+.2f dB against one region (target within 0.5 dB): %s"
                       % (look, g["three"] - g["one"], "met" if ok else "not met"))
            if "table_blend" in m:
                ok = m["three"] >= m["table_blend"] - 1.0
                out.append("- %s look: three regions %+.2f dB against the best single table through the blend "
                           "(target within 1 dB): %s" % (look, m["three"] - m["table_blend"],
                                                          "met" if ok else "not met"))
        else:
            ratio = g["three"] / g["one"] if g["one"] > 0 else float("inf")
            ok = g["three"] >= 1.5 * g["one"] and g["three"] >= 8.0
            out.append("- %s look: gain %+.2f dB with three regions, %+.2f dB with one (%.1f x; target at least "
                       "1.5 x and +8 dB): %s" % (look, g["three"], g["one"], ratio, "met" if ok else "not met"))
            if "table_blend" in m:
                ok = m["three"] > m["table_blend"]
                out.append("- %s look: three regions %+.2f dB against the best single table through the blend "
                           "(target above it): %s" % (look, m["three"] - m["table_blend"],
                                                       "met" if ok else "not met"))
        if refused:
            out.append("- %s look: the library refused %d runs" % (look, refused))
    times = []
    for look in args.looks:
        for regions in (3, 1):
            s = seconds(os.path.join(args.work, "logs", "%s-%d.log" % (look, regions)))
            if s is not None:
                times.append("%s, %d region%s: %d s" % (look, regions, "" if regions == 1 else "s", s))
    if times:
        out.append("")
        out.append("Training times (one thread each, up to four at once): " + "; ".join(times) + ".")
    print("\n".join(out))


if __name__ == "__main__":
    main()
