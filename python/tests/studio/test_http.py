"""The studio's answers over plain HTTP: the safety rules, refused values,
bad photos, and exports that the library reads back as sent."""

import json
import os
import urllib.error
import urllib.request
from http.client import HTTPConnection
from urllib.parse import urlsplit

import numpy as np
import pytest

from studio_support import OPENER, read_back


def call(url, path, body=None, headers=None, raw=None):
    data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
    req = urllib.request.Request(url.rstrip("/") + path, data=data, headers=headers or {})
    try:
        with OPENER.open(req, timeout=60) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def state(url):
    return json.loads(call(url, "/api/state")[1])


def render_body(url, photo="portrait.jpg", **change):
    st = state(url)
    tuning = st["tuning"]
    for k, v in change.items():
        tuning["day"][k] = v
    return {"photo": photo, "scene": {"lux": 200, "dr": 0, "angle": 0, "nv21": False}, "tuning": tuning}


@pytest.mark.parametrize("host,status", [
    (None, 200),                  # the address as the server printed it
    ("localhost:{port}", 200),
    ("evil.example:{port}", 421),  # a rebound name
    ("127.0.0.1:1", 421),          # another port
    ("", 421),
])
def test_host_header_is_checked(studio, host, status):
    u = urlsplit(studio[0])
    conn = HTTPConnection(u.hostname, u.port, timeout=10)
    conn.putrequest("GET", "/api/state", skip_host=host is not None)
    if host is not None:
        conn.putheader("Host", host.format(port=u.port))
    conn.endheaders()
    assert conn.getresponse().status == status


@pytest.mark.parametrize("photo", ["../outside.jpg", "/etc/passwd", "link.jpg", "..", "portrait.mask.png",
                                   "missing.jpg", "sub/portrait.jpg"])
def test_only_photos_inside_the_folder_are_served(studio, photo):
    status, body = call(studio[0], "/api/image?kind=before&photo=" + urllib.request.quote(photo, safe=""))
    assert status == 400, body
    status, _ = call(studio[0], "/api/render", render_body(studio[0], photo))
    assert status == 400


def test_the_listing_holds_the_photos_and_no_link_out(studio):
    assert state(studio[0])["photos"] == ["damaged.jpg", "portrait.jpg", "small.jpg"]


def test_oversized_requests_are_refused(studio):
    status, _ = call(studio[0], "/api/render", raw=b"{" + b" " * (300 << 10) + b"}",
                     headers={"Content-Type": "application/json"})
    assert status == 413


@pytest.mark.parametrize("key,value,message", [
    ("weightL", 1.5, "outside"),
    ("weightL", -0.01, "outside"),
    ("weightL", float("nan"), "not a number"),
    ("minFaceSize", "abc", "not a number"),
    ("isOpenDR", 0.5, "must be 0 or 1"),
    ("maxFaceNum", None, "no value"),
])
def test_bad_values_are_refused_by_control(studio, key, value, message):
    for path in ("/api/render", "/api/export"):
        status, body = call(studio[0], path, render_body(studio[0], **{key: value}))
        assert status == 422
        fields = json.loads(body)["fields"]
        assert list(fields) == [f"day.{key}"] and message in fields[f"day.{key}"]


def test_damaged_photo_is_reported_and_the_server_goes_on(studio):
    status, body = call(studio[0], "/api/render", render_body(studio[0], "damaged.jpg"))
    assert status == 400 and b"cannot be read" in body
    status, body = call(studio[0], "/api/render", render_body(studio[0]))
    assert status == 200 and json.loads(body)["outcome"] == "enhanced"


def test_small_face_is_refused_with_reason_and_codes(studio):
    status, body = call(studio[0], "/api/render", render_body(studio[0], "small.jpg"))
    d = json.loads(body)
    assert status == 200 and d["outcome"] == "refused"
    assert d["refusal"]["face_check"] == 5 and d["refusal"]["init_ret"] == -1
    assert "too small" in d["refusal"]["reason"]


def test_export_reads_back_exactly_plain_and_sealed(studio):
    url, _, export, key = studio
    # Values that decimal text gives only approximately in single precision.
    body = render_body(url, weightL=0.1, weightCB=1 / 3, drMinW=0.7000001)
    body["tuning"]["night"]["minFaceSize"] = 123
    body["tuning"]["dayLuxIdxTh"] = 420
    body["sealed"] = True
    status, answer = call(url, "/api/export", body)
    assert status == 200, answer
    names = sorted(os.path.basename(p) for p in json.loads(answer)["written"])
    assert names == ["VimoraCfg.xml", "VimoraCfg.xml.enc", "portrait.after.png", "portrait.background.cube",
                     "portrait.before.png", "portrait.foreground.cube", "portrait.skin.cube"]
    plain, sealed = read_back(export / "VimoraCfg.xml"), read_back(export / "VimoraCfg.xml.enc", key)
    assert not plain["deciphered"] and sealed["deciphered"]
    for got in (plain, sealed):
        assert got["dayLuxIdxTh"] == 420
        for scene in ("day", "night"):
            for k, v in body["tuning"][scene].items():
                assert np.float32(got[scene][k]) == np.float32(v), (scene, k)
    assert (export / "portrait.foreground.cube").read_text().count("\n") > 33 ** 3


def test_export_does_not_follow_a_link_out_of_its_folder(studio, tmp_path):
    url, _, export, _ = studio
    victim = tmp_path / "victim.xml"
    victim.write_text("keep")
    link = export / "VimoraCfg.xml"
    if link.exists() or link.is_symlink():
        link.unlink()
    os.symlink(victim, link)
    try:
        status, _ = call(url, "/api/export", render_body(url))
        assert status == 500
        assert victim.read_text() == "keep"
    finally:
        link.unlink()


def test_concurrent_captures_do_not_mix(studio):
    """Requests of two tabs at once each get the capture of their own values
    and photo: the same answer as when run alone."""
    from concurrent.futures import ThreadPoolExecutor
    url = studio[0]
    bodies = [render_body(url, weightL=0.0), render_body(url, weightL=1.0), render_body(url, "small.jpg")]

    def run(body):
        d = json.loads(call(url, "/api/render", body)[1])
        return d["outcome"], d.get("after"), (d.get("refusal") or {}).get("face_check")
    alone = [run(b) for b in bodies]
    assert alone[0][1] != alone[1][1] and alone[2][0] == "refused"
    with ThreadPoolExecutor(6) as pool:
        together = list(pool.map(run, bodies * 3))
    assert together == alone * 3
