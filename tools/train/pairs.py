"""Before/after pairs of a look: finding them in a folder, checking them,
their masks and faces, the stable held-out split, and the library's mask
blur.

A pairs folder holds NAME.jpg or NAME.png (the photo before) and
NAME.after.jpg or NAME.after.png (the same photo in the look, the same
size). Beside them, where present: NAME.mask.png (portrait), NAME.skin.png
(skin) and NAME.faces.json (the faces file of samples/README.md). Where
they are not all there, the masks and faces come from vimora-automask (the
masks of vimora-enhance --auto), and from masks.py's stand-in where it
finds no person.
"""

import hashlib
import json
import os
import subprocess
import tempfile

import cv2
import numpy as np

import masks as stand_in

PHOTO_EXT = (".jpg", ".png")
SIDE_FILES = (".mask.png", ".skin.png", ".faces.json", ".overlay.png")
# Fewer pairs than this are refused: with the held-out share, fewer leave
# too few to train on and nothing to report.
MIN_PAIRS = 5
LOW_RES = 8   # the library's fusion-mask downscale factor


class PairsError(ValueError):
    """A pairs folder the training cannot take; the message names the file."""


def _is_side_file(name):
    return name.endswith(SIDE_FILES)


def find_pairs(folder):
    """[(name, before path, after path)] sorted by name; PairsError for a
    missing after photo, an after photo without its before photo, or a
    name given twice (NAME.jpg and NAME.png)."""
    if not os.path.isdir(folder):
        raise PairsError("%s: not a folder" % folder)
    before, after = {}, {}
    for entry in sorted(os.listdir(folder)):
        stem, ext = os.path.splitext(entry)
        if ext.lower() not in PHOTO_EXT or _is_side_file(entry):
            continue
        path = os.path.join(folder, entry)
        target = before
        if stem.endswith(".after"):
            stem, target = stem[:-len(".after")], after
        if stem in target:
            raise PairsError("%s and %s: the same name twice (keep one of them)"
                             % (target[stem], path))
        target[stem] = path
    for stem in sorted(after):
        if stem not in before:
            raise PairsError("%s: an after photo without its before photo %s.jpg or .png"
                             % (after[stem], os.path.join(folder, stem)))
    for stem in sorted(before):
        if stem not in after:
            raise PairsError("%s: no after photo (%s.after.jpg or .png)" % (before[stem],
                                                                          os.path.join(folder, stem)))
    return [(stem, before[stem], after[stem]) for stem in sorted(before)]


def held_out(name, share):
    """Whether the pair of this name is held out: the first 8 bytes of the
    name's SHA-256 as a fraction below share. The same name is held out on
    every machine and whatever else the folder holds."""
    h = int.from_bytes(hashlib.sha256(name.encode("utf-8")).digest()[:8], "big")
    return h / 2.0 ** 64 < share


def split(names, share):
    """(training names, held-out names). With a share above 0 at least one
    is held out (the name of the lowest hash) and at least one trains."""
    test = [n for n in names if held_out(n, share)]
    if share > 0 and not test:
        test = [min(names, key=lambda n: hashlib.sha256(n.encode("utf-8")).digest())]
    if len(test) == len(names):
        test = test[:-1]
    train = [n for n in names if n not in test]
    return train, test


def read_image(path, what="photo"):
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    if img is None:
        raise PairsError("%s: cannot read the %s (not an image, or damaged)" % (path, what))
    if img.shape[0] < 16 or img.shape[1] < 16:
        raise PairsError("%s: the %s is %d x %d, smaller than 16 x 16" % (path, what, img.shape[1], img.shape[0]))
    return img


def read_pair(before_path, after_path):
    """(before, after) BGR uint8; PairsError for an unreadable photo, sizes
    that differ, or an after photo identical to its before photo."""
    before = read_image(before_path, "before photo")
    after = read_image(after_path, "after photo")
    if before.shape != after.shape:
        raise PairsError("%s is %d x %d but %s is %d x %d: a pair must have one size"
                         % (after_path, after.shape[1], after.shape[0], before_path, before.shape[1],
                            before.shape[0]))
    if np.array_equal(before, after):
        raise PairsError("%s is identical to %s: the pair shows no look" % (after_path, before_path))
    return before, after


