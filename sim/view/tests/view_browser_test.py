#!/usr/bin/python3
"""devsim view in headless Chromium against a booted simulated phone.

The page shows linecheck's root menu, a click on "> pcba test report" brings
the report screen into the page (the same PNG bytes devsim screenshot writes),
the volume-down button moves the selection, the vibrator & backlight case
fills the lights panel; requests without the token get 403, a foreign Host
header 421, a bad input 400.

Runs in a network namespace of its own (the phone's abstract socket names);
without root it is skipped (exit 77) with the reason. Without chromium or
chromedriver it fails.
"""
import argparse
import base64
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def wait_until(what, pred, timeout=60.0):
    """Polls pred until it holds, at most timeout seconds; fails naming what."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = pred()
            if last:
                return last
        except Exception as e:  # a page still loading, a file being written
            last = e
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class Phone:
    def __init__(self, bin_dir, root):
        self.devsim = os.path.join(bin_dir, "devsim")
        self.root = root

    def run(self, *args, check=True):
        r = subprocess.run([self.devsim, args[0], "--root", self.root, *args[1:]],
                           capture_output=True, text=True, timeout=120)
        if check and r.returncode != 0:
            raise AssertionError(f"devsim {' '.join(args)}: {r.returncode} {r.stdout} {r.stderr}")
        return r.stdout

    def log(self):
        with open(os.path.join(self.root, "sim/log/main"), errors="replace") as f:
            return f.read()

    def menus_shown(self):
        return self.log().count("mmitest uishow menu_change=")

    def last_flip_digest(self):
        lines = self.run("screen", "flips").splitlines()
        return lines[-1].split()[3] if lines else ""

    def flip_count(self):
        return len(self.run("screen", "flips").splitlines())


def start_view(phone):
    view = subprocess.Popen([phone.devsim, "view", "--root", phone.root], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    line = view.stdout.readline()  # the URL, once it listens
    m = re.search(r"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))", line)
    if not m:
        view.kill()
        raise AssertionError(f"devsim view printed no URL: {line!r} {view.stderr.read()!r}")
    return view, m.group(1), int(m.group(2)), m.group(3)


def request(port, method, path, host=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    headers = {"Host": host} if host else {}
    c.request(method, path, body=b"" if method == "POST" else None, headers=headers)
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, body


def browser(work):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1400,1000", f"--user-data-dir={work}/chromium-profile"):
        opts.add_argument(a)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)


def page_digest(d):
    return d.find_element("id", "digest").text


def page_bytes_digest(d):
    """The digest of the pixel bytes the page draws, computed in the page."""
    return d.execute_script("return window.viewShownDigest();")


def click_screen(d, x, y):
    """A click on the page's screen at phone pixel (x, y)."""
    from selenium.webdriver.common.action_chains import ActionChains

    px, py = d.execute_script("""
        const el = document.getElementById('screen'), r = el.getBoundingClientRect();
        return [r.left + el.clientLeft + (arguments[0] + 0.5) * el.clientWidth / 720,
                r.top + el.clientTop + (arguments[1] + 0.5) * el.clientHeight / 1280];""", x, y)
    chain = ActionChains(d)
    chain.w3c_actions.pointer_action.move_to_location(int(px), int(py)).click()
    chain.perform()


def click(d, css):
    """Clicks the element; a panel redrawn meanwhile is looked up again."""
    def once():
        d.find_element("css selector", css).click()
        return True
    wait_until(f"a click on {css}", once, timeout=20)


def shows_latest_flip(phone, d):
    want = phone.last_flip_digest()
    return want and page_digest(d) == want and want


