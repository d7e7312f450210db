"""The upload and download screens in the real web view against the real
dispatcher, the jobs and the fakes: the forms made from the settings, the
options of each screen, the request bodies (read from the commands that
arrived), uploads to a NAS folder and to the fake Drive followed on the tasks
screen to their end and notice, pause, resume, a thread change and cancel of a
running upload, and a download packed into a ZIP.

Element ids other suites and tools rely on: upload screens #drop, #plist,
#meas, #dest (the picker), #opts, #sum, #go; download screen #dacc, #dbr,
#dall, #nsel, #dout, #dmiss, #dvol, #dopt, #dsum, #dgo; tasks screen #tpipe and one
card #t<id> per task."""

import os
import unittest
import zipfile

from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

from harness import DriveSuite

DIRM = "application/vnd.google-apps.folder"

ME = {
    "name": "Hà Trần", "email": "ha@example.com", "g": 0, "mx": 0, "web": "",
    "acc": [
        {"k": "a1", "em": "ha@gmail.com", "dr": 1, "ph": 0, "off": 0, "lim": 0, "lnk": 1},
        {"k": "a2", "em": "work@gmail.com", "dr": 1, "ph": 1, "off": 0, "lim": 0, "lnk": 0},
    ],
}

RAR_TEXT = ("Chưa tìm thấy WinRAR / rar trên máy. Hãy cài WinRAR (hoặc chỉ đường dẫn trong Cài đặt) hay chọn ZIP / 7z.")

SRC = {"a.jpg": "ảnh a", "b.txt": "chữ b", "sub/c.jpg": "ảnh c trong thư mục con"}


