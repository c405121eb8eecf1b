"""Takes the README's screenshot of the studio page: its first screen as a
new user sees it, the server over a folder of photos without mask files
(default: the sample portrait alone, copied into a temporary folder) in
headless Chromium at 1400 x 900, the first photo's capture shown with the
masks found in it.
Usage: VENV/bin/python tools/studio/page_screenshot.py OUT.png [PHOTO_DIR]"""

import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def main() -> int:
    out = Path(sys.argv[1])
    work = Path(tempfile.mkdtemp(prefix="vimora-studio-shot-"))
    if len(sys.argv) > 2:
        photos = Path(sys.argv[2])
    else:
        photos = work / "photos"
        photos.mkdir()
        shutil.copy(Path(__file__).resolve().parents[2] / "samples" / "portrait.jpg", photos / "portrait.jpg")
    server = subprocess.Popen([sys.executable, "-m", "vimora.studio", str(photos), "--port", "0",
                               "--export", str(work / "export")], stdout=subprocess.PIPE, text=True)
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-proxy-server", "--window-size=1400,900",
              "--force-device-scale-factor=1"):
        opts.add_argument(a)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    # the page's area itself 1400 x 900, whatever the window's frame takes
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1400, "height": 900, "deviceScaleFactor": 1, "mobile": False})
    try:
        driver.get(server.stdout.readline().split(": ", 1)[1].strip())
        view = driver.find_element(By.ID, "view")
        WebDriverWait(driver, 120).until(lambda d: view.get_attribute("data-rendered")
                                         or view.get_attribute("data-outcome"))
        WebDriverWait(driver, 30).until(lambda d: d.execute_script(
            "return [...document.images].every((i) => !i.src || i.complete);"))
        driver.save_screenshot(str(out))
    finally:
        driver.quit()
        server.terminate()
        server.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
