#!/usr/bin/python3
"""The forms in a real browser: headless Chromium, driven through its
WebDriver (Selenium), on a `deals serve` that each test starts on a fresh
database, with real keys and real mouse clicks on the page.

Run by ctest (tests/CMakeLists.txt) with DEALS naming the program; also by
hand: DEALS=build/dev/app/deals tests/web/browser_test.py

`browser_test.py --screenshot FILE` takes the README's picture of the page
instead (docs/web-page.png): alice on the tab-stop form while bob edits the
first deal.
"""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import (JavascriptException, NoSuchElementException,
                                        StaleElementReferenceException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

DEALS = os.environ.get("DEALS", "build/dev/app/deals")
PASSWORDS = {"alice": "alice-password", "bob": "bob-password"}
KEYS = {"Tab": Keys.TAB, "Down": Keys.DOWN, "Up": Keys.UP,
        "PageDown": Keys.PAGE_DOWN, "PageUp": Keys.PAGE_UP, "Home": Keys.HOME, "End": Keys.END,
        "Space": Keys.SPACE, "Enter": Keys.ENTER, "F9": Keys.F9, "Escape": Keys.ESCAPE,
        "Insert": Keys.INSERT}


PG = os.environ.get("DEALS_TEST_PG", "")


class PgSchema:
    """A scratch schema on the DEALS_TEST_PG database, dropped at the end."""

    def __init__(self):
        self.name = "deals_browser_%d_%d" % (os.getpid(), int(time.time() * 1000) % 1000000)
        subprocess.run(["psql", PG, "-q", "-c", "CREATE SCHEMA " + self.name], check=True, capture_output=True)
        self.location = "postgresql:%s options='-csearch_path=%s'" % (PG, self.name)

    def drop(self):
        subprocess.run(["psql", PG, "-q", "-c", "DROP SCHEMA IF EXISTS %s CASCADE" % self.name],
                       capture_output=True)


class Server:
    """`deals serve` on a fresh sample database with the users alice and bob
    (or, with `db`, on that database, made already)."""

    def __init__(self, idle=20, db=None):
        self.dir = tempfile.mkdtemp(prefix="deals-browser-")
        self.db = db or os.path.join(self.dir, "db")
        if not db:
            subprocess.run([DEALS, "--db", self.db, "--create", "--script", "-"], input="", text=True,
                           check=True, capture_output=True)
            for name, password in PASSWORDS.items():
                subprocess.run([DEALS, "users", "add", name, "--db", self.db], input=password + "\n",
                               text=True, check=True, capture_output=True)
        self.proc = subprocess.Popen([DEALS, "serve", "--db", self.db, "--listen", "127.0.0.1:0",
                                      "--idle", str(idle)], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if "serving on " not in line:
            raise RuntimeError("the server did not start: " + line)
        self.url = line.split("serving on ")[1].strip().rstrip("/")

    def script(self, lines):
        """Script mode on the same database: the dumps it prints, as JSON."""
        out = subprocess.run([DEALS, "--db", self.db, "--script", "-"], input="\n".join(lines) + "\n",
                             text=True, check=True, capture_output=True).stdout
        return [json.loads(line) for line in out.splitlines() if line.startswith("{")]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Page:
    """One browser (its own profile) showing the page."""

    def __init__(self, server):
        self.server = server
        self.driver = None
        self.profile = tempfile.mkdtemp(prefix="deals-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + self.profile, "--window-size=1100,800"]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_script_timeout(30)

    def quit(self):
        if self.driver:
            self.driver.quit()
            self.driver = None
        shutil.rmtree(self.profile, ignore_errors=True)

    def sign_in(self, name, password=None, form=None):
        d = self.driver
        d.get(self.server.url + "/" + ("?form=" + form if form else ""))
        d.find_element(By.ID, "name").send_keys(name)
        d.find_element(By.ID, "password").send_keys(password or PASSWORDS[name])
        d.find_element(By.ID, "go").click()

    def open(self, name, form=None):
        """Signs in and waits for the page; then opens `form` in its place."""
        self.sign_in(name)
        self.wait_ready()
        if form:
            self.driver.get(self.server.url + "/?form=" + form)
            self.wait_ready()
        return self

    def wait_ready(self):
        WebDriverWait(self.driver, 20, ignored_exceptions=(StaleElementReferenceException, NoSuchElementException,
                                                           JavascriptException)).until(
            lambda d: d.execute_script("return location.pathname === '/' && document.body.dataset.ready === 'true';"))

    def settle(self):
        self.driver.execute_async_script("window.dealsSettled().then(arguments[arguments.length - 1]);")

    def press(self, *keys):
        """Real key presses, one after the other, each handled before the next."""
        for key in keys:
            chain = ActionChains(self.driver)
            if key == "Shift+Tab":
                chain.key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT)
            else:
                chain.send_keys(KEYS.get(key, key))
            chain.perform()
            self.settle()

    def type(self, text):
        for ch in text:
            self.press(ch)

    def click(self, name_suffix, form=0, where=None):
        """A real mouse click on the object whose full name ends with
        `name_suffix` (or on the drawn group `where` selects)."""
        group = where or 'g[data-name$="%s"]' % name_suffix
        el = self.driver.find_element(By.CSS_SELECTOR, '.window[data-index="%d"] %s > rect' % (form, group))
        ActionChains(self.driver).move_to_element(el).click().perform()
        self.settle()

    def dump(self):
        return self.driver.execute_async_script(
            "window.dealsDump().then(arguments[arguments.length - 1]);")

    def state(self):
        return self.driver.execute_script("return window.dealsState;")

    def svg_text(self, form=0):
        return self.driver.execute_script(
            "const w = document.querySelector('.window[data-index=\"%d\"]'); return w ? w.textContent : '';" % form)

    def box(self):
        return self.driver.execute_script(
            "const b = document.getElementById('box'); return b.open ? "
            "{title: b.querySelector('h2').textContent, text: b.querySelector('p').textContent} : null;")

    def answer(self, text):
        self.driver.find_element(By.CSS_SELECTOR, '#box button[data-answer="%s"]' % text).click()
        self.settle()

    def wait_until(self, what, timeout=20):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.1).until(lambda d: what())


class BrowserTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.pages = []

    def tearDown(self):
        for p in self.pages:
            p.quit()
        self.server.stop()

    def page(self):
        p = Page(self.server)
        self.pages.append(p)
        return p

    def test_sign_in_refuses_a_wrong_password_and_shows_nothing_before(self):
        p = self.page()
        p.driver.get(self.server.url + "/")
        self.assertTrue(p.driver.current_url.endswith("/signin"))
        self.assertNotIn("Acme", p.driver.page_source)
        p.sign_in("alice", "not-her-password")
        self.assertTrue(p.driver.current_url.endswith("/signin"))
        self.assertEqual(p.driver.find_element(By.ID, "message").text, "The name or the password is wrong.")
        self.assertNotIn("Acme", p.driver.page_source)
        p.open("alice")
        self.assertIn("Acme Holdings Recapitalisation", p.svg_text())
        self.assertEqual(p.state()["title"], "Tab Switch")

    def test_tab_stops_and_radio_buttons_match_script_mode(self):
        keys = ["Space", "Tab", "Tab", "Down", "Shift+Tab", "Home", "Shift+Tab", "Space", "Tab", "Tab", "Tab"]
        expected = self.server.script(["key " + k for k in keys] + ["dump"])[-1]
        p = self.page().open("alice")
        p.press(*keys)
        got = p.dump()
        for part in ["focus", "radio", "fields", "tableFrames", "env", "mode", "status"]:
            self.assertEqual(got[part], expected[part], part)
        # A click on a radio button picks it, as the script's click does.
        expected = self.server.script(["key " + k for k in keys] + ["click #PAGE2.RADBUT.#BUTTON26", "dump"])[-1]
        self.assertEqual(expected["radio"], {"RADBUT": "Name"})
        p.click(None, where='g[data-class="Button"][data-value="Name"]')
        got = p.dump()
        for part in ["focus", "radio", "env"]:
            self.assertEqual(got[part], expected[part], part)

    def test_two_users_see_the_lock_and_then_the_posted_change_pushed(self):
        self.two_users_see_the_lock_and_the_post(self.page().open("alice"), self.page().open("bob"))

    @unittest.skipUnless(PG, "DEALS_TEST_PG names no PostgreSQL database")
    def test_two_servers_on_one_postgresql_database(self):
        schema = PgSchema()
        self.addCleanup(schema.drop)
        subprocess.run([DEALS, "--db", schema.location, "--create", "--script", "-"], input="", text=True,
                       check=True, capture_output=True)
        for name, password in PASSWORDS.items():
            subprocess.run([DEALS, "users", "add", name, "--db", schema.location], input=password + "\n",
                           text=True, check=True, capture_output=True)
        first, second = Server(db=schema.location), Server(db=schema.location)
        self.addCleanup(second.stop)
        self.addCleanup(first.stop)
        alice = Page(first)
        self.pages.append(alice)
        bob = Page(second)
        self.pages.append(bob)
        self.two_users_see_the_lock_and_the_post(alice.open("alice"), bob.open("bob"))

    def two_users_see_the_lock_and_the_post(self, alice, bob):
        bob.driver.execute_script("window.notReloaded = true;")
        alice.press("Tab", "F9")
        alice.type("!")
        # Bob sees alice's lock on the first deal before he tries it.
        mark = bob.wait_until(lambda: bob.driver.execute_script(
            "const m = document.querySelector('.lockmark'); return m && "
            "[m.parentNode.dataset.name, m.dataset.holder];"))
        self.assertEqual(mark, ["#PAGE2.#BOX14.DEALS.#RECORD5", "alice"])
        self.assertEqual([r["lockedBy"] for r in bob.dump()["tableFrames"][0]["records"]][:2], ["alice", None])
        bob.press("Tab")
        self.assertIn("Locked by alice", bob.driver.find_element(By.ID, "title").text)
        bob.press("F9")
        bob.type("?")
        box = bob.wait_until(bob.box)
        self.assertIn("locked by another user, alice", box["text"])
        bob.answer("OK")
        bob.press("F9")
        self.assertNotIn("Recapitalisation!", bob.svg_text())
        alice.press("Down")  # posts the change
        bob.wait_until(lambda: "Acme Holdings Recapitalisation!" in bob.svg_text())
        bob.wait_until(lambda: not bob.driver.execute_script("return document.querySelector('.lockmark');"))
        self.assertTrue(bob.driver.execute_script("return window.notReloaded === true;"))


    def test_closed_tab_posts_and_lets_its_lock_go(self):
        alice = self.page().open("alice")
        bob = self.page().open("bob")
        alice.press("Tab", "F9")
        alice.type("!")
        alice.quit()  # the browser is gone with its tab
        bob.press("Tab")
        deadline = time.time() + 20
        while True:
            bob.press("F9")
            bob.type("?")
            if not bob.box():
                break
            self.assertLess(time.time(), deadline, "the closed tab still holds the record")
            bob.answer("OK")
            bob.press("F9")
            time.sleep(0.5)
        bob.press("Down")
        # Both changes are in: alice's posted when her tab closed, bob's after.
        name = self.server.script(["dump"])[0]["tableFrames"][0]["records"][0]["fields"]["Dealname"]
        self.assertTrue(name.startswith("Acme Holdings Recapitalisation"), name)
        self.assertIn("!", name)
        self.assertIn("?", name)

    def test_copy_and_paste_notes_use_the_browsers_clipboard(self):
        p = self.page()
        p.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": self.server.url, "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        p.open("alice", form="deals")
        read = "navigator.clipboard.readText().then(arguments[arguments.length - 1], " \
               "() => arguments[arguments.length - 1](null));"
        p.click(".COPY_NOTES")
        notes = p.driver.execute_async_script(
            "fetch('/api/clipboard?tab=' + encodeURIComponent(window.dealsTab)).then(r => r.json())"
            ".then(j => arguments[arguments.length - 1](j.text));")
        self.assertTrue(notes)
        p.wait_until(lambda: p.driver.execute_async_script(read) == notes)
        # Text copied elsewhere reaches Paste Notes by a paste on the page.
        p.driver.execute_async_script(
            "navigator.clipboard.writeText('Copied elsewhere').then(arguments[arguments.length - 1]);")
        ActionChains(p.driver).key_down(Keys.CONTROL).send_keys("v").key_up(Keys.CONTROL).perform()
        p.settle()
        p.click(".EDIT_BUTTON")
        p.click(".PASTE_NOTES")
        self.assertIn("Copied elsewhere", json.dumps(p.dump()))

    def test_new_deal_dialog_and_memo_notepad(self):
        p = self.page().open("alice", form="deals")
        self.assertEqual(p.state()["title"], "Deals")
        p.click(".EDIT_BUTTON")
        p.click(".NEW_DEAL")
        p.wait_until(lambda: len(p.state()["forms"]) == 2)
        self.assertEqual(p.state()["forms"][1]["title"], "New Deal")
        p.type("Zephyr Park")
        p.press("Enter")
        p.wait_until(lambda: len(p.state()["forms"]) == 1)
        self.assertIn("Zephyr Park", p.svg_text())
        p.click(".MEMO")
        p.wait_until(lambda: len(p.state()["forms"]) == 2)
        self.assertEqual(p.state()["forms"][1]["title"], "Deal Memo")
        p.type("Solar roofs.")
        p.click(".OK_BUTTON", form=1)
        p.wait_until(lambda: len(p.state()["forms"]) == 1)
        self.assertIn("Solar roofs.", p.svg_text())


class ServeCommandTest(unittest.TestCase):
    """What `deals serve` says and does about the address it listens on."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="deals-serve-")
        self.db = os.path.join(self.dir, "db")
        subprocess.run([DEALS, "--db", self.db, "--create", "--script", "-"], input="", text=True, check=True,
                       capture_output=True)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_another_address_without_tls_or_insecure_http_is_refused(self):
        r = subprocess.run([DEALS, "serve", "--db", self.db, "--listen", "0.0.0.0:0"], text=True,
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertIn("deals serve: listening on 0.0.0.0 (not this machine alone) needs --tls CERT KEY, "
                      "or --insecure-http to send passwords unencrypted", r.stderr)
        self.assertEqual(r.stdout, "")

    def test_insecure_http_serves_with_a_warning_and_loopback_without(self):
        for args, warned in [(["--listen", "0.0.0.0:0", "--insecure-http"], True),
                             (["--listen", "127.0.0.1:0"], False)]:
            proc = subprocess.Popen([DEALS, "serve", "--db", self.db] + args, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            line = proc.stdout.readline()
            proc.terminate()
            _, err = proc.communicate(timeout=30)
            self.assertIn("serving on http://", line)
            self.assertEqual("WARNING: serving plain HTTP on 0.0.0.0" in err, warned, err)


def screenshot(path):
    server = Server()
    pages = []
    try:
        bob = Page(server)
        pages.append(bob)
        bob.open("bob")
        bob.press("Tab", "F9")
        bob.type(" II")
        alice = Page(server)
        pages.append(alice)
        alice.open("alice")
        alice.press("Tab", "Down", "Up")
        alice.wait_until(lambda: alice.driver.execute_script("return document.querySelector('.lockmark');"))
        alice.driver.save_screenshot(path)
    finally:
        for p in pages:
            p.quit()
        server.stop()


if __name__ == "__main__":
    import sys
    if len(sys.argv) == 3 and sys.argv[1] == "--screenshot":
        screenshot(sys.argv[2])
    else:
        unittest.main(verbosity=2)
