"""The program itself never allows automation: WebKitWebDriver can start it but
gets no session from it, while the test tool built from the same sources gives
one to every other page suite."""

import os
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import SessionNotCreatedException
from selenium.webdriver.remote.remote_connection import RemoteConnection

import harness


def program_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


class Product(unittest.TestCase):

    def test_the_program_refuses_a_webdriver_session(self):
        exe = harness.env_path("BRIMVALE_EXE")
        tmp = tempfile.mkdtemp(prefix="brimvale-product-")
        env = dict(os.environ)
        env.update({"HOME": tmp, "XDG_DATA_HOME": tmp, "TMPDIR": tmp, "NO_AT_BRIDGE": "1",
                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/brimvale-page-bus"})
        opts = webdriver.WebKitGTKOptions()
        opts.binary_location = exe
        box = {}

        def make():
            try:
                box["driver"] = webdriver.WebKitGTK(options=opts, service_log_path=os.devnull)
            except Exception as e:  # noqa: BLE001 - the expected outcome
                box["error"] = e

        old = dict(os.environ)
        os.environ.clear()
        os.environ.update(env)
        try:
            RemoteConnection.set_timeout(60)
            t = threading.Thread(target=make, daemon=True)
            t.start()
            # The program comes up under the driver...
            seen = []
            deadline = time.time() + 30
            while time.time() < deadline and not seen:
                for drv, _ in [c for c in harness.children_of(os.getpid()) if c[1] == "WebKitWebDriver"]:
                    # By its executable: the program names its first thread "main" as it starts.
                    seen = [pid for pid, _ in harness.children_of(drv) if program_of(pid) == exe]
                time.sleep(0.1)
            self.assertTrue(seen, "WebKitWebDriver did not start the program")
            # ...but the driver gets no session from it (refused, or no answer at all).
            t.join(20)
            self.assertNotIn("driver", box)
            if "error" in box:
                self.assertIsInstance(box["error"], SessionNotCreatedException)
            # The program takes no options: the driver's own make it stop at
            # start-up with its message on screen, until the driver ends it.
        finally:
            os.environ.clear()
            os.environ.update(old)
            if "driver" in box:
                box["driver"].quit()
            harness.end_and_remove([pid for pid, _ in harness.children_of(os.getpid())], tmp)


if __name__ == "__main__":
    unittest.main()
