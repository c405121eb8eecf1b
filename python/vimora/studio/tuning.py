"""The tuning file as the studio edits it: its keys, their ranges, reading
values the way the library finds them, and writing them back so that the
library reads exactly the values given."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Dict, List, Mapping, Optional, Tuple

import numpy as np


@dataclass(frozen=True)
class Key:
    name: str      # day element name; the night one adds "Night"
    label: str
    group: str
    lo: float
    hi: float
    step: float
    flag: bool = False  # counts as set only at exactly 1


# The keys of one scene, grouped as the page shows them.
SCENE_KEYS: Tuple[Key, ...] = (
    Key("weightL", "brightness", "portrait", 0, 1, 0.01),
    Key("weightC", "colour", "portrait", 0, 1, 0.01),
    Key("weightLB", "brightness", "background", 0, 1, 0.01),
    Key("weightCB", "colour", "background", 0, 1, 0.01),
    Key("weightLSkin", "brightness", "skin", 0, 1, 0.01),
    Key("weightCSkin", "colour", "skin", 0, 1, 0.01),
    Key("maxFaceNum", "most faces", "faces", 1, 16, 1),
    Key("minFaceSize", "smallest face (px)", "faces", 0, 4000, 1),
    Key("isOpenDR", "attenuation on", "dynamic range", 0, 1, 1, flag=True),
    Key("drLowTh", "lower threshold", "dynamic range", 0, 10000, 1),
    Key("drHighTh", "upper threshold", "dynamic range", 0, 10000, 1),
    Key("drMinW", "smallest weight", "dynamic range", 0, 1, 0.01),
    Key("drWeightL", "attenuate brightness", "dynamic range", 0, 1, 1, flag=True),
    Key("drWeightC", "attenuate colour", "dynamic range", 0, 1, 1, flag=True),
    Key("addFaceToNetIn", "face in network input", "network", 0, 1, 1, flag=True),
)
THRESHOLD = Key("dayLuxIdxTh", "day/night lux index threshold", "scene", 0, 100000, 1)
SCENES = ("day", "night")
KEYS_BY_NAME = {k.name: k for k in SCENE_KEYS}

# The values of a whole file: {"dayLuxIdxTh": v, "day": {...}, "night": {...}},
# each v a float (single precision) or None when the file's text is not a
# number.
Values = Dict[str, object]


def element(name: str, scene: str) -> str:
    return name + ("Night" if scene == "night" else "")


def find_value(text: str, tag: str) -> Optional[Tuple[int, int]]:
    """Where the library takes the value of tag from (the library's own
    search, over the text's UTF-8 bytes up to a NUL as the library reads
    them): the text after the first "<tag>" up to the first "</tag>" found
    from one character after the opening tag's start. None when it finds
    none."""
    from .. import _vimora
    raw = text.encode("utf-8", "surrogatepass")
    where = _vimora.find_tag_value(raw, tag)
    if where is None:
        return None
    # Both ends stand beside ASCII angle brackets: between whole characters.
    begin, end = (len(raw[:i].decode("utf-8", "surrogatepass")) for i in where)
    return begin, end


def parse_number(text: str) -> Optional[float]:
    """The single-precision value of a decimal number with nothing beside it
    but blanks; None for anything else (the library would read 0 or a
    part of it) and for values that are not finite."""
    try:
        v = float(text.strip())
    except ValueError:
        return None
    if not math.isfinite(v):
        return None
    f = np.float32(v)
    if not np.isfinite(f):
        return None
    return float(f)


def read_values(text: str) -> Tuple[Values, Dict[str, str]]:
    """The values of a tuning file's text and, per element that is missing
    or not a number, what it holds ("" when missing)."""
    problems: Dict[str, str] = {}

    def one(tag: str) -> Optional[float]:
        where = find_value(text, tag)
        if where is None:
            problems[tag] = ""
            return None
        raw = text[where[0]:where[1]]
        v = parse_number(raw)
        if v is None:
            problems[tag] = raw[:64]
        return v

    values: Values = {THRESHOLD.name: one(THRESHOLD.name)}
    for scene in SCENES:
        values[scene] = {k.name: one(element(k.name, scene)) for k in SCENE_KEYS}
    return values, problems


def format_value(v: float) -> str:
    """The shortest decimal text that the library's conversion (to double,
    then narrowed to single precision) turns back into v exactly."""
    f = np.float32(v)
    s = np.format_float_positional(f, unique=True, trim="-")
    if np.float32(float(s)) != f:
        s = repr(float(f))  # the exact value: narrowing gives it back
    return s


def check_values(values: Mapping[str, object]) -> Tuple[Values, Dict[str, str]]:
    """The values of a request as single-precision floats, and per control
    ("dayLuxIdxTh", "day.weightL" ...) why its value is refused."""
    errors: Dict[str, str] = {}
    out: Values = {}

    def one(where: str, key: Key, v: object) -> Optional[float]:
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            errors[where] = "not a number" if v is not None else "no value: the library would read 0"
            return None
        if not math.isfinite(v):
            errors[where] = "not a number"
            return None
        f = float(np.float32(v))
        if key.flag and f not in (0.0, 1.0):
            errors[where] = "must be 0 or 1"
        elif not key.lo <= f <= key.hi:
            errors[where] = f"outside {format_value(key.lo)} … {format_value(key.hi)}"
        return f

    if not isinstance(values, Mapping):
        return {}, {"tuning": "the tuning values must be an object"}
    out[THRESHOLD.name] = one(THRESHOLD.name, THRESHOLD, values.get(THRESHOLD.name))
    for scene in SCENES:
        given = values.get(scene)
        if not isinstance(given, Mapping):
            errors[scene] = f"the {scene} values are missing"
            continue
        out[scene] = {k.name: one(f"{scene}.{k.name}", k, given.get(k.name)) for k in SCENE_KEYS}
    return out, errors


def narrowed(values: Values) -> Values:
    """values with each number as the single-precision value it stands for."""
    def f(v: object) -> object:
        return float(np.float32(v)) if isinstance(v, (int, float)) and not isinstance(v, bool) else v
    out: Values = {THRESHOLD.name: f(values.get(THRESHOLD.name))}
    for scene in SCENES:
        out[scene] = {k: f(v) for k, v in dict(values.get(scene) or {}).items()}  # type: ignore[call-overload]
    return out


def write_values(base: str, values: Values) -> str:
    """base (a tuning file's text) with every value replaced where the
    library reads it; elements it lacks are added before its closing root
    element (or at its end). Layout, comments and other text stay."""
    edits: List[Tuple[int, int, str]] = []
    missing: List[str] = []
    values = narrowed(values)

    def put(tag: str, v: object) -> None:
        if not isinstance(v, float):
            raise ValueError(f"<{tag}> has no number")
        where = find_value(base, tag)
        if where is None:
            missing.append(f"    <{tag}>{format_value(v)}</{tag}>\n")
        else:
            edits.append((where[0], where[1], format_value(v)))

    put(THRESHOLD.name, values[THRESHOLD.name])
    for scene in SCENES:
        for k in SCENE_KEYS:
            put(element(k.name, scene), values[scene][k.name])  # type: ignore[index]
    text = base
    for begin, end, s in sorted(edits, reverse=True):
        text = text[:begin] + s + text[end:]
    if missing:
        close = text.rfind("</VimoraCfg>")
        at = close if close >= 0 else len(text)
        text = text[:at] + "".join(missing) + text[at:]
    # What the library will read must be what was asked for.
    back, problems = read_values(text)
    if problems or back != values:
        raise ValueError("the tuning file would not read back as written: " + ", ".join(sorted(problems)))
    return text


def controls() -> Dict[str, object]:
    """The page's description of the controls."""
    def d(k: Key) -> Dict[str, object]:
        return {"name": k.name, "label": k.label, "group": k.group, "lo": k.lo, "hi": k.hi, "step": k.step,
                "flag": k.flag}
    return {"threshold": d(THRESHOLD), "keys": [d(k) for k in SCENE_KEYS], "scenes": list(SCENES)}
