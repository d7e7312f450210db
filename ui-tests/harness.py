"""Page tests in the real web view: WebKitWebDriver drives brimvale-automation
(the program's window, App and dispatcher with WebKit automation allowed)
against the loopback fakes of tests/fakes.

One WebDriver session per suite (a PageSuite subclass); each test starts from a
fresh load of the page. The suite starts its own fakes and a private HOME, data
folder and temporary folder, and kills what it started by process id. Every test
ends by checking that the page collected no error.

CTest passes the paths of the tools in the environment:
  BRIMVALE_AUTOMATION  build/tools/brimvale-automation
  BRIMVALE_EXE         build/app/brimvale
  FAKE_ACCOUNT         build/tests/fake-account
  FAKE_GOOGLE          build/tests/fake-google
  CLOSE_REQUEST        build/tools/brimvale-close-request (the window manager's close)
  PAGE_SHOTS           folder for screenshots (build/page-shots)
  SINON_BUNDLE         the browser bundle of sinon (fake timers)
"""

import glob
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.remote_connection import RemoteConnection

APP_URL = "brimvale://app/index.html"
# The page's modules: the tests' scripts see their exports by name (see `js`).
PAGE_MODULES = sorted(os.path.basename(p) for p in
                      glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "*.js")))
BROWSER_NAME = "brimvale-automation"
SESSION_TIMEOUT = 90  # seconds for a new session on a loaded machine
WAIT = 30  # seconds for any condition a test waits on


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest(f"{name} is not set (run through ctest)")
    return value


