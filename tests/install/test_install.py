"""The program as a Debian user gets it: the package built from this tree,
unpacked into a scratch root, its desktop entry and AppStream file checked by
Debian's validators, and the installed executable started on the test run's
X server to its sign-in card.

Environment (tests/CMakeLists.txt sets it):
  BRIMVALE_BUILD   the build tree (holds CPackConfig.cmake)
  FAKE_ACCOUNT     build/tests/fake-account
  SHOTS            where the picture of the installed program goes
"""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ["BRIMVALE_BUILD"]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# What a user's machine must not be asked to install for the program.
TEST_ONLY = ["gtest", "gmock", "googletest", "benchmark", "httplib", "selenium", "webkit2gtk-driver",
             "sinon", "xvfb", "gnome-keyring", "rsync", "rclone", "7zip", "imagemagick", "xdotool",
             "cmake", "ninja", "ccache", "-dev"]


def run(argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw).stdout


def wait_for(cond, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = cond()
        if got:
            return got
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class FakeAccount:
    """build/tests/fake-account: prints its port, then answers one JSON line per line."""

    def __init__(self):
        self.proc = subprocess.Popen([os.environ["FAKE_ACCOUNT"]], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def ask(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="brimvale-install-")
        out = os.path.join(cls.tmp, "deb")
        run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out,
             "-D", "CPACK_OUTPUT_FILE_PREFIX=" + out])
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(out, debs[0])
        cls.root = os.path.join(cls.tmp, "root")
        run(["dpkg-deb", "-x", cls.deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).strip()

    def desktop_entry(self):
        entry = {}
        with open(os.path.join(self.root, "usr/share/applications/brimvale.desktop"), encoding="utf-8") as f:
            for line in f:
                k, sep, v = line.rstrip("\n").partition("=")
                if sep:
                    entry[k] = v
        return entry

    def test_the_package_holds_the_program_and_its_desktop_files_only(self):
        self.assertEqual(self.field("Package"), "brimvale")
        self.assertEqual(self.field("Version"), "1.2.0")
        files = sorted(line.split()[-1] for line in run(["dpkg-deb", "-c", self.deb]).splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, [
            "./usr/bin/brimvale",
            "./usr/share/applications/brimvale.desktop",
            "./usr/share/doc/brimvale/changelog.gz",
            "./usr/share/doc/brimvale/copyright",
            "./usr/share/icons/hicolor/128x128/apps/brimvale.png",
            "./usr/share/icons/hicolor/256x256/apps/brimvale.png",
            "./usr/share/icons/hicolor/32x32/apps/brimvale.png",
            "./usr/share/man/man1/brimvale.1.gz",
            "./usr/share/metainfo/vn.kelmora.brimvale.metainfo.xml",
        ])

    def test_depends_names_the_run_time_libraries_and_no_build_or_test_tool(self):
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for lib in ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsecret-1-0", "liblzma5", "libbrotli1"]:
            self.assertIn(lib, depends)
        for d in depends:
            for tool in TEST_ONLY:
                self.assertNotIn(tool, d, "Depends names " + d)

    def test_recommends_what_a_signed_in_user_needs_and_suggests_the_rar_tool(self):
        recommends = [[alt.strip().split(" ")[0] for alt in d.split("|")]
                      for d in self.field("Recommends").split(",")]
        self.assertIn(["ca-certificates"], recommends)
        self.assertIn("gnome-keyring", [alt for d in recommends for alt in d if len(d) > 1])
        self.assertEqual(self.field("Suggests"), "rar")
        for d in recommends:
            for alt in d:
                for tool in TEST_ONLY:
                    if tool != "gnome-keyring":
                        self.assertNotIn(tool, alt, "Recommends names " + alt)

    def test_lintian_reports_no_error_and_no_warning(self):
        if shutil.which("lintian") is None:
            if os.environ.get("CI") == "true":
                self.fail("lintian is not installed (scripts/install-deps.sh test installs it)")
            self.skipTest("lintian is not installed")
        # --display-info too: the hardening and stripping tags are only
        # informational, and the package is built to have none of them.
        done = subprocess.run(["lintian", "--display-info", "--no-tag-display-limit", self.deb],
                              capture_output=True, text=True)
        tags = [line for line in done.stdout.splitlines() if line[:3] in ("E: ", "W: ", "I: ")]
        self.assertEqual(tags, [], done.stdout + done.stderr)

    def test_the_desktop_entry_and_the_appstream_file_pass_the_validators(self):
        run(["desktop-file-validate", os.path.join(self.root, "usr/share/applications/brimvale.desktop")])
        run(["appstreamcli", "validate", "--no-net",
             os.path.join(self.root, "usr/share/metainfo/vn.kelmora.brimvale.metainfo.xml")])
        entry = self.desktop_entry()
        self.assertEqual(entry["Name"], "Brimvale")
        self.assertEqual(entry["Comment[vi]"], "Tải lên, nén, đồng bộ Google Drive / Google Photos / NAS")
        self.assertTrue(os.access(os.path.join(self.root, "usr/bin", entry["Exec"]), os.X_OK))
        for size in ["32x32", "128x128", "256x256"]:
            icon = os.path.join(self.root, "usr/share/icons/hicolor", size, "apps", entry["Icon"] + ".png")
            self.assertTrue(os.path.isfile(icon), icon)

    def test_the_installed_program_opens_its_sign_in_card_under_its_desktop_class(self):
        account = FakeAccount()
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        env = {k: v for k, v in os.environ.items() if not k.startswith("DBUS_")}
        # No session bus: no keyring, so the installed program starts signed out.
        env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local/share"),
                    "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "BRIMVALE_SERVER": "http://127.0.0.1:%d" % account.port})
        proc = subprocess.Popen([os.path.join(self.root, "usr/bin/brimvale")], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        try:
            def window():
                if proc.poll() is not None:
                    raise AssertionError("the program ended: " + proc.stderr.read().decode())
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid),
                                        "--name", "^Brimvale$"], capture_output=True, text=True).stdout.split()
                return found[0] if found else None
            wid = wait_for(window, 30, "the installed program's window")

            # The window's class is the one the desktop entry names.
            wm_class = run(["xprop", "-id", wid, "WM_CLASS"]).strip()
            self.assertEqual(wm_class, 'WM_CLASS(STRING) = "brimvale", "brimvale"')
            self.assertEqual(self.desktop_entry()["StartupWMClass"], "brimvale")

            info = run(["xwininfo", "-id", wid])
            x = int(re.search(r"Absolute upper-left X: +(-?\d+)", info).group(1))
            y = int(re.search(r"Absolute upper-left Y: +(-?\d+)", info).group(1))
            shot = os.path.join(os.environ["SHOTS"], "installed-window.png")
            os.makedirs(os.path.dirname(shot), exist_ok=True)

            # The sign-in card is painted once the page's background (light
            # palette) shows at the corner and the card's own, lighter one in
            # the middle above the logo; the picture stays for the people who
            # read the run.
            def painted():
                run(["import", "-window", "root", "-crop", "1180x760+%d+%d" % (x, y), "+repage", shot])
                pixels = run(["convert", shot, "-format", "%[hex:p{10,10}] %[hex:p{590,150}]", "info:"])
                return pixels.upper().split() == ["EEF1F8", "FAFBFD"]
            wait_for(painted, 30, "the sign-in card of the installed program")

            # The card's first control is the sign-in button: Tab and Enter
            # reach the account server's device-code start.
            self.assertEqual(account.ask({"count": "brim_start"})["count"], 0)
            # No window manager runs on the test display: give the window the
            # input focus itself, then type through the X server.
            run(["xdotool", "windowfocus", "--sync", wid])
            run(["xdotool", "key", "Tab", "Return"])
            wait_for(lambda: account.ask({"count": "brim_start"})["count"] == 1, 30,
                     "the sign-in button to call the account server")
        finally:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(10)
            account.stop()


