"""The program under the Vietnamese locale of a user's desktop: the window's
start-up applies the user's locale (GTK does), and no number the native side
writes may follow it, so a task's texts read as the page's own ("1.5 KB")."""

import os
import subprocess
import unittest

from harness import PageSuite

LOCALE = "vi_VN.UTF-8"


def locale_installed(name):
    have = subprocess.run(["locale", "-a"], capture_output=True, text=True, check=True).stdout.split()
    return name.lower().replace("utf-8", "utf8") in (h.lower() for h in have)


class Locale(PageSuite):
    fake_account = False

    def suite_env(self):
        if not locale_installed(LOCALE):
            raise AssertionError(f"the locale {LOCALE} is not installed (scripts/install-deps.sh test makes it)")
        self.src = os.path.join(self.tmp, "home", "bảng.bin")
        self.nas = os.path.join(self.tmp, "home", "NAS")
        with open(self.src, "wb") as f:
            f.write(b"x" * 1536)
        os.makedirs(self.nas)
        return {"LC_ALL": LOCALE, "LANG": LOCALE}

    def test_a_finished_upload_reads_its_size_with_a_point(self):
        self.open()
        tid = self.js_async("return await inv('start_upload', arguments[0]);",
                            {"rq": {"paths": [self.src], "dest": {"t": "nas", "path": self.nas}, "pack": None,
                                    "share": ""}, "kind": "up", "threads": 0})
        self.assertIsInstance(tid, int, tid)

        def finished():
            tasks = self.js_async("return await inv('tasks');")
            t = [t for t in tasks if t["id"] == tid][0]
            return t if t["st"] in ("done", "failed", "cancelled") else None

        t = self.wait(finished, what="the task's end")
        self.assertEqual((t["st"], t["result"]), ("done", "Xong: 1 tệp (1.5 KB)"), t)


if __name__ == "__main__":
    unittest.main()