def kill_pid(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


class Fake:
    """A fake server process of tests/fakes: first stdout line is its port;
    further lines steer it (fake-account) one JSON object per line."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        line = self.proc.stdout.readline()
        if not line.strip():
            self.stop()
            raise RuntimeError(f"{argv[0]} did not start")
        self.port = int(line)
        self.url = f"http://127.0.0.1:{self.port}"
        self.lock = threading.Lock()

    def ask(self, request):
        with self.lock:
            self.proc.stdin.write(json.dumps(request) + "\n")
            self.proc.stdin.flush()
            answer = json.loads(self.proc.stdout.readline())
        if "err" in answer:
            raise RuntimeError(f"fake: {answer['err']}")
        return answer

    def stop(self):
        kill_pid(self.proc.pid)
        self.proc.wait(timeout=10)


class ToolLog:
    """The JSON-lines log brimvale-automation writes: its pid, every command
    call and reply, what it would have opened, its exit code."""

    def __init__(self, path):
        self.path = path

    def entries(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                lines = f.read().split("\n")
        except FileNotFoundError:
            return []
        # The tool may be writing its last line right now: only lines that
        # end in a newline are whole.
        return [json.loads(line) for line in lines[:-1] if line.strip()]

    def pids(self):
        return [e["pid"] for e in self.entries() if "pid" in e]

    def calls(self, name):
        return [e["args"] for e in self.entries() if e.get("cmd") == name]

    def replies(self, name):
        return [e for e in self.entries() if e.get("reply") == name]

    def opened(self):
        return [e["arg"] for e in self.entries() if e.get("host") == "open_uri"]

    def exit_code(self):
        codes = [e["exit"] for e in self.entries() if "exit" in e]
        return codes[-1] if codes else None


def start_session(exe, args, env, log, timeout=SESSION_TIMEOUT, service_log=os.devnull):
    """A WebDriver session on `exe`; on a hang everything it started is killed
    by process id and the failure raised. `service_log` takes the output of
    WebKitWebDriver and of the tool it starts."""
    opts = webdriver.WebKitGTKOptions()
    opts.binary_location = exe
    for a in args:
        opts.add_argument(a)
    opts.set_capability("browserName", BROWSER_NAME)
    driver_exe = shutil.which("WebKitWebDriver") or "WebKitWebDriver"
    box = {}

    def make():
        try:
            # The driver's and the tool's own output (a web process that
            # crashed says so there): kept beside the suite's screenshots.
            box["driver"] = webdriver.WebKitGTK(executable_path=driver_exe, options=opts,
                                                service_log_path=service_log)
        except Exception as e:  # noqa: BLE001 - reported below
            box["error"] = e

    old_env = dict(os.environ)
    os.environ.clear()
    os.environ.update(env)  # the driver, and through it the tool, inherit it
    try:
        RemoteConnection.set_timeout(timeout)
        t = threading.Thread(target=make, daemon=True)
        t.start()
        t.join(timeout)
    finally:
        os.environ.clear()
        os.environ.update(old_env)
    if "driver" in box:
        RemoteConnection.set_timeout(WAIT * 2)
        # WebDriver times scripts with the page's own setTimeout, which runs in
        # virtual time under the fake timers: a long tick would fire it. Keep it
        # beyond any tick (and below the 2^31 ms a timer can hold).
        box["driver"].set_script_timeout(2_000_000)
        return box["driver"]
    for pid in log.pids():
        kill_pid(pid)
    for pid in child_pids("WebKitWebDriver"):
        kill_pid(pid)
    raise RuntimeError(f"no WebDriver session within {timeout} s: {box.get('error')!r}")


def children_of(ppid):
    """(pid, name) of every child process of `ppid`."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.find("(") + 1:stat.rfind(")")]
        if int(stat[stat.rfind(")") + 2:].split()[1]) == ppid:
            out.append((int(entry), comm))
    return out


def descendants_of(pids):
    """Every process below `pids` (their children, grandchildren, ...)."""
    found, todo = [], list(pids)
    while todo:
        kids = [pid for pid, _ in children_of(todo.pop())]
        found += kids
        todo += kids
    return found


def end_and_remove(pids, folder):
    """Kill `pids` and everything below them, wait until all are gone, then
    remove `folder`: a web process that outlived the tool would otherwise go on
    writing its caches into the folder after it was removed."""
    tree = list(pids) + descendants_of(pids)
    for pid in tree:
        kill_pid(pid)
    deadline = time.time() + 10
    while time.time() < deadline and any(os.path.exists(f"/proc/{pid}") for pid in tree):
        time.sleep(0.05)
    shutil.rmtree(folder, ignore_errors=True)


def child_pids(name):
    """Process ids of this process's children called `name` (names are cut at 15 bytes)."""
    return [pid for pid, comm in children_of(os.getpid()) if name.startswith(comm)]


_drivers = []


def kill_driver_processes():
    for d in _drivers:
        proc = getattr(getattr(d, "service", None), "process", None)
        if proc:
            kill_pid(proc.pid)


class PageSuite(unittest.TestCase):
    """Base of the page suites. Subclasses may set `fake_account = False` to
    start without the account server, or extend `extra_env`."""

    fake_account = True
    extra_args = []

    @classmethod
    def setUpClass(cls):
        cls.exe = env_path("BRIMVALE_AUTOMATION")
        cls.shots = os.environ.get("PAGE_SHOTS") or tempfile.mkdtemp()
        os.makedirs(cls.shots, exist_ok=True)
        cls.tmp = tempfile.mkdtemp(prefix="brimvale-page-")
        cls.home = os.path.join(cls.tmp, "home")
        for d in ("home", "data", "config", "cache", "tmp", "runtime"):
            os.makedirs(os.path.join(cls.tmp, d), mode=0o700)
        cls.account = Fake([env_path("FAKE_ACCOUNT")]) if cls.fake_account else None
        cls.log = ToolLog(os.path.join(cls.tmp, "tool.jsonl"))
        env = dict(os.environ)
        env.update({
            "HOME": cls.home,
            "XDG_DATA_HOME": os.path.join(cls.tmp, "data"),
            "XDG_CONFIG_HOME": os.path.join(cls.tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(cls.tmp, "cache"),
            "TMPDIR": os.path.join(cls.tmp, "tmp"),
            # No Secret Service: the session lives in memory only, apart from other suites.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/brimvale-page-bus",
            "NO_AT_BRIDGE": "1",
            # Suites without the fake Google still show screens that list Drive: their
            # requests go to a closed loopback port, never out of the machine.
            "BRIMVALE_DRIVE_BASE": "http://127.0.0.1:1",
            "BRIMVALE_PHOTOS_BASE": "http://127.0.0.1:1",
        })
        # Screenshots wait for the next presentation update, which an idle page
        # without compositing never gets.
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        if cls.account:
            env["BRIMVALE_SERVER"] = cls.account.url
        env.update(cls.suite_env(cls))
        # No scheduler pass on the real clock: a pair saved switched on would run
        # at whichever 20 s pass came next and change its card under the test.
        args = ["--log", cls.log.path, "--no-sync-scheduler"]
        if os.environ.get("SINON_BUNDLE"):
            args += ["--sinon", os.environ["SINON_BUNDLE"]]
        try:
            service_log = os.path.join(cls.shots, f"{cls.__name__}-webdriver.log")
            cls.driver = start_session(cls.exe, args + cls.extra_args, env, cls.log,
                                       service_log=service_log)
            with open(service_log, "a", encoding="utf-8") as f:
                f.write(f"harness: the tool runs as {cls.log.pids()}\n")
        except Exception:
            cls.stop_fakes()
            raise
        _drivers.append(cls.driver)

    def suite_env(self):
        """Further environment of the tool (a class-level hook)."""
        return {}

    @classmethod
    def stop_fakes(cls):
        if cls.account:
            cls.account.stop()

    @classmethod
    def tearDownClass(cls):
        driver = getattr(cls, "driver", None)
        pids = cls.log.pids()
        # The tool's web processes, found while it still runs: once it is gone
        # they are another process's children.
        below = descendants_of(pids)
        if driver:
            done = threading.Event()

            def quit_driver():
                try:
                    driver.quit()
                except Exception:  # noqa: BLE001 - the session may be gone already
                    pass
                done.set()

            threading.Thread(target=quit_driver, daemon=True).start()
            if not done.wait(WAIT):
                kill_driver_processes()
            for pid in pids:
                # The tool ends with its window; kill what is left of it.
                deadline = time.time() + 10
                while time.time() < deadline and os.path.exists(f"/proc/{pid}"):
                    time.sleep(0.05)
        end_and_remove(pids + below, cls.tmp)
        cls.stop_fakes()

    # ---- per test -------------------------------------------------------------

    def setUp(self):
        self.session_gone = False
        if self.account:
            self.account.ask({"reset": None})

    def tearDown(self):
        if self.session_gone:
            return
        errors = self.js("return window.__pageErrors || ['no error collector'];")
        self.assertEqual(errors, [], "the page collected errors")

    def open(self, fake_timers=False):
        """Loads the page afresh (with virtual time when asked) and waits for it."""
        url = APP_URL + ("?fake-timers" if fake_timers else "")
        self.driver.get(url)
        self.page_names = []
        self.wait(lambda: self.js("return document.readyState === 'complete';"))
        # The same module instances the page runs (one per address), gathered
        # into one record; a name two modules export would be ambiguous.
        names = self.js_async("""
            const page = {};
            for (const file of arguments[0]) {
              const m = await import(new URL(file, document.baseURI).href);
              for (const [k, v] of Object.entries(m)) {
                if (k in page && page[k] !== v) throw new Error('two modules export ' + k);
                page[k] = v;
              }
            }
            window.__page = page;
            return Object.keys(page);""", PAGE_MODULES)
        self.assertIsInstance(names, list, names)
        self.page_names = names
        if fake_timers:
            self.assertTrue(self.js("return !!window.__clock;"), "fake timers were not installed")

    def sign_in(self, me):
        """Signs in through the card under virtual time as `me`; ends on the
        application. The program holds the session afterwards."""
        self.open(fake_timers=True)
        self.wait(lambda: self.visible("#lgo") or self.visible("#app"), what="the card or the application")
        if self.visible("#app"):
            self.js_async("await inv('logout');")
            self.open(fake_timers=True)
        self.sign_in_on_card(me)

    def sign_in_on_card(self, me):
        """Signs in as `me` from the sign-in card shown, under virtual time."""
        self.account.ask({"me": me})
        before = len(self.log.replies("login_start"))
        self.click("#lgo")
        dc = self.wait_reply("login_start", before + 1)[-1]["ok"]["dc"]
        self.wait(lambda: self.visible(".code"), what="the user code")
        self.account.ask({"approve": dc, "token": "session-" + dc})
        self.tick(2000)
        self.wait(lambda: self.visible("#app"), what="the application")

    # ---- helpers --------------------------------------------------------------

    page_names = []

    def with_page(self, body):
        """`body` with the exports of the page's modules bound to their names
        (in a block of its own, so that the body may declare the same names)."""
        if not self.page_names:
            return body
        return "const {" + ", ".join(self.page_names) + "} = window.__page;\n{\n" + body + "\n}"

    def js(self, body, *args):
        return self.driver.execute_script(self.with_page(body), *args)

    def js_async(self, body, *args):
        """Runs `body` as an async function; its return value comes back."""
        return self.driver.execute_async_script(self.with_page(
            "const done = arguments[arguments.length - 1];"
            "(async (...a) => {" + body + "})(...[].slice.call(arguments, 0, -1))"
            ".then(done, (e) => done({__error: String(e)}));"), *args)

    def wait(self, cond, timeout=WAIT, what="condition"):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                last = cond()
            except WebDriverException as e:
                last = e
            if last and not isinstance(last, Exception):
                return last
            time.sleep(0.05)
        self.fail(f"timed out waiting for {what} (last: {last!r})")

    def tick(self, ms):
        """Advances the page's virtual clock, running the timers that fall due."""
        self.js("window.__clock.tick(arguments[0]);", ms)

    def settle(self):
        """Lets replies already delivered to the page run their handlers."""
        self.js_async("for (let i = 0; i < 5; i++) await new Promise((r) => requestAnimationFrame(r));")

    def q(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def qs(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def visible(self, css):
        return self.js("const e = document.querySelector(arguments[0]);"
                       "return !!e && !e.closest('[hidden]') && e.getClientRects().length > 0;", css)

    def text(self, css):
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def click(self, css):
        self.wait(lambda: self.visible(css), what=f"{css} to show")
        # A screen may paint its controls anew between the find and the click
        # (a reply that came meanwhile): the control is then the new one the
        # selector names.
        for _ in range(3):
            try:
                self.q(css).click()
                return
            except StaleElementReferenceException:
                self.wait(lambda: self.visible(css), what=f"{css} to show")
        self.q(css).click()

    def emit(self, event, payload):
        """An event of the program to the page, as the window sends it."""
        self.js("window.__brimvale_emit(arguments[0], arguments[1]);", event, payload)

    def shot(self, name):
        """Saves a screenshot once two more frames have been painted."""
        self.js_async("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
        path = os.path.join(self.shots, name + ".png")
        with open(path, "wb") as f:
            f.write(self.driver.get_screenshot_as_png())
        return path

    def wait_reply(self, name, count=1):
        """Waits until the tool has answered `name` at least `count` times."""
        return self.wait(lambda: len(self.log.replies(name)) >= count and self.log.replies(name),
                         what=f"reply {count} of {name}")


class DriveSuite(PageSuite):
    """A page suite with a steerable fake Google (Drive and Photos) beside the
    account server; it accepts any bearer token. `self.google.ask(...)` steers
    it (see tests/fakes/bin/fake_google.cpp)."""

    pick = ""  # what the folder and file dialogs answer (BRIMVALE_TEST_PICK)

    @classmethod
    def setUpClass(cls):
        cls.google = Fake([env_path("FAKE_GOOGLE"), "--steer", "--any-token"])
        try:
            super().setUpClass()
        except Exception:
            cls.google.stop()
            raise

    def suite_env(self):
        env = {"BRIMVALE_DRIVE_BASE": self.google.url, "BRIMVALE_PHOTOS_BASE": self.google.url}
        if self.pick:
            env["BRIMVALE_TEST_PICK"] = self.pick
        return env

    @classmethod
    def stop_fakes(cls):
        super().stop_fakes()
        cls.google.stop()

    def seed(self, files, quota=None):
        """Replaces the fake Drive's files: a list of (id, meta) pairs."""
        self.google.ask({"clear": None})
        for fid, meta in files:
            self.google.ask({"put": {"id": fid, "meta": meta}})
        if quota is not None:
            self.google.ask({"quota": quota})

    def drive_files(self):
        return {f["id"]: f for f in self.google.ask({"files": None})["files"]}

    def click(self, css):
        # Toasts stay under virtual time and may cover the header's buttons:
        # clicks pass through them.
        self.js("for (const t of document.querySelectorAll('#toast > div')) t.style.pointerEvents = 'none';")
        super().click(css)

    def eventually(self, fn, want):
        """Waits until fn() gives `want`: input the driver sends reaches the
        page later than the scripts it runs."""
        self.wait(lambda: fn() == want or None, what=f"{want!r} (last {fn()!r})")

    def toasts(self):
        return self.js("return [...document.querySelectorAll('#toast > div')].map((t) => [t.className, t.textContent]);")

    def wait_toast(self, text, err=False):
        want = ["err" if err else "ok", text]
        return self.wait(lambda: want in self.toasts(), what=f"toast {text!r}")

    def watch_toasts(self):
        """Records from now on every toast the page shows, for toasts that may
        be gone again by the time the test looks (one telling of work under
        way leaves when the work ends)."""
        self.js("""window.__toastsSeen = [];
            new MutationObserver((ms) => { for (const m of ms) for (const t of m.addedNodes)
              __toastsSeen.push([t.className, t.textContent]); })
              .observe(document.getElementById('toast'), {childList: true});""")

    def wait_toast_seen(self, text, kind="ok"):
        """Waits until a toast of `kind` with `text` has been shown since
        `watch_toasts`."""
        want = [kind, text]
        return self.wait(lambda: want in self.js("return window.__toastsSeen;"), what=f"toast {text!r}")
