"""The page in headless Chromium: the portrait brightness control changes
the after image inside the portrait and not in the background, the A/B view
shows the second tuning beside it, the overlay shows the library's blurred
mask only when ticked, exports read back as shown and download, the grid
holds every photo, a small face shows the refusal, the controls fit, and a
page of another origin gets nothing done through the server."""

import io

import numpy as np
import pytest
from PIL import Image, ImageFilter
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from studio_support import SAMPLES, read_back


@pytest.fixture(scope="module")
def page(studio):
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-proxy-server", "--window-size=1400,1000",
              "--force-device-scale-factor=1"):
        opts.add_argument(a)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.get(studio[0].page)
    yield driver
    driver.quit()


def rendered_after(driver, before):
    WebDriverWait(driver, 60).until(lambda d: int(d.find_element(By.ID, "view").get_attribute("data-rendered")
                                                  or 0) > before)
    return int(driver.find_element(By.ID, "view").get_attribute("data-rendered"))


def after_pixels(driver):
    png = driver.find_element(By.ID, "after").screenshot_as_png
    return np.asarray(Image.open(io.BytesIO(png)).convert("RGB")).astype(np.int16)


def set_control(driver, control_id, value):
    driver.execute_script("const e = document.getElementById(arguments[0]); e.value = arguments[1];"
                          "e.dispatchEvent(new Event('change'));", control_id, str(value))


def set_split(driver, percent):
    driver.execute_script("const s = document.getElementById('split'); s.value = arguments[0];"
                          "s.dispatchEvent(new Event('input'));", percent)


def page_values(driver):
    return driver.execute_script("return values;")


