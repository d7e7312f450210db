"""The whole program in its window, as a user goes through it, against the
loopback fakes holding the sample content of `make demo`
(tests/data/demo/content.json): the sign-in card, the sign-in, the file
manager listing the Drive, a trash action the fake Drive records, an upload
started from the page that finishes, a close request of the window system while
a task runs (the question instead of a close), and a close with no task left,
which ends the program with exit code 0. A screenshot of every step goes to
build/page-shots/end-to-end-*.png."""

import json
import os
import subprocess
import sys
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import env_path
from test_files import DIRM, FilesBase

CONTENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "demo", "content.json")
UPLOAD_NAME = "biên bản họp.txt"
UPLOAD_BYTES = "Biên bản họp nhóm: chốt ngày phát hành.\n".encode() * 200


def sample():
    with open(CONTENT, encoding="utf-8") as f:
        return json.load(f)


class EndToEnd(FilesBase):
    maxDiff = None

    def suite_env(self):
        env = super().suite_env(self)
        folder = os.path.join(self.tmp, "home", "Tài liệu")
        os.makedirs(folder)
        with open(os.path.join(folder, UPLOAD_NAME), "wb") as f:
            f.write(UPLOAD_BYTES)
        env["BRIMVALE_TEST_PICK"] = os.path.join(folder, UPLOAD_NAME)
        return env

    # ---- steps ------------------------------------------------------------

    def step_shot(self, n, name):
        self.shot(f"end-to-end-{n}-{name}")

    def clear_toasts(self):
        """Takes the toasts shown so far off the page, so each step's screenshot
        shows its own (an error toast among them is reported)."""
        gone = self.js("const t = [...document.querySelectorAll('#toast > div')];"
                       "t.forEach((e) => e.remove()); return t.map((e) => [e.className, e.textContent]);")
        errors = [text for kind, text in gone if kind == "err"]
        if errors:
            print("error toasts before this step:", errors, file=sys.stderr)

    def task_states(self):
        return self.js_async("return (await inv('tasks')).map((t) => [t.id, t.st, t.result]);")

    def close_request(self):
        """What the window manager sends when the user clicks the close button."""
        pid = self.log.pids()[-1]
        subprocess.run([env_path("CLOSE_REQUEST"), str(pid)], check=True, timeout=60)

    def test_the_whole_program(self):
        content = sample()
        self.seed([], content["quota"])
        for f in content["drive"]:
            self.google.ask({"put": {"id": f["id"], "meta": f["meta"], "content": f.get("content", "")}})
        me = content["me"]

        # 1. The sign-in card.
        self.open(fake_timers=True)
        self.wait(lambda: self.visible("#lgo"), what="the sign-in card")
        self.assertEqual(self.text("#lgo"), "Đăng nhập bằng tài khoản Kelmora")
        self.assertTrue(self.js("return document.getElementById('app').hidden;"))
        self.step_shot(1, "sign-in-card")

        # 2. Sign-in: the browser opens the account server's page, the card shows
        # the code until the user allows it there.
        self.account.ask({"me": me})
        self.click("#lgo")
        start = self.wait_reply("login_start")[-1]["ok"]
        self.wait(lambda: self.text(".code") == start["uc"], what="the user code")
        self.assertEqual(self.log.opened(), [start["url"]])
        self.step_shot(2, "sign-in-code")
        self.account.ask({"approve": start["dc"], "token": "session-end-to-end"})
        self.tick(2000)
        self.wait(lambda: self.visible("#app"), what="the application")
        self.wait_toast("Đã đăng nhập: " + me["email"])
        self.assertEqual(self.js("return document.querySelector('#mebox b').textContent;"), me["name"])
        self.assertEqual(self.js("return [S.view, document.getElementById('vt').textContent];"), ["up", "Tải lên"])
        self.step_shot(3, "signed-in")

        # 3. The file manager lists My Drive of the fake: folders first, nothing trashed.
        self.reload_after(lambda: self.click('#nav button[data-v="files"]'))
        self.assertEqual(self.log.calls("fm_list")[-1], {"k": "demo", "view": "dir", "id": "root", "q": ""})
        in_root = [f["meta"] for f in content["drive"] if "parents" not in f["meta"] and not f["meta"].get("trashed")]
        shown = self.names()
        self.assertEqual(sorted(shown), sorted(m["name"] for m in in_root))
        folders = sum(1 for m in in_root if m["mimeType"] == DIRM)
        self.assertEqual(sorted(shown[:folders]), sorted(m["name"] for m in in_root if m["mimeType"] == DIRM))
        self.wait(lambda: self.text("#fquo"), what="the quota")
        self.step_shot(4, "file-manager")

        # 4. Trash: the question, then the fake Drive has the file in its trash.
        self.clear_toasts()
        victim = next(f for f in content["drive"] if f["meta"]["name"] == "Ghi chú cuộc họp.txt")
        self.select(victim["meta"]["name"])
        self.key(Keys.DELETE)
        self.wait(lambda: self.visible("#modal .btn.pri"), what="the trash question")
        self.assertEqual(self.text("#modal h3"), "Chuyển vào thùng rác?")
        self.reload_after(lambda: self.click("#modal .btn.pri"))
        self.assertEqual(self.log.calls("fm_trash")[-1], {"k": "demo", "ids": [victim["id"]]})
        self.wait_toast("Đã chuyển 1 mục vào thùng rác")
        self.assertTrue(self.drive_files()[victim["id"]]["trashed"])
        self.assertNotIn(victim["meta"]["name"], self.names())
        self.reload_after(lambda: self.click('#fsec button[data-s="trash"]'))
        self.assertIn(victim["meta"]["name"], self.names())
        self.step_shot(5, "trash")
        self.reload_after(lambda: self.click('#fsec button[data-s="dir"]'))

        # 5. An upload into a folder, held by the fake Drive so the task stays running.
        folder = next(f for f in content["drive"] if f["meta"]["name"] == "Dự án Brimvale")
        self.reload_after(lambda: ActionChains(self.driver).double_click(self.row(folder["meta"]["name"])).perform())
        self.google.ask({"fail": {"method": "POST", "glob": "/upload/drive/v3/files*", "status": 0, "delay_ms": 600000}})
        self.clear_toasts()
        self.click('#fnew [data-n="upf"]')
        task = self.wait_reply("start_upload")[-1]["ok"]
        self.wait(lambda: self.google.ask({"log": {"method": "POST", "glob": "/upload/*"}})["log"], what="the upload request")
        self.assertEqual([t[:2] for t in self.task_states()], [[task, "running"]])

        # 6. The close request while the task runs: the window stays and asks.
        self.close_request()
        self.wait(lambda: self.visible("#modal .card"), what="the quit question")
        self.assertEqual(self.text("#modal h3"), "Thoát Brimvale?")
        self.assertEqual(self.js("return [...document.querySelectorAll('#modal button')].map((b) => b.textContent);"),
                         ["Huỷ", "Thoát"])
        self.step_shot(6, "close-guard")
        self.click("#modal button[data-r='0']")
        self.wait(lambda: self.js("return document.getElementById('modal').hidden;"), what="the question to close")
        self.assertEqual(self.log.calls("quit"), [])
        self.assertIsNone(self.log.exit_code())

        # 7. The upload finishes: the file is in the folder on the fake Drive.
        self.google.ask({"end_delays": None})
        self.clear_toasts()
        self.wait(lambda: self.task_states()[0][1] not in ("queued", "running"), what="the task to finish")
        self.assertEqual([t[:2] for t in self.task_states()], [[task, "done"]])
        made = [f for f in self.drive_files().values() if f["name"] == UPLOAD_NAME]
        self.assertEqual(len(made), 1)
        self.assertEqual(made[0]["parents"], [folder["id"]])
        self.assertEqual(int(made[0]["size"]), len(UPLOAD_BYTES))
        self.reload_after(lambda: self.click("#fre"))
        self.assertIn(UPLOAD_NAME, self.names())
        self.step_shot(7, "uploaded")

        # 8. With no task left the close request ends the program with 0.
        self.session_gone = True
        self.close_request()
        self.wait(lambda: self.log.exit_code() is not None, what="the program to end")
        self.assertEqual(self.log.exit_code(), 0)
        self.assertEqual(self.log.calls("quit"), [])


if __name__ == "__main__":
    unittest.main()