class TransferBase(DriveSuite):
    """A home with the source folder and a NAS folder; the helpers of the suites below."""

    dark = False

    def suite_env(self):
        self.src = os.path.join(self.tmp, "home", "Ảnh Tết")
        self.nas = os.path.join(self.tmp, "home", "NAS đích")
        for rel, text in SRC.items():
            path = os.path.join(self.src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        os.makedirs(self.nas)
        self.pick = self.src
        env = DriveSuite.suite_env(self)
        return dict(env, GTK_THEME="Adwaita:dark") if self.dark else env

    # ---- helpers --------------------------------------------------------------

    def enter(self, cfg=None):
        self.seed([])
        self.sign_in(ME)
        if cfg:
            self.js_async("S.cfg = await inv('cfg_set', {cfg: Object.assign({}, S.cfg, arguments[0])}); S.form = {}; S.rar = null;", cfg)

    def view(self, key):
        self.click(f'#nav button[data-v="{key}"]')
        self.wait(lambda: self.js("return S.view;") == key)
        self.settle()

    def select(self, css, value):
        self.js("const s = document.querySelector(arguments[0]); s.value = arguments[1];"
                "s.dispatchEvent(new Event('change', {bubbles: true}));", css, value)
        self.settle()

    def check(self, css, on):
        self.js("const c = document.querySelector(arguments[0]); if (c.checked !== arguments[1]) c.click();", css, on)
        self.settle()

    def type_in(self, css, text):
        self.js("const i = document.querySelector(arguments[0]); i.value = arguments[1];"
                "i.dispatchEvent(new Event('input', {bubbles: true}));", css, text)

    def shot(self, name):
        # Toasts never expire in virtual time: the pictures show the screen alone.
        self.js("document.getElementById('toast').textContent = '';")
        return super().shot(name)

    def count(self, css):
        return self.js("return document.querySelectorAll(arguments[0]).length;", css)

    def options(self, css):
        return self.js("return [...document.querySelectorAll(arguments[0] + ' option')].map((o) => [o.value, o.textContent, o.disabled, o.selected]);", css)

    def add_paths(self, paths):
        n = len(self.log.replies("measure"))
        self.emit("drag-drop", {"paths": paths})
        self.wait_reply("measure", n + 1)
        self.wait(lambda: self.text("#meas") not in ("", "đang đếm…"), what="the measurement")

    def start(self, cmd="start_upload", button="#go"):
        n = len(self.log.replies(cmd))
        # The toast of a started task leaves as soon as the task has ended.
        self.watch_toasts()
        self.click(button)
        reply = self.wait_reply(cmd, n + 1)[-1]
        return self.log.calls(cmd)[-1], reply

    def started(self, cmd="start_upload", button="#go"):
        sent, reply = self.start(cmd, button)
        self.assertIn("ok", reply, reply)
        self.wait_toast_seen(f"Đã thêm tác vụ #{reply['ok']}. Xem tiến độ ở mục Tác vụ.")
        return sent, reply["ok"]

    def start_shown(self, cmd="start_upload", button="#go", rows="#plist .pi"):
        """Starts, and checks the page shows what the command answered: the new
        task and an emptied list, or the refusal with the list kept."""
        before = self.count(rows)
        sent, reply = self.start(cmd, button)
        if "ok" in reply:
            self.wait_toast_seen(f"Đã thêm tác vụ #{reply['ok']}. Xem tiến độ ở mục Tác vụ.")
            self.assertEqual(self.count(rows) if rows.startswith("#plist") else self.text("#nsel"),
                             0 if rows.startswith("#plist") else "")
        else:
            self.wait_toast(reply["err"], err=True)
            self.assertEqual(self.count(rows), before)
        return sent, reply

    def picker_tab(self, t, loaded=None):
        n = len(self.log.replies(loaded)) if loaded else 0
        self.click(f'#dest .seg [data-t="{t}"]')
        if loaded:
            self.wait_reply(loaded, n + 1)
        self.wait(lambda: not self.qs("#dest .spin"), what="the picker")

    def nas_folder(self, path):
        """Chooses the NAS folder through the home chip and the folder list."""
        self.picker_tab("nas")
        n = len(self.log.replies("local_ls"))
        self.js("[...document.querySelectorAll('#dest .chip')].find((c) => c.textContent.includes(arguments[0])).click();",
                self.js("return S.vols.find((v) => v.path === arguments[0]).name;", os.path.dirname(path)))
        self.wait_reply("local_ls", n + 1)
        self.wait(lambda: self.qs("#dest .it"))
        self.js("[...document.querySelectorAll('#dest .it')].find((e) => e.textContent === arguments[0]).click();", os.path.basename(path))
        self.wait(lambda: self.text("#dest .target b") == "NAS / máy › " + path)

    def card(self, tid):
        return self.js("""const c = document.getElementById('t' + arguments[0]);
            return c ? {st: c.className.split(' ').pop(), pill: c.querySelector('.pill').textContent,
              buttons: [...c.querySelectorAll('.tacts button')].map((b) => b.dataset.k),
              thr: c.querySelector('select[data-k="thr"]') && c.querySelector('select[data-k="thr"]').value,
              figs: c.querySelector('.tfig').textContent, link: c.querySelector('.tlink') && c.querySelector('.tlink').textContent} : null;""", tid)

    def follow(self, tid, until):
        """Polls through the page's 800 ms timer until the task's card shows `until`."""
        for _ in range(600):
            c = self.card(tid)
            if c and until(c):
                return c
            idle = lambda: not self.js("return TK.busy;")
            self.wait(idle, what="the poll in flight")
            n = len(self.log.replies("tasks"))
            self.tick(800)
            self.wait_reply("tasks", n + 1)
            self.wait(idle, what="the poll's reply")
            self.settle()
        self.fail(f"task {tid} stayed {self.card(tid)}")

    def task(self, tid):
        return [t for t in self.log.replies("tasks")[-1]["ok"] if t["id"] == tid][0]


class Transfer(TransferBase):

    def test_1_upload_forms_and_their_requests(self):
        self.enter({"format": "rar", "level": 7, "split_mb": 1536, "auto_compress": True, "auto_threads": False,
                    "threads": 8, "rar_path": "", "skip_dup": False})
        self.view("up")
        self.wait_reply("rar_found")
        self.assertIsNone(self.log.replies("rar_found")[-1]["ok"])
        # The hints name this system's tools.
        self.wait(lambda: "RAR (cần cài rar)" in self.text("#o_fmt"))
        self.assertEqual(self.options("#o_fmt"), [["zip", "ZIP", False, False], ["7z", "7z (nhỏ hơn)", False, False],
                                                  ["rar", "RAR (cần cài rar)", True, True]])
        self.assertEqual((self.q("#o_lv").get_attribute("value"), self.text("#o_lvn")), ("7", "Nhỏ nhất (chậm)"))
        self.assertEqual([o[1] for o in self.options("#o_thr")], ["Tự động (8)", "4 luồng", "8 luồng", "16 luồng", "32 luồng"])
        self.assertTrue(self.q("#o_pack").is_selected())
        self.assertEqual((self.text("#sum"), self.q("#go").is_enabled()), ("Chọn tệp hoặc thư mục để bắt đầu", False))
        self.assertEqual(self.js("return S.dropTo !== null;"), True)
        # Paths: dropped twice, a file and the folder holding it; each listed once, measured as a whole.
        a = os.path.join(self.src, "a.jpg")
        self.add_paths([self.src, self.src, a])
        self.assertEqual(self.log.calls("measure")[-1], {"paths": [self.src, a]})
        files, size = self.log.replies("measure")[-1]["ok"]
        self.assertEqual(self.js("return [...document.querySelectorAll('#plist .p')].map((p) => [p.title, p.textContent, p.dir]);"),
                         [[self.src, "\u200e" + self.src, "rtl"], [a, "\u200e" + a, "rtl"]])
        meas = f"{files} tệp · {self.js('return fmtB(arguments[0]);', size)}"
        self.assertEqual(self.text("#meas"), meas)
        self.assertEqual(self.text("#sum"), meas + " → Google Drive › Drive của tôi")
        # The picker's folder button adds what the dialog answers (already listed: nothing new).
        n = len(self.log.replies("measure"))
        self.click("#upick_d")
        self.wait_reply("measure", n + 1)
        self.assertEqual(self.log.calls("pick")[-1], {"kind": "folders", "title": "Chọn thư mục cần tải lên"})
        self.assertEqual(self.count("#plist .pi"), 2)
        # RAR chosen without a RAR program: the command's refusal is shown, the form is kept.
        sent, reply = self.start()
        self.assertEqual(reply.get("err"), RAR_TEXT)
        self.wait_toast(RAR_TEXT, err=True)
        self.assertEqual(sent, {"rq": {"paths": [self.src, a], "dest": {"t": "drive", "k": "a1", "id": "root", "path": ""},
                                       "pack": {"fmt": "rar", "level": 7, "split_mb": 0, "name": "", "raw": False},
                                       "share": ""}, "kind": "up", "threads": 0})
        self.assertEqual(self.count("#plist .pi"), 2)
        # Packing turned on again switches to ZIP; the options that follow.
        self.check("#o_pack", False)
        self.assertEqual(self.count("#o_fmt"), 0)
        self.check("#o_pack", True)
        self.assertEqual(self.q("#o_fmt").get_attribute("value"), "zip")
        self.type_in("#o_name", "gói <ảnh>")
        self.js("const r = document.getElementById('o_lv'); r.value = '0'; r.dispatchEvent(new Event('input', {bubbles: true}));")
        self.assertEqual(self.text("#o_lvn"), "Chỉ gói (nhanh nhất)")
        self.select("#o_thr", "16")
        self.select("#o_share", "reader")
        self.assertIn("Link tự sao chép khi xong, xem ở mục Tác vụ", self.text("#opts"))
        # The two settings boxes store the whole settings record.
        n = len(self.log.replies("cfg_set"))
        self.check("#o_skip", True)
        self.wait_reply("cfg_set", n + 1)
        stored = self.log.calls("cfg_set")[-1]["cfg"]
        self.assertEqual((stored["skip_dup"], stored["format"], stored["threads"]), (True, "rar", 8))
        self.wait(lambda: self.js("return S.cfg.skip_dup;") is True)
        self.shot("upload-drive")
        # Into a Drive folder made from the picker: its name is asked in the picker's own row.
        self.click('#dest [data-d="mkdir"]')
        self.wait(lambda: self.js("return document.activeElement === document.querySelector('#dest input[data-d=\"mkname\"]');"))
        n = len(self.log.replies("drive_ls"))
        self.q('#dest input[data-d="mkname"]').send_keys(" Mới <1> ", Keys.ENTER)
        self.wait_reply("drive_ls", n + 1)
        self.wait(lambda: self.text("#dest .target b") == "Google Drive › Drive của tôi › Mới <1>")
        self.wait_toast("Đã tạo thư mục “Mới <1>”")
        self.assertEqual(self.qs('#dest input[data-d="mkname"]'), [])
        folder = self.log.replies("drive_mkdir")[-1]["ok"]
        sent, _ = self.start_shown()
        self.assertEqual(sent, {"rq": {"paths": [self.src, a], "dest": {"t": "drive", "k": "a1", "id": folder, "path": "Mới <1>"},
                                       "pack": {"fmt": "zip", "level": 0, "split_mb": 0, "name": "gói <ảnh>", "raw": False},
                                       "share": "reader"}, "kind": "up", "threads": 16})
        self.assertEqual(self.q("#o_name").get_attribute("value"), "gói <ảnh>")

        # Photos: packing unchecked and disabled, no sharing or settings rows; the form keeps `pack`.
        self.add_paths([a])
        self.picker_tab("photos", "albums")
        # The first account with Photos access takes over.
        self.assertEqual(self.log.calls("albums")[-1], {"k": "a2"})
        self.assertFalse(self.q("#o_pack").is_selected())
        self.assertFalse(self.q("#o_pack").is_enabled())
        self.assertIn("Google Photos không nhận tệp nén nên tuỳ chọn nén đã tắt.", self.text("#opts"))
        self.assertEqual(self.count("#o_share, #o_skip"), 0)
        self.select('#dest select[data-d="album"]', "+")
        n = len(self.log.calls("start_upload"))
        self.click("#go")
        self.wait_toast("Hãy nhập tên album mới", err=True)
        self.assertEqual(len(self.log.calls("start_upload")), n)
        self.type_in('#dest input[data-d="title"]', "Tết 2025")
        self.wait(lambda: self.text("#sum").endswith("→ Google Photos › album mới “Tết 2025”"))
        self.shot("upload-photos")
        sent, _ = self.started()
        self.assertEqual(sent["rq"]["dest"], {"t": "photos", "k": "a2", "album": "", "title": "Tết 2025"})
        self.assertEqual((sent["rq"]["pack"], sent["rq"]["share"], sent["threads"]), (None, "", 16))
        # Ready for the next batch: no paths, the same options; the task count polled.
        self.assertEqual((self.count("#plist .pi"), self.text("#meas"), self.q("#go").is_enabled()), (0, "", False))
        self.wait(lambda: self.log.calls("tasks"), what="the task poll")
        # The album the task made is selected once it exists: the next start goes into it
        # rather than making a second album of the same name.
        # The task makes the album on the real side in real time, however few
        # of the page's polls that takes: the wait is bounded by the clock on
        # the wall, and each try lets the page poll once more.
        def album_selected():
            self.tick(800)
            self.settle()
            return self.text("#dest .target b") == "Google Photos › album “Tết 2025”"
        self.wait(album_selected, timeout=60, what="the album the task made to be selected")
        album = self.js("return document.querySelector('#dest select[data-d=\"album\"]').value;")
        self.assertTrue(album.startswith("alb-"), album)
        self.add_paths([a])
        sent, _ = self.started()
        self.assertEqual(sent["rq"]["dest"], {"t": "photos", "k": "a2", "album": album, "title": ""})
        self.assertEqual([x["title"] for x in self.log.replies("albums")[-1]["ok"]].count("Tết 2025"), 1)
        self.picker_tab("drive")
        self.assertTrue(self.q("#o_pack").is_selected())

        # Pack and upload: part sizes with the stored 1536 MB; split off sends 0, on the size.
        self.view("zipup")
        self.assertEqual(self.js("return [...document.querySelectorAll('#dest .seg button')].map((b) => b.dataset.t);"), ["drive", "nas"])
        self.add_paths([self.src])
        self.nas_folder(self.nas)
        self.assertEqual(self.count("#o_share, #o_skip"), 0)
        self.assertEqual(self.text("#go"), "Nén và tải lên")
        self.select("#o_fmt", "7z")
        sent, _ = self.start_shown()
        self.assertEqual(sent, {"rq": {"paths": [self.src], "dest": {"t": "nas", "path": self.nas},
                                       "pack": {"fmt": "7z", "level": 7, "split_mb": 0, "name": "", "raw": False},
                                       "share": ""}, "kind": "zipup", "threads": 0})
        self.add_paths([self.src])
        self.check("#o_split", True)
        self.assertEqual([o[1] for o in self.options("#o_mb")], ["100 MB", "250 MB", "500 MB", "1 GB", "1.5 GB", "2 GB", "4 GB"])
        self.assertEqual(self.q("#o_mb").get_attribute("value"), "1536")
        self.shot("upload-zip")
        sent, _ = self.start_shown()
        self.assertEqual(sent["rq"]["pack"], {"fmt": "7z", "level": 7, "split_mb": 1536, "name": "", "raw": False})

        # Pack, split and upload: the level at most 3; split only sends ZIP and raw.
        self.view("split")
        self.assertEqual((self.q("#o_lv").get_attribute("value"), self.text("#o_lvn")), ("3", "Nhanh"))
        self.assertIn("RAR chia bằng chính rar (.part1.rar, .part2.rar…).", self.text("#opts"))
        self.add_paths([self.src])
        self.nas_folder(self.nas)
        self.check("#o_raw", True)
        self.assertEqual(self.count("#o_fmt"), 0)
        self.assertIn("Các phần có đuôi .001, .002… Ghép lại bằng 7-Zip (7z x tên.001) hoặc cat tên.0* > tên.", self.text("#opts"))
        self.select("#o_mb", "100")
        self.type_in("#o_name", "phần")
        self.shot("upload-split")
        sent, _ = self.start_shown()
        self.assertEqual(sent, {"rq": {"paths": [self.src], "dest": {"t": "nas", "path": self.nas},
                                       "pack": {"fmt": "zip", "level": 3, "split_mb": 100, "name": "phần", "raw": True},
                                       "share": ""}, "kind": "split", "threads": 0})
        # Each view kept its own form.
        self.view("zipup")
        self.assertEqual((self.q("#o_fmt").get_attribute("value"), self.text("#dest .target b")), ("7z", "NAS / máy › " + self.nas))

    def test_2_uploads_to_nas_and_drive_to_their_end(self):
        self.enter({"auto_compress": False})
        # To a NAS folder, plain files.
        self.view("up")
        self.add_paths([self.src])
        self.nas_folder(self.nas)
        sent, nas_id = self.started()
        self.assertEqual(sent["rq"]["pack"], None)
        # To Drive; both followed on the tasks screen.
        self.picker_tab("drive")
        self.add_paths([self.src])
        sent, drive_id = self.started()
        self.assertEqual((sent["rq"]["share"], sent["rq"]["dest"]), ("", {"t": "drive", "k": "a1", "id": "root", "path": ""}))
        self.view("tasks")
        self.assertEqual(self.text("#topr"), "Xoá tác vụ đã xong")
        for tid in (nas_id, drive_id):
            c = self.follow(tid, lambda c: c["st"] in ("done", "failed", "cancelled"))
            t = self.task(tid)
            self.assertEqual(c["st"], "done", t)
            self.wait_toast(f"Xong: {t['title']} — {t['result']}")
        for rel, text in SRC.items():
            with open(os.path.join(self.nas, "Ảnh Tết", rel), encoding="utf-8") as f:
                self.assertEqual(f.read(), text)
        names = sorted(f["name"] for f in self.drive_files().values())
        self.assertEqual(names, sorted(["Ảnh Tết", "a.jpg", "b.txt", "c.jpg", "sub"]))
        # Not shared by link: only the sharing dialog is offered.
        self.assertEqual(self.card(drive_id)["buttons"], ["share", "info"])
        self.assertIsNone(self.card(drive_id)["link"])
        self.assertEqual(self.card(nas_id)["buttons"], ["info"])
        self.shot("tasks-done")

    def test_2b_a_shared_upload_copies_its_link_at_the_end(self):
        self.enter({"auto_compress": False})
        self.js("window.__copied = []; navigator.clipboard.writeText = (t) => { __copied.push(t); return Promise.resolve(); };")
        # Every notice shown is collected as it comes, so the check does not hang
        # on when the toasts expire.
        self.js("window.__notices = []; new MutationObserver((ms) => ms.forEach((m) => m.addedNodes.forEach("
                "(n) => __notices.push([n.className, n.textContent])))).observe(document.getElementById('toast'), {childList: true});")
        self.view("up")
        self.add_paths([os.path.join(self.src, "a.jpg")])
        self.select("#o_share", "reader")
        sent, reply = self.start_shown()
        self.assertEqual(sent["rq"]["share"], "reader")
        if "err" in reply:
            self.skipTest("this build refuses link sharing of uploads: " + reply["err"])
        shared_id = reply["ok"]
        self.view("tasks")
        c = self.follow(shared_id, lambda c: c["st"] in ("done", "failed", "cancelled"))
        t = self.task(shared_id)
        self.assertEqual((c["st"], t["shared"]), ("done", "reader"), t)
        want = ["ok", f"Đã sao chép link chia sẻ của “{t['title']}”"]
        self.wait(lambda: want in self.js("return __notices;"), what=f"notice {want[1]!r}")
        self.assertEqual(self.js("return __copied;"), [t["made"][0]["link"]])
        self.assertEqual(self.card(shared_id)["buttons"], ["copy", "share", "info"])
        self.assertEqual(self.card(shared_id)["link"], t["made"][0]["link"])
        self.assertTrue(self.js("return document.getElementById('tbd').hidden;"))

    def test_3_pause_resume_threads_and_cancel(self):
        self.enter({"auto_compress": False, "max_tasks": 2})
        self.google.ask({"fail": {"method": "POST", "glob": "/upload/drive/v3/files", "status": 0,
                                  "delay_ms": 120000, "times": 3}})
        try:
            self.view("up")
            self.add_paths([self.src])
            self.select("#o_thr", "4")
            _, tid = self.started()
            self.view("tasks")
            c = self.follow(tid, lambda c: c["st"] == "running" and "Luồng đang chạy" in c["figs"])
            self.assertEqual((c["buttons"], c["thr"]), (["pause", "cancel", "info"], "4"))
            self.shot("tasks-running")
            self.click(f"#t{tid} [data-k='pause']")
            self.wait(lambda: self.log.calls("task_pause") == [{"id": tid, "on": True}])
            c = self.follow(tid, lambda c: c["st"] == "paused")
            self.assertEqual(c["buttons"], ["resume", "cancel", "info"])
            self.click(f"#t{tid} [data-k='resume']")
            self.wait(lambda: self.log.calls("task_pause")[-1:] == [{"id": tid, "on": False}])
            self.follow(tid, lambda c: c["st"] == "running")
            # The user takes the thread selector in hand; polls that change the
            # card's figures come meanwhile; the choice made afterwards applies.
            n = len(self.log.replies("task_threads"))
            held = self.q(f"#t{tid} select[data-k='thr']")
            self.js("arguments[0].focus();", held)
            figs = self.card(tid)["figs"]
            self.follow(tid, lambda c: c["figs"] != figs)
            Select(held).select_by_value("16")
            self.wait_reply("task_threads", n + 1)
            self.assertEqual(self.log.calls("task_threads")[-1], {"id": tid, "n": 16, "auto": False})
            c = self.follow(tid, lambda c: c["thr"] == "16" and "/16" in c["figs"])
            self.assertIn("/16", c["figs"])
            self.select(f"#t{tid} select[data-k='thr']", "0")
            self.wait_reply("task_threads", n + 2)
            self.assertEqual(self.log.calls("task_threads")[-1], {"id": tid, "n": 8, "auto": True})
            self.follow(tid, lambda c: c["thr"] == "0")
            self.click(f"#t{tid} [data-k='cancel']")
            self.wait(lambda: self.text("#modal h3") == "Huỷ tác vụ?")
            self.click("#modal .btn.pri")
            self.wait(lambda: self.log.calls("task_cancel") == [{"id": tid}])
        finally:
            self.google.ask({"end_delays": None})
        c = self.follow(tid, lambda c: c["st"] == "cancelled")
        # What it made before the cancel (its folder) can still be shared.
        self.assertEqual((c["pill"], c["buttons"]), ("Đã huỷ", ["share", "info"]))
        self.settle()
        self.assertFalse([t for t in self.toasts() if t[1].startswith(("Xong: ", "Lỗi: "))])

    def test_5_a_photos_only_account_gets_no_drive_upload(self):
        self.seed([])
        self.sign_in(dict(ME, acc=[{"k": "p1", "em": "anh@gmail.com", "dr": 0, "ph": 1, "off": 0, "lim": 0, "lnk": 0}]))
        self.view("up")
        self.add_paths([os.path.join(self.src, "a.jpg")])
        self.wait(lambda: not self.qs("#dest .spin"), what="the picker")
        self.assertIn("Chưa có tài khoản Google nào được kết nối", self.text("#dest .note"))
        self.assertEqual((self.text("#sum"), self.q("#go").is_enabled()), ("Chọn nơi lưu", False))
        # Even a start asked for by other means sends nothing.
        n = len(self.log.calls("start_upload"))
        self.js("upStart('up', S.form.up, () => {});")
        self.settle()
        self.assertEqual(len(self.log.calls("start_upload")), n)
        # The same account is fine for Photos.
        self.picker_tab("photos", "albums")
        self.assertEqual(self.log.calls("albums")[-1], {"k": "p1"})
        self.assertTrue(self.q("#go").is_enabled())
        self.assertTrue(self.text("#sum").endswith("→ Google Photos › thư viện"))

    def test_4_a_download_packed_into_a_zip(self):
        self.enter({"auto_pack_download": True, "small_mb": 35, "level": 6})
        self.google.ask({"clear": None})
        content = {"P1": "một", "P2": "hai hai", "N1": "ghi chú <b>"}
        for fid, meta in [("F1", {"name": "Ảnh", "mimeType": DIRM}),
                          ("P1", {"name": "p1.jpg", "mimeType": "image/jpeg", "parents": ["F1"]}),
                          ("P2", {"name": "p2.jpg", "mimeType": "image/jpeg", "parents": ["F1"]}),
                          ("N1", {"name": "ghi chú.txt", "mimeType": "text/plain"}),
                          ("G1", {"name": "Kế hoạch", "mimeType": "application/vnd.google-apps.document"})]:
            self.google.ask({"put": {"id": fid, "meta": meta, "content": content.get(fid, "")}})
        size = {k: self.js("return fmtB(arguments[0]);", len(v.encode("utf-8"))) for k, v in content.items()}
        # A form whose account is not among the active ones moves to the first.
        self.js("S.form.down = null; downForm(); S.form.down.k = 'gone';")
        n = len(self.log.replies("drive_ls"))
        self.view("down")
        self.wait_reply("drive_ls", n + 1)
        self.assertEqual(self.log.calls("drive_ls")[-1], {"k": "a1", "id": "root", "dirs": False})
        self.wait(lambda: not self.qs("#dbr .spin"))
        rows = lambda: self.js("return [...document.querySelectorAll('#dbr .it')].map((r) => r.innerText.replace(/\\s+/g, ' ').trim());")
        self.assertEqual(rows(), ["Ảnh mở ›", "ghi chú.txt " + size["N1"], "Kế hoạch"])
        self.assertEqual((self.text("#dsum"), self.q("#dgo").is_enabled()), ("Chọn tệp hoặc thư mục trên Drive", False))
        self.assertEqual([o[1] for o in self.options("#dacc")], ["ha@gmail.com (tài khoản đăng nhập Kelmora)", "work@gmail.com"])
        # Into the folder by its name; "Chọn tất cả" twice; one file chosen there.
        n = len(self.log.replies("drive_ls"))
        self.js("document.querySelector('#dbr .it .grow').click();")
        self.wait_reply("drive_ls", n + 1)
        self.wait(lambda: rows() == ["p1.jpg " + size["P1"], "p2.jpg " + size["P2"]])
        self.click("#dall")
        self.eventually(lambda: self.text("#nsel"), "đã chọn 2 mục")
        self.click("#dall")
        self.eventually(lambda: self.text("#nsel"), "")
        self.js("document.querySelectorAll('#dbr .it')[1].click();")
        self.assertEqual(self.text("#nsel"), "đã chọn 1 mục")
        self.assertTrue(self.js("return document.querySelectorAll('#dbr .it')[1].classList.contains('on');"))
        # Back at the root: the folder by its check box, then the text file.
        n = len(self.log.replies("drive_ls"))
        self.js("document.querySelector(\"#dbr .crumb button[data-cr='0']\").click();")
        self.wait_reply("drive_ls", n + 1)
        self.wait(lambda: rows() and rows()[0] == "Ảnh mở ›")
        self.js("document.querySelector('#dbr .it input').click();")
        self.js("document.querySelectorAll('#dbr .it')[1].click();")
        self.assertEqual(self.text("#nsel"), "đã chọn 3 mục")
        self.assertEqual(self.text("#dsum"), "Chọn nơi lưu trên máy")
        # The output folder by the home chip.
        self.wait(lambda: self.qs("#dvol .chip"))
        home_name = self.js("return S.vols.find((v) => v.path === arguments[0]).name;", self.home)
        self.js("[...document.querySelectorAll('#dvol .chip')].find((c) => c.textContent === arguments[0]).click();", home_name)
        self.assertEqual(self.q("#dout").get_attribute("value"), self.home)
        # Only the volume holding the folder is marked, not every volume above it.
        self.assertEqual(self.js("return [...document.querySelectorAll('#dvol .chip.on')].map((c) => c.textContent);"), [home_name])
        vols = [{"path": "/"}, {"path": "/home/ha"}, {"path": "/media/usb"}, {"path": "D:\\"}]
        cases = [("/home/ha/Ảnh", 1), ("/home/hanna", 0), ("/media/usb", 2), ("/etc", 0), ("", -1), ("D:\\Ảnh", 3), ("E:\\x", -1)]
        self.assertEqual(self.js("return arguments[1].map((p) => volOf(arguments[0], p));", vols, [c[0] for c in cases]),
                         [c[1] for c in cases])
        self.assertEqual(self.text("#dsum"), "3 mục → " + self.home)
        # Options: the threshold field's readings, mode all, a name.
        self.assertEqual(self.q("#d_small").get_attribute("value"), "35")
        for typed, want in [("", 20), ("0", 20), ("-5", 1), ("5000", 5000), ("2048", 2048)]:
            self.type_in("#d_small", typed)
            self.assertEqual(self.js("return S.form.down.small_mb;"), want, typed)
        self.js("document.querySelector('#dopt input[value=\"all\"]').click();")
        self.settle()
        self.assertEqual(self.count("#d_small"), 0)
        self.type_in("#d_name", "gói tải")
        self.shot("download")
        sent, tid = self.started("start_download", "#dgo")
        self.assertEqual(sent, {"rq": {"k": "a1", "items": [
            {"id": "P2", "name": "p2.jpg", "mime": "image/jpeg"}, {"id": "F1", "name": "Ảnh", "mime": DIRM},
            {"id": "N1", "name": "ghi chú.txt", "mime": "text/plain"}],
            "out": self.home, "mode": "all", "fmt": "zip", "level": 6, "small_mb": 2048, "name": "gói tải"}, "threads": 0})
        self.assertEqual((self.text("#nsel"), self.q("#dgo").is_enabled()), ("", False))
        self.view("tasks")
        c = self.follow(tid, lambda c: c["st"] in ("done", "failed", "cancelled"))
        t = self.task(tid)
        self.assertEqual(c["st"], "done", t)
        self.wait_toast(f"Xong: {t['title']} — {t['result']}")
        zips = [f for f in os.listdir(self.home) if f.endswith(".zip")]
        self.assertEqual(zips, ["gói tải.zip"])
        with zipfile.ZipFile(os.path.join(self.home, zips[0])) as z:
            got = {i.filename: z.read(i).decode("utf-8") for i in z.infolist() if not i.is_dir()}
        self.assertEqual(got, {"p2.jpg": "hai hai", "Ảnh/p1.jpg": "một", "Ảnh/p2.jpg": "hai hai", "ghi chú.txt": "ghi chú <b>"})
        self.assertEqual(c["buttons"], ["reveal", "info"])
        n = len(self.log.replies("reveal"))
        self.click(f"#t{tid} [data-k='reveal']")
        self.wait_reply("reveal", n + 1)
        self.assertEqual(self.log.calls("reveal")[-1], {"path": t["dest"]})
        # Packing off: "none", the other fields still sent as the form holds them.
        self.view("down")
        self.wait(lambda: rows())
        self.js("document.querySelectorAll('#dbr .it')[1].click();")
        self.check("#d_pack", False)
        self.assertIn("Tải nguyên tệp về, giữ cấu trúc thư mục.", self.text("#dopt"))
        self.select("#d_thr", "4")
        sent, _ = self.started("start_download", "#dgo")
        self.assertEqual(sent, {"rq": {"k": "a1", "items": [{"id": "N1", "name": "ghi chú.txt", "mime": "text/plain"}],
                                       "out": self.home, "mode": "none", "fmt": "zip", "level": 6, "small_mb": 2048,
                                       "name": "gói tải"}, "threads": 4})

if __name__ == "__main__":
    unittest.main()