def test_studio_page(page, studio):
    _, _, export, key = studio
    # the page fills the photo list once its state request returns
    WebDriverWait(page, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#photo option"))
    # the over-exposed copy: the day bundle corrects it plainly, where it
    # leaves the well exposed sample nearly as it is
    Select(page.find_element(By.ID, "photo")).select_by_visible_text("bright.jpg")
    n = rendered_after(page, 0)
    set_split(page, 0)

    # Nothing changed: the export is the shipped file's values.
    page.find_element(By.ID, "export").click()
    WebDriverWait(page, 60).until(lambda d: d.find_element(By.ID, "exported").get_attribute("data-done") == "1")
    shipped = page.execute_script("return state.shipped;")
    got = read_back(export / "VimoraCfg.xml")
    for scene in ("day", "night"):
        assert {k: np.float32(got[scene][k]) for k in shipped[scene]} == \
               {k: np.float32(v) for k, v in shipped[scene].items()}

    first = after_pixels(page)
    # From the shipped strength to the far end of its range.
    set_control(page, "day.weightL", 1 if shipped["day"]["weightL"] < 0.5 else 0)
    n = rendered_after(page, n)
    timing = {k: float(page.find_element(By.ID, "timing").get_attribute("data-" + k))
              for k in ("total", "capture", "encode", "transfer")}
    second = after_pixels(page)
    assert first.shape == second.shape
    mask = Image.open(SAMPLES / "portrait.mask.png").convert("L").resize((first.shape[1], first.shape[0]))
    skin = Image.open(SAMPLES / "portrait.skin.png").convert("L").resize((first.shape[1], first.shape[0]))
    m, s = np.asarray(mask), np.asarray(skin)
    # The library blends by blurred masks: the background is taken clear of
    # the portrait's blurred edge (on the full-size bright photo no pixel
    # changes further than 81 pixels from the portrait; at 41 pixels out some
    # still do).
    near = np.asarray(mask.filter(ImageFilter.MaxFilter(81)))
    diff = np.abs(first - second).sum(axis=2)
    # The portrait brightness acts where the portrait is and the skin is not.
    inside, outside = diff[(m == 255) & (s == 0)], diff[near == 0]
    print(f"\nmean change: portrait {inside.mean():.3f}, background {outside.mean():.3f}")
    assert inside.mean() > 0.3, inside.mean()
    assert outside.mean() < 0.1 * inside.mean(), (outside.mean(), inside.mean())

    # A/B: the second tuning (the shipped file) on the left gives the image
    # the shipped values gave; the panel's values on the right the new one.
    Select(page.find_element(By.ID, "mode")).select_by_value("ab")
    WebDriverWait(page, 60).until(lambda d: int(d.find_element(By.ID, "view").get_attribute("data-second") or 0) > n)
    n = int(page.find_element(By.ID, "view").get_attribute("data-rendered"))
    set_split(page, 100)
    left = np.asarray(Image.open(io.BytesIO(page.find_element(By.ID, "before").screenshot_as_png))
                      .convert("RGB")).astype(np.int16)
    set_split(page, 0)
    assert np.abs(left - first).max() <= 2
    assert np.abs(left - after_pixels(page)).sum(axis=2)[(m == 255) & (s == 0)].mean() > 0.3
    Select(page.find_element(By.ID, "mode")).select_by_value("before")
    n = rendered_after(page, n)

    # The overlay shows the library's blurred mask of a new capture.
    overlay = page.find_element(By.ID, "maskPortrait")
    assert overlay.get_attribute("data-source") == "input"
    page.find_element(By.ID, "ovPortrait").click()
    WebDriverWait(page, 60).until(lambda d: overlay.get_attribute("data-source") == "library")
    assert overlay.is_displayed()
    assert overlay.get_attribute("src").startswith("data:image/jpeg")

    # Changed values, plain and sealed, read back as the page holds them.
    page.find_element(By.ID, "sealed").click()
    page.execute_script("document.getElementById('exported').dataset.done = '';")
    page.find_element(By.ID, "export").click()
    WebDriverWait(page, 60).until(lambda d: d.find_element(By.ID, "exported").get_attribute("data-done") == "1")
    # Each written file has its download link, which serves it.
    links = page.find_elements(By.CSS_SELECTOR, "#exported a")
    assert sorted(a.text for a in links) == sorted(p.name for p in export.iterdir() if not p.name.startswith("."))
    got_cfg = page.execute_async_script("fetch(withToken('/exported/VimoraCfg.xml')).then(r => r.text())"
                                        ".then(arguments[0]);")
    assert got_cfg == (export / "VimoraCfg.xml").read_text()
    shown = page_values(page)
    assert shown["day"]["weightL"] == (1 if shipped["day"]["weightL"] < 0.5 else 0)
    for got in (read_back(export / "VimoraCfg.xml"), read_back(export / "VimoraCfg.xml.enc", key)):
        for scene in ("day", "night"):
            for k, v in shown[scene].items():
                assert np.float32(got[scene][k]) == np.float32(v), (scene, k)

    # The re-render time, reported rather than asserted.
    print(f"\nre-render (ms): {timing}")

    # The grid: every photo of the folder with the panel's values, the
    # refusal and the damaged photo's error in their cells.
    page.find_element(By.ID, "gridButton").click()
    WebDriverWait(page, 120).until(lambda d: d.find_element(By.ID, "grid").get_attribute("data-done"))
    cells = page.find_elements(By.CSS_SELECTOR, "#grid figure")
    outcomes = {c.get_attribute("data-photo"): c.get_attribute("data-outcome") for c in cells}
    assert list(outcomes) == page.execute_script("return state.photos;")
    assert outcomes == {"bright.jpg": "enhanced", "damaged.jpg": "error", "large.jpg": "enhanced",
                        "portrait.jpg": "enhanced", "small.jpg": "refused"}
    by_name = {c.get_attribute("data-photo"): c for c in cells}
    assert "faces too small" in by_name["small.jpg"].text and "cannot be read" in by_name["damaged.jpg"].text
    # The library's own lines stay one click away, not in the headline.
    assert "faceCheckRet" not in by_name["small.jpg"].text
    by_name["small.jpg"].find_element(By.TAG_NAME, "summary").click()
    assert "faceCheckRet 5" in by_name["small.jpg"].text
    for name in ("large.jpg", "portrait.jpg"):
        assert 0 < page.execute_script("return arguments[0].querySelector('img').naturalWidth;", by_name[name]) <= 320

    Select(page.find_element(By.ID, "photo")).select_by_visible_text("small.jpg")
    WebDriverWait(page, 60).until(lambda d: d.find_element(By.ID, "message").get_attribute("class") == "refused")
    assert "faces too small" in page.find_element(By.ID, "headline").text
    # the plots of the last enhanced photo are gone with it
    assert page.find_element(By.ID, "plots").text == ""
    assert "faceCheckRet" not in page.find_element(By.ID, "message").text
    page.find_element(By.CSS_SELECTOR, "#details summary").click()
    assert "faceCheckRet 5" in page.find_element(By.ID, "libraryLines").text


def decoded(data_url):
    import base64
    return np.asarray(Image.open(io.BytesIO(base64.b64decode(data_url.split(",", 1)[1]))).convert("RGB"))


def fresh(page, studio, photo):
    """The page opened anew on photo, its first capture shown."""
    page.get(studio[0].page)
    WebDriverWait(page, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#photo option"))
    n = rendered_after(page, 0)
    if Select(page.find_element(By.ID, "photo")).first_selected_option.text != photo:
        Select(page.find_element(By.ID, "photo")).select_by_visible_text(photo)
        n = rendered_after(page, n)
    return n


def test_after_image_is_the_capture_output_with_overlays_off(page, studio):
    """With both overlay boxes unticked the after image on screen is the
    capture's output as the server sent it (the masks were once drawn over
    every photo); ticking one draws it over."""
    fresh(page, studio, "portrait.jpg")
    set_split(page, 0)
    assert not page.find_element(By.ID, "ovPortrait").is_selected()
    assert not page.find_element(By.ID, "ovSkin").is_selected()
    sent = decoded(page.find_element(By.ID, "after").get_attribute("src")).astype(np.int16)

    def diff():
        shown = after_pixels(page)
        assert shown.shape == sent.shape
        return np.abs(shown - sent)
    plain = diff()
    print(f"\noverlays off: mean {plain.mean():.3f}, largest {plain.max()}")
    assert plain.mean() < 0.5 and np.percentile(plain, 99.9) <= 4
    page.find_element(By.ID, "ovPortrait").click()
    WebDriverWait(page, 60).until(lambda d: d.find_element(By.ID, "maskPortrait").get_attribute("data-source")
                                  == "library")
    assert diff().mean() > 5
    page.find_element(By.ID, "ovPortrait").click()
    assert diff().mean() < 0.5


def test_controls_fit_at_1400_by_900(page, studio):
    """Every number box shows its widest value whole and nothing scrolls
    sideways, in both scenes' controls."""
    page.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                         {"width": 1400, "height": 900, "deviceScaleFactor": 1, "mobile": False})
    try:
        fresh(page, studio, "portrait.jpg")
        for scene in ("day", "night"):
            Select(page.find_element(By.ID, "tset")).select_by_visible_text(scene)
            clipped = page.execute_script("""
                const out = [];
                for (const e of document.querySelectorAll('#panel input[type=number]')) {
                  const old = e.value;
                  for (const v of ['0.6000', e.step < 1 ? '0.0001' : String(e.max || 100000)]) {
                    e.value = v;
                    if (e.scrollWidth > e.clientWidth) out.push(e.id + '=' + v);
                  }
                  e.value = old;
                }
                const p = document.getElementById('panel'), r = p.getBoundingClientRect();
                for (const e of p.querySelectorAll('input, select, button'))
                  if (e.getBoundingClientRect().right > r.right + 0.5) out.push('beyond the panel: ' + e.id);
                if (p.scrollWidth > p.clientWidth) out.push('the panel scrolls sideways');
                if (document.documentElement.scrollWidth > innerWidth) out.push('the page scrolls sideways');
                return out;""")
            assert clipped == [], (scene, clipped)
    finally:
        page.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


@pytest.fixture(scope="module")
def other_site():
    """A page served from another loopback port: an empty page whose
    scripts the test runs."""
    import threading
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            body = b"<!doctype html><title>another page</title><p>another page"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass
    httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}/"
    httpd.shutdown()