def _read_faces(path):
    try:
        with open(path) as f:
            faces = json.load(f)
    except (OSError, ValueError) as e:
        raise PairsError("%s: cannot read the faces file (%s)" % (path, e))
    if not isinstance(faces, dict) or not isinstance(faces.get("faces"), list):
        raise PairsError("%s: a faces file holds {\"faces\": [...]}" % path)
    for i, face in enumerate(faces["faces"]):
        pts = face.get("landmarks") if isinstance(face, dict) else None
        if not isinstance(pts, list) or len(pts) != 6 or any(not isinstance(p, list) or len(p) != 2 for p in pts):
            raise PairsError("%s: faces[%d].landmarks must hold six [x, y] points" % (path, i))
    return faces


def automask(tool, bgr):
    """(portrait, skin, faces) of vimora-automask, or None where it finds no person."""
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "photo.png")
        cv2.imwrite(src, bgr)
        r = subprocess.run([tool, src, work, "auto"], capture_output=True, text=True)
        if r.returncode != 0:
            return None
        portrait = cv2.imread(os.path.join(work, "auto.mask.png"), cv2.IMREAD_GRAYSCALE)
        skin = cv2.imread(os.path.join(work, "auto.skin.png"), cv2.IMREAD_GRAYSCALE)
        try:
            with open(os.path.join(work, "auto.faces.json")) as f:
                faces = json.load(f)
        except (OSError, ValueError):
            return None
    if portrait is None or skin is None or portrait.shape != bgr.shape[:2] or not faces.get("faces"):
        return None
    if (portrait > 0).mean() < 0.03:
        return None
    return portrait, skin, faces


def read_masks(folder, name, bgr, tool):
    """(portrait, skin, faces, source) of a pair's before photo: its own
    files where all three are there (each of the photo's size), else
    vimora-automask's, else the stand-in's without faces."""
    stem = os.path.join(folder, name)
    files = [stem + ".mask.png", stem + ".skin.png", stem + ".faces.json"]
    present = [os.path.exists(f) for f in files]
    if any(present[:2]):
        loaded = []
        for path, there in zip(files[:2], present[:2]):
            if not there:
                raise PairsError("%s: missing beside %s (give both masks, or neither)" % (path, files[1 - files.index(path)]))
            m = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
            if m is None:
                raise PairsError("%s: cannot read the mask" % path)
            if m.shape != bgr.shape[:2]:
                raise PairsError("%s is %d x %d but the photo is %d x %d: a mask must have the photo's size"
                                 % (path, m.shape[1], m.shape[0], bgr.shape[1], bgr.shape[0]))
            loaded.append(np.where(m >= 128, 255, 0).astype(np.uint8))
        faces = _read_faces(files[2]) if present[2] else {"faces": []}
        return loaded[0], loaded[1], faces, "files"
    if tool and os.access(tool, os.X_OK):
        found = automask(tool, bgr)
        if found is not None:
            return found + ("automask",)
    portrait, skin = stand_in.stand_in_masks(bgr)
    return portrait, skin, {"faces": []}, "stand-in"


def face_radius(faces, width, height):
    """The half side R the library sizes its mask blur by (from landmarks 0,
    1, 3 and 4 of the first face); without a face, a tenth of the shorter
    side of the photo."""
    if not faces.get("faces"):
        return 0.1 * min(width, height)
    p = np.asarray(faces["faces"][0]["landmarks"], np.float32)
    eyes, mouth = (p[0] + p[1]) / 2, (p[3] + p[4]) / 2
    d01 = float(np.linalg.norm(p[0] - p[1]))
    dem = float(np.linalg.norm(eyes - mouth))
    return 1.2 * max(2 * d01, 1.8 * dem)


def library_blur(portrait, skin, faces):
    """The blurred portrait and skin masks the library mixes regions by, in
    the library's steps: both masks shrunk 8 times, a box filter of 2k + 1
    (k = 0.4 R / 8 / 2) on the portrait and of (2k + 1) / 2 + 1 on the skin,
    enlarged back. OpenCV's resizes and box filter stand for the library's
    own, so the edges differ by a level or so."""
    h, w = portrait.shape
    r = face_radius(faces, w, h)
    k = int((r + r) * 0.2 / LOW_RES * 0.5)
    size = 2 * k + 1
    wl, hl = max(1, w // LOW_RES), max(1, h // LOW_RES)
    out = []
    for mask, ks in ((portrait, size), (skin, size // 2 + 1)):
        low = cv2.resize(mask, (wl, hl), interpolation=cv2.INTER_LINEAR)
        low = cv2.blur(low, (ks, ks))
        out.append(cv2.resize(low, (w, h), interpolation=cv2.INTER_LINEAR))
    return out[0], out[1]