def test(phone, work):
    view, url, port, token = start_view(phone)
    d = None
    try:
        # Who may ask.
        for method, path in (("GET", "/"), ("GET", "/screen.png"), ("GET", "/screen.raw"), ("GET", "/events"),
                             ("POST", "/api/key?code=114")):
            status, body = request(port, method, path)
            assert status == 403, f"{method} {path} without the token: {status} {body!r}"
            status, _ = request(port, method, path.replace("?", "?x=1&") + ("&" if "?" in path else "?") + "token=" + "0" * 32)
            assert status == 403, f"{method} {path} with a wrong token: {status}"
        status, body = request(port, "GET", f"/?token={token}", host=f"evil.example:{port}")
        assert status == 421, f"a foreign Host: {status} {body!r}"
        status, body = request(port, "GET", f"/?token={token}", host=f"localhost:{port + 1}")
        assert status == 421, f"another port in Host: {status}"
        status, body = request(port, "POST", f"/api/key?token={token}&code=113")
        assert status == 400 and b"unknown key" in body, (status, body)
        status, body = request(port, "POST", f"/api/touch?token={token}&x=360&y=1280")
        assert status == 400 and b"off the screen" in body, (status, body)
        status, body = request(port, "POST", f"/api/service?token={token}&name=sshd&action=start")
        assert status == 400 and b"no service" in body, (status, body)

        d = browser(work)
        d.set_script_timeout(30)
        d.get(url)
        root_menu = wait_until("the root menu in the page", lambda: shows_latest_flip(phone, d))
        print(f"page shows the root menu: {root_menu}")
        wait_until("the services panel", lambda: d.find_elements("css selector", "#services tr"))
        wait_until("the log panel", lambda: d.find_element("id", "log").text)
        wait_until("the models panel", lambda: d.find_elements("css selector", "#models .model"))
        if os.environ.get("VIEW_SCREENSHOT"):  # the picture of the docs
            d.save_screenshot(os.environ["VIEW_SCREENSHOT"])

        # "> pcba test report": the 7th row of the root menu.
        menus = phone.menus_shown()
        click_screen(d, 360, 600)
        wait_until("the report's menu", lambda: phone.menus_shown() > menus)
        wait_until("linecheck showing the board report", lambda: "show_pcba_test_result" in phone.log())
        report = wait_until("the report screen in the page",
                            lambda: shows_latest_flip(phone, d) != root_menu and shows_latest_flip(phone, d))
        assert page_bytes_digest(d) == report, "the page's pixels are not the flipped page"
        # The page's "take screenshot" link: devsim screenshot's very file.
        shot = os.path.join(work, "report.png")
        phone.run("screenshot", shot)
        link = d.find_element("id", "shot").get_attribute("href")
        status, png = request(port, "GET", link[link.index("/screen.png"):])
        with open(shot, "rb") as f:
            assert status == 200 and png == f.read(), "the screenshot link's PNG is not devsim screenshot's"
        print(f"page shows the report screen: {report}")

        # Volume down: the selection moves, a new frame comes to the page.
        flips = phone.flip_count()
        click(d, 'button[data-key="114"]')
        wait_until("a flip after volume down", lambda: phone.flip_count() > flips)
        moved = wait_until("the moved selection in the page",
                           lambda: shows_latest_flip(phone, d) not in (report, root_menu) and shows_latest_flip(phone, d))
        print(f"page shows the selection moved: {moved}")

        # Power: back to the root menu; its third row, then the third row of
        # the board's single items: "> vibrator & backlight".
        menus = phone.menus_shown()
        click(d, 'button[data-key="116"]')
        wait_until("the root menu again", lambda: phone.menus_shown() > menus)
        wait_until("the root menu in the page", lambda: shows_latest_flip(phone, d))
        menus = phone.menus_shown()
        click_screen(d, 360, 280)
        wait_until("the board's single items", lambda: phone.menus_shown() > menus)
        wait_until("the item menu in the page", lambda: shows_latest_flip(phone, d))
        click_screen(d, 360, 280)

        def lights_rows():
            rows = d.find_elements("css selector", "#lights tr")
            return [r.text for r in rows]

        wait_until("vibrator writes in the lights panel",
                   lambda: any("/sys/class/timed_output/vibrator/enable" in r for r in lights_rows()))
        wait_until("backlight writes in the lights panel",
                   lambda: any("/sys/class/backlight/zelk_backlight/brightness" in r for r in lights_rows()))
        # A service stopped and started from its panel; a model changed from its form.
        def service_state(name):
            for r in d.find_elements("css selector", "#services tr"):
                cells = r.find_elements("tag name", "td")
                if cells and cells[0].text == name:
                    return cells[1].text
            return None

        click(d, 'button[data-service="coolerd"]:nth-of-type(2)')
        wait_until("coolerd stopped in the services panel", lambda: service_state("coolerd") == "stopped")
        click(d, 'button[data-service="coolerd"]:nth-of-type(1)')
        wait_until("coolerd running again", lambda: service_state("coolerd") == "running")
        click(d, 'form[data-action="charger-none"] button')
        wait_until("the charger pulled out", lambda: phone.run("charger").startswith("none"))
        wait_until("the models panel showing it", lambda: d.find_element(
            "xpath", "//div[@class='model'][b='charger']/pre").text.startswith("none"))

        rows = wait_until("the lights panel's rows", lights_rows)
        print(f"lights panel: {len(rows)} writes, first {rows[0]!r}")
        recorded = phone.run("lights", "writes").splitlines()
        assert len(rows) <= len(recorded)
    finally:
        if d is not None:
            d.quit()
        view.terminate()
        try:
            view.wait(timeout=20)
        except subprocess.TimeoutExpired:
            view.kill()
            raise AssertionError("devsim view did not stop on SIGTERM")
    assert view.returncode == 0, f"devsim view ended with {view.returncode}: {view.stderr.read()}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    if os.environ.get("VIEW_TEST_NETNS") != "1":
        if os.geteuid() != 0:
            print("skipped: needs a network namespace of its own (root) for the phone's abstract sockets")
            return SKIP
        env = dict(os.environ, VIEW_TEST_NETNS="1")
        return subprocess.call(["unshare", "--net", "/usr/bin/python3", *sys.argv], env=env)
    for tool in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.access(tool, os.X_OK):
            print(f"FAILED: {tool} is missing (scripts/setup installs chromium and chromium-driver)")
            return 1
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    os.makedirs(a.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="view-", dir=a.work)
    phone = Phone(a.bin, os.path.join(work, "phone"))
    subprocess.run([phone.devsim, "init", phone.root], check=True, capture_output=True)
    phone.run("boot")
    try:
        wait_until("linecheck's root menu", lambda: phone.menus_shown() >= 1)
        test(phone, work)
    finally:
        phone.run("shutdown", check=False)
    shutil.rmtree(work, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