class Install(unittest.TestCase):
    def test_cmake_install_honours_destdir_and_prefix(self):
        with tempfile.TemporaryDirectory(prefix="brimvale-destdir-") as dest:
            run(["cmake", "--install", BUILD, "--prefix", "/opt/brimvale"], env=dict(os.environ, DESTDIR=dest))
            for rel in ["bin/brimvale", "share/applications/brimvale.desktop",
                        "share/metainfo/vn.kelmora.brimvale.metainfo.xml",
                        "share/icons/hicolor/256x256/apps/brimvale.png"]:
                self.assertTrue(os.path.isfile(os.path.join(dest, "opt/brimvale", rel)), rel)

    def test_make_run_asks_only_for_what_building_and_running_need(self):
        # What `make run` would do on a machine with a display: the package
        # step it takes installs the "run" list, which holds no test tool.
        dry = run(["make", "-n", "-C", SOURCE, "run", "DISPLAY=:0"])
        steps = [line for line in dry.splitlines() if "install-deps.sh" in line]
        self.assertEqual([s.split("install-deps.sh", 1)[1].strip() for s in steps], [""], dry)
        listed = run(["sh", os.path.join(SOURCE, "scripts/install-deps.sh"), "--list", "run"]).split()
        for p in listed:
            for tool in TEST_ONLY:
                if tool in ("cmake", "ninja", "ccache", "-dev"):
                    continue  # building needs these
                self.assertNotIn(tool, p, "the run list holds " + p)
        # Every test tool is still on the test list.
        tests = run(["sh", os.path.join(SOURCE, "scripts/install-deps.sh"), "--list", "test"]).split()
        for p in ["webkit2gtk-driver", "python3-selenium", "node-sinon", "gnome-keyring", "xvfb",
                  "rsync", "rclone", "7zip", "libgtest-dev", "libcpp-httplib-dev"]:
            self.assertIn(p, tests)
            self.assertNotIn(p, listed)

    def test_make_demo_builds_the_program_and_the_demo_tool_only(self):
        dry = run(["make", "-n", "-C", SOURCE, "demo", "DISPLAY=:0", "BUILD=" + BUILD])
        builds = [line for line in dry.splitlines() if line.startswith("cmake --build")]
        self.assertEqual(len(builds), 1, dry)
        self.assertTrue(builds[0].endswith("--target brimvale brimvale-demo"), builds[0])

    def test_make_run_and_demo_without_a_display_say_what_to_do_and_build_nothing(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # Whether the advice offers the demo: to the user of `make run` only,
        # never to the one who has just run it.
        for target, offers_demo in (("run", True), ("demo", False)):
            with self.subTest(target=target):
                done = subprocess.run(["make", "--no-print-directory", "-C", SOURCE, target,
                                       "BUILD=" + os.path.join(BUILD, "no-such-tree")],
                                      env=env, capture_output=True, text=True)
                self.assertNotEqual(done.returncode, 0)
                first, _, advice = done.stdout.partition("\n")
                self.assertEqual(first, f"make {target}: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set).")
                self.assertEqual("make demo" in advice, offers_demo, advice)
                self.assertIn("'make test' runs without one.", advice)
                self.assertFalse(os.path.exists(os.path.join(BUILD, "no-such-tree")))


if __name__ == "__main__":
    unittest.main()