# Run in the other page: a no-cors text/plain POST, as a form could send (without and
# with the token in the query), and fetches with JSON as a page would send
# them (those ask the server first, and get no leave).
ATTACK = """
const [base, token, bodies, done] = arguments, out = {};
const tries = [];
for (const [path, body] of Object.entries(bodies)) {
  const text = JSON.stringify(body);
  tries.push([path + " no-cors", fetch(base + path, {method: "POST", mode: "no-cors",
              headers: {"Content-Type": "text/plain"}, body: text})]);
  tries.push([path + " no-cors token", fetch(base + path + "?token=" + token, {method: "POST", mode: "no-cors",
              headers: {"Content-Type": "text/plain"}, body: text})]);
  tries.push([path + " json", fetch(base + path, {method: "POST",
              headers: {"Content-Type": "application/json", "X-Vimora-Token": token}, body: text})]);
}
Promise.all(tries.map(([name, p]) => p.then((r) => { out[name] = r.type + " " + r.status; },
                                            (e) => { out[name] = "failed"; }))).then(() => done(out));
"""


def test_another_page_cannot_use_the_server(page, studio, other_site, tmp_path):
    import base64
    import time
    from test_http import render_body, shipped_with
    server, _, export, _ = studio
    body = render_body(server)
    body["tuning"]["day"]["minFaceSize"] = 3999
    bodies = {"/api/export": body, "/api/render": body,
              "/api/compare": {"name": "x.xml", "data": base64.b64encode(shipped_with(weightL=0.0).encode()).decode()}}
    before = {p.name: p.stat().st_mtime_ns for p in export.iterdir()}
    seen = len(server.errors)
    page.get(other_site)
    out = page.execute_async_script(ATTACK, server.url, server.token, bodies)
    # The browser shows the other page nothing (opaque answers, or the fetch
    # refused); the server refused every request, and wrote nothing.
    for path in bodies:
        assert out[f"{path} json"] == "failed", out
        assert out[f"{path} no-cors"] == out[f"{path} no-cors token"] == "opaque 0", out
    deadline = time.monotonic() + 10
    while len(server.errors) - seen < 9 and time.monotonic() < deadline:
        time.sleep(0.1)
    refused = server.errors[seen:]
    print("\n" + "\n".join(refused))
    for path in bodies:
        lines = [e for e in refused if path in e]
        # the two POSTs and the JSON fetch's preflight, each refused for its origin
        assert len(lines) == 3 and all("another page" in e for e in lines), (path, refused)
        assert sum(e.startswith("vimora-studio: refused OPTIONS") for e in lines) == 1
    assert {p.name: p.stat().st_mtime_ns for p in export.iterdir()} == before

    # The page itself still renders, compares and exports.
    n = fresh(page, studio, "portrait.jpg")
    upload = tmp_path / "second.xml"
    upload.write_text(shipped_with(weightL=0.0))
    page.find_element(By.ID, "compareFile").send_keys(str(upload))
    WebDriverWait(page, 30).until(lambda d: d.find_element(By.ID, "compareName").text == "second.xml")
    page.find_element(By.ID, "export").click()
    WebDriverWait(page, 60).until(lambda d: d.find_element(By.ID, "exported").get_attribute("data-done") == "1")
    after = {p.name: p.stat().st_mtime_ns for p in export.iterdir()}
    assert after["VimoraCfg.xml"] != before.get("VimoraCfg.xml")
    assert "3999" not in (export / "VimoraCfg.xml").read_text()
    assert n > 0 and page.find_element(By.ID, "view").get_attribute("data-outcome") == "enhanced"
