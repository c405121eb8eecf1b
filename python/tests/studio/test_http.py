"""The studio's answers over plain HTTP: the safety rules, refused values,
bad photos, and exports that the library reads back as sent."""

import base64
import json
import os
import re
import urllib.request
from http.client import HTTPConnection
from pathlib import Path
from urllib.parse import urlsplit

import numpy as np
import pytest

from studio_support import Server, call, read_back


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
    u = urlsplit(studio[0].url)
    conn = HTTPConnection(u.hostname, u.port, timeout=10)
    conn.putrequest("GET", "/api/state", skip_host=host is not None)
    if host is not None:
        conn.putheader("Host", host.format(port=u.port))
    conn.putheader("X-Vimora-Token", studio[0].token)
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
    assert state(studio[0])["photos"] == ["bright.jpg", "damaged.jpg", "large.jpg", "portrait.jpg", "small.jpg"]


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
    written = [Path(p) for p in json.loads(answer)["written"]]
    assert sorted(p.name for p in written) == [
        "VimoraCfg.xml", "VimoraCfg.xml.enc", "portrait.jpg.after.png", "portrait.jpg.background.cube",
        "portrait.jpg.before.png", "portrait.jpg.foreground.cube", "portrait.jpg.skin.cube"]
    # Made as the user's files are: the server runs with umask 022.
    assert {p.stat().st_mode & 0o777 for p in written} == {0o644}
    plain, sealed = read_back(export / "VimoraCfg.xml"), read_back(export / "VimoraCfg.xml.enc", key)
    assert not plain["deciphered"] and sealed["deciphered"]
    for got in (plain, sealed):
        assert got["dayLuxIdxTh"] == 420
        for scene in ("day", "night"):
            for k, v in body["tuning"][scene].items():
                assert np.float32(got[scene][k]) == np.float32(v), (scene, k)
    assert (export / "portrait.jpg.foreground.cube").read_text().count("\n") > 33 ** 3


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


def shipped_with(**day):
    """The shipped tuning file's text with some day values changed."""
    import vimora
    from vimora.studio import tuning
    text = (vimora.data_dir() / "VimoraCfg.xml").read_text()
    values, _ = tuning.read_values(text)
    values["day"].update(day)
    return tuning.write_values(text, values)


def upload(url, data, name="b.xml"):
    status, body = call(url, "/api/compare", {"name": name, "data": base64.b64encode(data).decode()})
    try:
        return status, json.loads(body)
    except ValueError:
        return status, body


@pytest.mark.parametrize("data,status,message", [
    (b"\xff\xfe<VimoraCfg>", 400, "not a plain-text"),
    (b"<other><weightL>1</weightL></other>", 400, "no <VimoraCfg>"),
    (shipped_with().replace("<weightC>", "<weightX>").encode(), 400, "weightC"),
    (re.sub(r"<weightLB>[^<]*</weightLB>", "<weightLB>abc</weightLB>", shipped_with()).encode(), 400, "weightLB"),
    (b"<VimoraCfg>" + b" " * (300 << 10), 413, ""),
], ids=["binary", "other root", "missing value", "not a number", "too large"])
def test_bad_comparison_uploads_are_refused(studio, data, status, message):
    got, body = upload(studio[0], data)
    assert got == status
    if message:
        assert message in body["error"]


def test_comparison_tuning_renders_the_second_file(studio):
    url = studio[0]
    st = state(url)
    assert st["compare"]["name"] == "shipped" and st["compare"]["tuning"] == st["shipped"]
    status, up = upload(url, shipped_with(weightL=0.0, weightC=0.0).encode())
    assert status == 200 and up["name"] == "b.xml" and up["tuning"]["day"]["weightL"] == 0.0

    def after(**which):
        body = render_body(url)
        body.update(which)
        d = json.loads(call(url, "/api/render", body)[1])
        assert d["outcome"] == "enhanced", d
        return d["after"]
    # The default second tuning is the shipped one, the page's values as
    # they start; the uploaded one gives another image, whatever the values.
    page = after()
    assert after(compare="default") == page
    assert after(compare=up["id"]) != page
    assert after(compare=up["id"], tuning=None) == after(compare=up["id"])
    status, body = call(url, "/api/render", {**render_body(url), "compare": "0123456789abcdef"})
    assert status == 400 and b"no longer held" in body
    status, body = call(url, "/api/export", {**render_body(url), "compare": up["id"]})
    assert status == 400


