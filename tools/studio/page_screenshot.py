"""Takes the README's screenshot of the studio page: the server over a folder
(default: samples) in headless Chromium, the sample picked, the portrait
brightness at 0, the A/B view, the blurred portrait overlay and the grid.
Usage: VENV/bin/python tools/studio/page_screenshot.py OUT.png [PHOTO_DIR]"""

import subprocess
import sys
import tempfile
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait


def main() -> int:
    out = Path(sys.argv[1])
    photos = Path(sys.argv[2]) if len(sys.argv) > 2 else Path(__file__).resolve().parents[2] / "samples"
    export = tempfile.mkdtemp(prefix="vimora-studio-shot-")
    server = subprocess.Popen([sys.executable, "-m", "vimora.studio", str(photos), "--port", "0", "--export", export],
                              stdout=subprocess.PIPE, text=True)
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-proxy-server", "--window-size=1500,1300",
              "--force-device-scale-factor=1"):
        opts.add_argument(a)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    try:
        driver.get(server.stdout.readline().split(": ", 1)[1].strip())
        view = driver.find_element(By.ID, "view")
        Select(driver.find_element(By.ID, "photo")).select_by_visible_text("portrait.jpg")
        WebDriverWait(driver, 60).until(lambda d: view.get_attribute("data-rendered"))
        driver.execute_script("const e = document.getElementById('day.weightL'); e.value = 0;"
                              "e.dispatchEvent(new Event('change'));")
        Select(driver.find_element(By.ID, "mode")).select_by_value("ab")
        WebDriverWait(driver, 60).until(lambda d: view.get_attribute("data-second"))
        driver.find_element(By.ID, "ovPortrait").click()
        overlay = driver.find_element(By.ID, "maskPortrait")
        WebDriverWait(driver, 60).until(lambda d: overlay.get_attribute("data-source") == "library")
        driver.find_element(By.ID, "gridButton").click()
        WebDriverWait(driver, 120).until(lambda d: d.find_element(By.ID, "grid").get_attribute("data-done"))
        driver.save_screenshot(str(out))
    finally:
        driver.quit()
        server.terminate()
        server.wait(timeout=20)
    return 0


if __name__ == "__main__":
    sys.exit(main())
