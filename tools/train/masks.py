"""Stand-in portrait and skin masks for the training photos.

The training needs, per photo, a portrait mask (the subject) and a skin mask
so that the three regions of the library (portrait, background, skin) see
different pixels. Most training photos show no person, so a person
segmenter would give empty masks; the stand-in takes the photo's central
subject instead: OpenCV's GrabCut started from a centred rectangle of 60 %
of the width and 80 % of the height, and as skin the subject's pixels whose
chroma lies in the usual skin range (Cr 135..175, Cb 80..130). Both masks
are 0 or 255, of the photo's size.
"""

import cv2
import numpy as np


def stand_in_masks(bgr, iterations=4):
    h, w = bgr.shape[:2]
    scale = min(1.0, 320.0 / max(h, w))
    small = cv2.resize(bgr, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA) if scale < 1 else bgr
    sh, sw = small.shape[:2]
    rect = (int(sw * 0.2), int(sh * 0.1), int(sw * 0.6), int(sh * 0.8))
    gc = np.zeros((sh, sw), np.uint8)
    bg_model = np.zeros((1, 65), np.float64)
    fg_model = np.zeros((1, 65), np.float64)
    cv2.setRNGSeed(7)
    try:
        cv2.grabCut(small, gc, rect, bg_model, fg_model, iterations, cv2.GC_INIT_WITH_RECT)
        subject = np.where((gc == cv2.GC_FGD) | (gc == cv2.GC_PR_FGD), 255, 0).astype(np.uint8)
    except cv2.error:
        subject = np.zeros((sh, sw), np.uint8)
    if subject.mean() < 255 * 0.05:  # GrabCut found nothing: the centred ellipse
        subject = np.zeros((sh, sw), np.uint8)
        cv2.ellipse(subject, (sw // 2, sh // 2), (int(sw * 0.3), int(sh * 0.4)), 0, 0, 360, 255, -1)
    subject = cv2.resize(subject, (w, h), interpolation=cv2.INTER_NEAREST)
    ycc = cv2.cvtColor(bgr, cv2.COLOR_BGR2YCrCb)
    cr, cb = ycc[..., 1], ycc[..., 2]
    skin = ((cr >= 135) & (cr <= 175) & (cb >= 80) & (cb <= 130) & (subject > 0)).astype(np.uint8) * 255
    skin = cv2.morphologyEx(skin, cv2.MORPH_OPEN, np.ones((5, 5), np.uint8))
    return subject, skin