def test_preview_full_size_thumbnail_and_blurred_masks(studio):
    url = studio[0]
    from PIL import Image
    import base64
    import io

    def size(data_url):
        return Image.open(io.BytesIO(base64.b64decode(data_url.split(",", 1)[1]))).size
    cases = [({}, (1600 * 512 // 600, 1600)), ({"full": True}, (2048, 2400)), ({"thumb": True}, (1365, 1600))]
    for extra, (w, h) in cases:
        body = {**render_body(url, "large.jpg"), "blurred": True, **extra}
        d = json.loads(call(url, "/api/render", body)[1])
        assert d["outcome"] == "enhanced" and (d["width"], d["height"]) == (w, h), (extra, d.get("width"))
        if extra.get("thumb"):
            # The cell's image: the preview's capture, made small.
            assert max(size(d["after"])) == 320 and "histograms" not in d
        else:
            assert size(d["after"]) == (w, h)
        assert [size(d["blurred"][k]) for k in ("portrait", "skin")] == [(w, h)] * 2
    d = json.loads(call(url, "/api/render", render_body(url, "large.jpg"))[1])
    assert "blurred" not in d


def test_exported_files_are_served_and_nothing_else(studio, tmp_path):
    url, _, export, _ = studio
    status, answer = call(url, "/api/export", render_body(url))
    assert status == 200, answer
    for path in json.loads(answer)["written"]:
        name = os.path.basename(path)
        assert call(url, "/exported/" + name) == (200, (export / name).read_bytes())
    outside = tmp_path / "secret.txt"
    outside.write_text("secret")
    (export / "link.txt").symlink_to(outside)
    (export / ".hidden").write_text("x")
    (export / "sub").mkdir(exist_ok=True)
    try:
        for name in ("link.txt", ".hidden", "sub", "missing.png", "..%2Fphotos%2Fportrait.jpg", "%2Fetc%2Fpasswd"):
            status, body = call(url, "/exported/" + name)
            assert status == 404 and b"secret" not in body, name
    finally:
        (export / "link.txt").unlink()
        (export / ".hidden").unlink()


def test_compare_tuning_from_the_command_line(studio, tmp_path):
    import subprocess
    import sys
    photos = studio[1]
    bad = tmp_path / "bad.xml"
    bad.write_text(re.sub(r"<drMinW>[^<]*</drMinW>", "<drMinW>0,5</drMinW>", shipped_with()))
    r = subprocess.run([sys.executable, "-m", "vimora.studio", str(photos), "--port", "0", "--compare-tuning", str(bad)],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and "drMinW" in r.stderr
    good = tmp_path / "good.xml"
    good.write_text(shipped_with(weightL=0.0))
    server = Server(["-m", "vimora.studio", str(photos), "--port", "0", "--export", str(tmp_path / "export"),
                     "--compare-tuning", str(good)])
    try:
        compare = state(server)["compare"]
        assert compare["name"] == str(good) and compare["tuning"]["day"]["weightL"] == 0.0
    finally:
        server.stop()


def deep(n):
    return b"[" * n + b"]" * n


@pytest.mark.parametrize("path,body,headers,status,message", [
    ("/api/render", b"{" + b" " * (300 << 10) + b"}", {}, 413, "larger than 256 KB"),
    ("/api/render", deep(100_000), {}, 400, "nested deeper than 32"),
    ("/api/render", deep(40), {}, 400, "nested deeper than 32"),
    ("/api/render", b'{"photo": "portrait.jpg", "scene": {"lux": 1' + b"0" * 400 + b"}}", {}, 400,
     "401 characters; the limit is 24"),
    ("/api/export", b'{"photo": "portrait.jpg", "tuning": {"dayLuxIdxTh": ' + b"9" * 401 + b"}}", {}, 400,
     "the limit is 24"),
    ("/api/render", lambda b: {**b, "photo": "a" * 5000 + ".jpg"}, {}, 400, "the limit is 255"),
    ("/api/render", lambda b: {**b, "photo": "\ud800.jpg"}, {}, 400, "not valid text"),
    ("/api/render", b"not json", {}, 400, "not JSON"),
    ("/api/render", lambda b: {**b, "masks": "sometimes"}, {}, 400, "masks must be"),
    ("/api/compare", b'{"name": "b.xml", "data": "%%%"}', {}, 400, "not base64"),
    ("/api/render", b"{}", {"Content-Type": "text/plain"}, 415, "application/json"),
    ("/api/export", b"{}", {"X-Vimora-Token": "guessed"}, 403, "no valid token"),
    ("/api/export", b"{}", {"Origin": "http://evil.example"}, 403, "another page"),
    ("/api/export", b"{}", {"Origin": "http://127.0.0.1:1"}, 403, "another page"),
    ("/api/export", b"{}", {"Origin": "null"}, 403, "another page"),
    ("/api/render", b"{}", {"Sec-Fetch-Site": "same-site"}, 403, "another site"),
    ("/api/render", b"{}", {"Sec-Fetch-Site": "cross-site"}, 403, "another site"),
    ("/api/render", b"{}", {"Sec-Fetch-Site": "none"}, 403, "another site"),
    ("/exported/" + "a" * 5000, None, {}, 400, "the limit is 255"),
    ("/api/image?kind=before&photo=" + "a" * 5000, None, {}, 400, "the limit is 255"),
    ("/api/state", None, {"Origin": "http://evil.example"}, 403, "another page"),
], ids=['body too large', 'depth 100000', 'depth 40', '401-digit lux', '401-digit tuning value', '5000-char photo', 'lone surrogate', 'not JSON', 'masks word', 'compare not base64', 'text/plain', 'wrong token', 'evil origin', 'other port origin', 'null origin', 'same-site', 'cross-site', 'fetch site none on POST', 'exported 5000', 'image 5000', 'state from evil origin'])
def test_bad_requests_get_an_answer_naming_the_rule(studio, path, body, headers, status, message):
    if callable(body):
        body = json.dumps(body(render_body(studio[0]))).encode()
    got, answer = call(studio[0], path, raw=body, headers=headers)
    assert got == status, answer[:300]
    assert message in json.loads(answer)["error"]


def test_a_body_sent_in_pieces_is_limited_too(studio):
    u = urlsplit(studio[0].url)
    conn = HTTPConnection(u.hostname, u.port, timeout=30)
    chunks = (b"{" + b" " * (64 << 10) for _ in range(5))
    conn.request("POST", "/api/render", body=chunks, encode_chunked=True,
                 headers={"Content-Type": "application/json", "X-Vimora-Token": studio[0].token})
    r = conn.getresponse()
    assert r.status == 413 and b"256 KB" in r.read()


def test_without_the_token_only_the_code_is_served(studio):
    server = studio[0]
    for path in ("/", "/api/state", "/api/image?kind=before&photo=portrait.jpg", "/exported/VimoraCfg.xml"):
        assert call(server, path, token=False)[0] == 403, path
        assert call(server, path + ("&" if "?" in path else "?") + "token=" + server.token, token=False)[0] \
            in (200, 404), path
    assert call(server, "/static/studio.js", token=False)[0] == 200
    status, body = call(server, "/", token=False)
    assert b"token" in body


def test_idle_and_trickling_connections_are_closed(studio):
    """A connection that sends nothing, and one that sends its request head
    a byte a second, are both closed by the server (its head deadline is
    10 s; the test allows 40)."""
    import socket
    import time
    from concurrent.futures import ThreadPoolExecutor
    u = urlsplit(studio[0].url)

    def idle():
        with socket.create_connection((u.hostname, u.port), timeout=40) as s:
            return s.recv(100)

    def trickle():
        head = f"GET /api/state HTTP/1.1\r\nHost: {u.netloc}\r\nX-Vimora-Token: {studio[0].token}\r\n" \
               "X-Padding: " + "a" * 200
        with socket.create_connection((u.hostname, u.port), timeout=40) as s:
            for ch in head:
                try:
                    s.send(ch.encode())
                except OSError:
                    return "closed"
                s.settimeout(1.0)
                try:
                    if s.recv(100) == b"":
                        return "closed"
                except socket.timeout:
                    pass
                if time.monotonic() - start > 40:
                    return "still open"
            return "sent it all"

    start = time.monotonic()
    with ThreadPoolExecutor(2) as pool:
        a, b = pool.submit(idle), pool.submit(trickle)
        assert a.result() == b""
        assert b.result() == "closed"


def test_scene_and_strength_reach_the_capture(studio):
    """The page's scene choice and strength are the desk tools': night or
    day as asked, auto from the photo, the lux index only when chosen; the
    strength scales the six region strengths; bad values are refused by
    control."""
    url = studio[0]

    def run(**scene):
        body = render_body(url)
        body["scene"].update(scene)
        return call(url, "/api/render", body)

    def scene_of(**scene):
        status, answer = run(**scene)
        assert status == 200, answer
        return json.loads(answer)["scene"]

    assert scene_of(scene="night")["dayNight"] == "night"
    assert scene_of(scene="day")["dayNight"] == "day"
    auto = scene_of(scene="auto")
    assert auto["asked"] == "auto" and auto["chosenBy"].startswith("brightness")
    assert scene_of(scene="lux", lux=400)["dayNight"] == "night"  # at or above the tuning's 380
    full, half = scene_of(scene="day"), scene_of(scene="day", strength=0.5)
    assert half["strength"] == 0.5
    for k, v in full["strengths"].items():
        assert half["strengths"][k] == pytest.approx(v * 0.5, rel=1e-5), k
    for scene, field, message in (({"scene": "dusk"}, "scene.scene", "must be auto"),
                                  ({"strength": 2.5}, "scene.strength", "outside"),
                                  ({"strength": "x"}, "scene.strength", "must be a number")):
        status, answer = run(**scene)
        assert status == 422 and message in json.loads(answer)["fields"][field], answer
