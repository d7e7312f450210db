"""The sync screen in the real web view against the real dispatcher and the
fakes: the pair editor with its defaults, the destination picker and the Photos
lock, the pair sent to sync_save (read back from sync.json), the list's lines,
switching, deleting, a NAS pair run from the page to its result line, and the
2000 ms refresh in virtual time."""

import json
import os
import unittest

from selenium.webdriver.common.keys import Keys

from harness import DriveSuite

DIRM = "application/vnd.google-apps.folder"

ME = {
    "name": "Hà Trần", "email": "ha@example.com", "g": 0, "mx": 0, "web": "",
    "acc": [
        {"k": "a1", "em": "ha@gmail.com", "dr": 1, "ph": 1, "off": 0, "lim": 0, "lnk": 1},
        {"k": "a2", "em": "work@gmail.com", "dr": 1, "ph": 0, "off": 0, "lim": 0, "lnk": 0},
    ],
}

DRIVE = [
    ("D1", {"name": "Tài liệu", "mimeType": DIRM}),
    ("D2", {"name": "2024", "mimeType": DIRM, "parents": ["D1"]}),
]

KEYS = ["id", "name", "local", "dest", "mode", "del", "every", "on", "last", "msg"]

# Records the text of every sync_save call as the page sends it (key order kept).
SPY = """window.__saved = []; window.__paints = 0;
new MutationObserver(() => { window.__paints++; }).observe(document.getElementById('view'), {childList: true});
window.__inv = setInvoker((c, a) => { if (c === 'sync_save') __saved.push(JSON.stringify(a.pair)); return __inv(c, a); });"""


class Sync(DriveSuite):

    def suite_env(self):
        self.local = os.path.join(self.tmp, "home", "Ảnh khách")
        self.nas = os.path.join(self.tmp, "home", "NAS đích")
        for d in (self.local, self.nas):
            os.makedirs(d)
        with open(os.path.join(self.local, "a.txt"), "w", encoding="utf-8") as f:
            f.write("xin chào")
        self.pick = self.local
        return DriveSuite.suite_env(self)

    def enter(self):
        self.seed(DRIVE)
        self.sign_in(ME)
        self.js(SPY)
        n = self.mark()
        self.click('#nav button[data-v="sync"]')
        self.listed(n)

    def mark(self):
        return len(self.log.replies("sync_list")), self.js("return window.__paints || 0;")

    def listed(self, mark):
        """Waits for the next sync_list reply and the view painted from it."""
        self.wait_reply("sync_list", mark[0] + 1)
        self.wait(lambda: self.js("return window.__paints;") > mark[1], what="the list painted")
        self.settle()

    def pairs_file(self):
        path = os.path.join(self.tmp, "data", "vn.kelmora.brimvale", "sync.json")
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def cards(self):
        return self.js("""return [...document.querySelectorAll('.pair')].map((c) => [c.querySelector('b').textContent,
            ...[...c.querySelectorAll('.pl span')].map((s) => s.textContent), c.querySelector('.plines .mu').textContent,
            c.querySelector('.pacts button').textContent.trim(), c.querySelector('.tog').title]);""")

    def editor_state(self):
        return self.js("""const m = document.getElementById('pe_mode'), d = document.getElementById('pe_del');
            return [m.value, m.disabled, d.checked, d.disabled, document.getElementById('pe_every').value];""")

    def dest_loaded(self, cmd, before):
        self.wait_reply(cmd, before + 1)
        self.wait(lambda: not self.qs("#pe_dest .spin"), what="the picker")

    def save_pair(self):
        n = len(self.log.replies("sync_save"))
        lists = self.mark()
        self.click('#modal .acts [data-r="1"]')
        self.wait_reply("sync_save", n + 1)
        reply = self.log.replies("sync_save")[-1]
        if "ok" in reply:
            self.listed(lists)
        return reply

    def test_1_a_new_pair(self):
        self.enter()
        self.assertEqual(self.text("#view .empty h3"), "Chưa có cặp đồng bộ nào")
        self.assertEqual(self.text("#topr"), "Thêm cặp đồng bộ")
        self.assertIsNone(self.js("return S.dropTo;"))
        n = len(self.log.replies("drive_ls"))
        self.click("#sadd2")
        self.wait(lambda: self.visible("#pe_name"))
        self.dest_loaded("drive_ls", n)
        self.assertEqual(self.text("#modal h3"), "Thêm cặp đồng bộ")
        self.assertEqual(self.editor_state(), ["two", False, False, False, "30"])
        self.assertEqual(self.js("return [...document.querySelectorAll('#pe_mode option')].map((o) => o.textContent);"),
                         ["Máy → nơi lưu — Chỉ đẩy thay đổi từ máy lên", "Nơi lưu → máy — Chỉ kéo thay đổi về máy",
                          "Hai chiều — Tệp mới hơn thắng, giữ hai bên giống nhau"])
        self.assertEqual(self.js("return [...document.querySelectorAll('#pe_dest .seg button')].map((b) => b.dataset.t);"),
                         ["drive", "photos", "nas"])
        self.assertEqual(self.text("#pe_dest .target"), "Lưu vào: Google Drive › Drive của tôi")
        # The editor's own checks, in order; nothing is sent.
        self.click('#modal .acts [data-r="1"]')
        self.wait_toast("Hãy chọn thư mục trên máy", err=True)
        self.click("#pe_pick")
        self.wait(lambda: self.q("#pe_local").get_attribute("value") == self.local)
        self.assertEqual(self.log.calls("pick")[-1], {"kind": "folder", "title": "Chọn thư mục trên máy"})
        self.assertEqual(self.q("#pe_name").get_attribute("value"), "Ảnh khách")
        # Photos: the direction and the deletions are locked to "up" and none.
        self.js("document.getElementById('pe_del').checked = true;")
        n = len(self.log.replies("albums"))
        self.click('#pe_dest .seg [data-t="photos"]')
        self.dest_loaded("albums", n)
        self.assertEqual(self.log.calls("albums")[-1], {"k": "a1"})
        self.assertEqual(self.editor_state(), ["up", True, False, True, "30"])
        self.js("const s = document.querySelector('#pe_dest select[data-d=\"album\"]'); s.value = '+'; s.dispatchEvent(new Event('change', {bubbles: true}));")
        self.wait(lambda: self.visible('#pe_dest input[data-d="title"]'))
        self.assertEqual(self.text("#pe_dest .target b"), "Google Photos › album mới “…”")
        self.click('#modal .acts [data-r="1"]')
        self.wait_toast("Hãy nhập tên album mới", err=True)
        # NAS with no folder chosen.
        self.click('#pe_dest .seg [data-t="nas"]')
        self.eventually(lambda: self.editor_state()[:4], ["up", False, False, False])
        self.click('#modal .acts [data-r="1"]')
        self.wait_toast("Hãy chọn nơi đồng bộ", err=True)
        self.assertEqual(self.log.calls("sync_save"), [])
        # Drive again: unlocked, "up" kept; two folders deep, deletions on, hourly.
        # (the folders loaded before are still in the record: nothing is asked again)
        n = len(self.log.calls("drive_ls"))
        self.click('#pe_dest .seg [data-t="drive"]')
        self.wait(lambda: self.qs("#pe_dest .it"))
        self.assertEqual(len(self.log.calls("drive_ls")), n)
        self.assertEqual(self.editor_state(), ["up", False, False, False, "30"])
        for name in ("Tài liệu", "2024"):
            n = len(self.log.replies("drive_ls"))
            self.js("[...document.querySelectorAll('#pe_dest .it')].find((e) => e.textContent === arguments[0]).click();", name)
            self.dest_loaded("drive_ls", n)
        self.assertEqual(self.text("#pe_dest .target b"), "Google Drive › Drive của tôi › Tài liệu › 2024")
        self.assertEqual(self.text("#pe_dest .fl"), "Không có thư mục con. Tệp sẽ được lưu ngay trong thư mục này.")
        self.js("document.getElementById('pe_del').checked = true; document.getElementById('pe_every').value = '60';")
        # A new folder asked inside the editor: the name is typed in the picker's own
        # row, and the editor with everything in it stays (Escape closes the row only).
        field = '#pe_dest input[data-d="mkname"]'
        self.click('#pe_dest [data-d="mkdir"]')
        self.wait(lambda: self.visible(field), what="the name row")
        self.q(field).send_keys("Nháp")
        self.q(field).send_keys(Keys.ESCAPE)
        self.wait(lambda: not self.qs(field), what="the row closed")
        self.assertTrue(self.visible("#pe_name"))
        self.click('#pe_dest [data-d="mkdir"]')
        self.wait(lambda: self.visible(field), what="the name row")
        n = len(self.log.replies("drive_ls"))
        self.q(field).send_keys("Mới", Keys.ENTER)
        self.dest_loaded("drive_ls", n)
        self.assertEqual(self.log.calls("drive_mkdir")[-1], {"k": "a1", "parent": "D2", "name": "Mới"})
        self.assertEqual(self.text("#pe_dest .target b"), "Google Drive › Drive của tôi › Tài liệu › 2024 › Mới")
        self.assertEqual(self.editor_state(), ["up", False, True, False, "60"])
        self.assertEqual([self.q("#pe_name").get_attribute("value"), self.q("#pe_local").get_attribute("value")],
                         ["Ảnh khách", self.local])
        n = len(self.log.replies("drive_ls"))
        self.js("document.querySelectorAll('#pe_dest .crumb button')[2].click();")
        self.dest_loaded("drive_ls", n)
        self.shot("sync-editor")
        self.assertIn("ok", self.save_pair())
        sent = json.loads(self.js("return __saved[0];"))
        self.assertEqual(list(sent), KEYS)
        self.assertEqual(sent, {"id": "", "name": "Ảnh khách", "local": self.local,
                                "dest": {"t": "drive", "k": "a1", "id": "D2", "path": "Tài liệu/2024"},
                                "mode": "up", "del": True, "every": 60, "on": True, "last": 0, "msg": ""})
        self.wait_toast("Đã lưu cặp đồng bộ")
        self.assertTrue(self.js("return document.getElementById('modal').hidden;"))
        self.assertEqual(self.cards(), [["Ảnh khách", self.local, "Máy → nơi lưu · đồng bộ cả xoá · tự chạy mỗi 60 phút",
                                         "Drive › Tài liệu/2024 (a1)", "Lần chạy: chưa chạy", "Chạy ngay", "Đang bật"]])
        stored = self.pairs_file()
        self.assertEqual(stored[0]["dest"], {"t": "drive", "k": "a1", "id": "D2", "path": "Tài liệu/2024"})
        self.assertEqual(self.js("return document.querySelector('#view > p.mu b').textContent;"), ".brimvale_thung_rac")
        self.shot("sync-list")

    def test_2_edit_switch_photos_nas_and_delete(self):
        self.enter()
        self.assertEqual(len(self.cards()), 1)
        first = self.pairs_file()[0]
        # Editing the Drive pair: one crumb named by the stored path; saved unchanged.
        self.click('.pair [data-k="edit"]')
        self.wait(lambda: self.visible("#pe_name"))
        self.assertEqual(self.text("#modal h3"), "Sửa cặp đồng bộ")
        self.assertEqual(self.js("return [...document.querySelectorAll('#pe_dest .crumb button')].map((b) => b.textContent);"),
                         ["Drive của tôi", "Tài liệu/2024"])
        self.assertEqual(self.editor_state(), ["up", False, True, False, "60"])
        self.assertEqual(self.js("return document.querySelector('#pe_every option:checked').textContent;"), "Mỗi giờ")
        self.assertIn("ok", self.save_pair())
        sent = json.loads(self.js("return __saved[0];"))
        self.assertEqual((sent["id"], sent["dest"], sent["on"], sent["last"]), (first["id"], first["dest"], True, first["last"]))
        # Switching: stored, the title follows, no repaint.
        lists = len(self.log.calls("sync_list"))
        n = len(self.log.replies("sync_toggle"))
        self.click('.pair .tog span')
        self.wait_reply("sync_toggle", n + 1)
        self.assertEqual(self.log.calls("sync_toggle")[-1], {"id": first["id"], "on": False})
        self.assertEqual(self.cards()[0][-1], "Đang tắt")
        self.assertFalse(self.pairs_file()[0]["on"])
        self.assertEqual(len(self.log.calls("sync_list")), lists)
        # An interval that is none of the choices is offered, and kept by a save.
        self.js_async("await inv('sync_save', {pair: Object.assign({}, arguments[0], {every: 7, on: false})});", self.pairs_file()[0])
        n = self.mark()
        self.click('#nav button[data-v="set"]')
        self.click('#nav button[data-v="sync"]')
        self.listed(n)
        self.click('.pair [data-k="edit"]')
        self.wait(lambda: self.visible("#pe_every"))
        self.assertEqual(self.js("return document.querySelector('#pe_every option:checked').textContent;"), "Mỗi 7 phút")
        self.assertIn("ok", self.save_pair())
        self.assertEqual(self.pairs_file()[0]["every"], 7)
        self.assertFalse(self.pairs_file()[0]["on"])

        # A Photos pair with a new album and no name: the store names it.
        self.click("#sadd")
        self.wait(lambda: self.visible("#pe_name"))
        self.click("#pe_pick")
        self.wait(lambda: self.q("#pe_local").get_attribute("value") == self.local)
        self.js("document.getElementById('pe_name').value = '';")
        self.click('#pe_dest .seg [data-t="photos"]')
        self.wait(lambda: self.qs('#pe_dest select[data-d="album"]'))
        self.js("const s = document.querySelector('#pe_dest select[data-d=\"album\"]'); s.value = '+'; s.dispatchEvent(new Event('change', {bubbles: true}));")
        self.wait(lambda: self.visible('#pe_dest input[data-d="title"]'))
        self.q('#pe_dest input[data-d="title"]').send_keys("Album Tết")
        self.wait(lambda: self.text("#pe_dest .target b") == "Google Photos › album mới “Album Tết”")
        self.assertIn("ok", self.save_pair())
        sent = json.loads(self.js("return __saved[__saved.length - 1];"))
        self.assertEqual((sent["name"], sent["dest"], sent["mode"], sent["del"]),
                         ("", {"t": "photos", "k": "a1", "album": "", "title": "Album Tết"}, "up", False))
        cards = self.cards()
        self.assertEqual(cards[1][:5], ["Ảnh khách", self.local, "Máy → nơi lưu · tự chạy mỗi 30 phút",
                                        "Google Photos › album mới “Album Tết” (a1)", "Lần chạy: chưa chạy"])
        # Its editor: "+" with the title, and the lock.
        self.js("document.querySelectorAll('.pair [data-k=\"edit\"]')[1].click();")
        self.wait(lambda: self.visible('#pe_dest input[data-d="title"]'))
        self.assertEqual(self.js("return [document.querySelector('#pe_dest select[data-d=\"album\"]').value,"
                                 "document.querySelector('#pe_dest input[data-d=\"title\"]').value];"), ["+", "Album Tết"])
        self.assertEqual(self.editor_state()[:4], ["up", True, False, True])
        self.click('#modal .acts [data-r="0"]')

        # A NAS pair: the chosen folder holding the local one is refused and the editor
        # stays; up one level and into the sibling, then saved.
        self.click("#sadd")
        self.wait(lambda: self.visible("#pe_name"))
        self.click("#pe_pick")
        self.wait(lambda: self.q("#pe_local").get_attribute("value") == self.local)
        self.js("document.getElementById('pe_name').value = 'Sao lưu NAS';")
        self.click('#pe_dest .seg [data-t="nas"]')
        self.wait(lambda: not self.qs("#pe_dest .spin"), what="the volumes")
        n = len(self.log.replies("local_ls"))
        self.click('#pe_dest [data-d="pick"]')
        self.wait_reply("local_ls", n + 1)
        self.assertEqual(self.log.calls("pick")[-1], {"kind": "folder", "title": "Chọn thư mục lưu trên NAS / máy"})
        reply = self.save_pair()
        self.assertEqual(reply.get("err"), "Thư mục trên máy và thư mục NAS không được lồng vào nhau")
        self.wait_toast("Thư mục trên máy và thư mục NAS không được lồng vào nhau", err=True)
        self.assertTrue(self.visible("#pe_name"))
        n = len(self.log.replies("local_ls"))
        self.click('#pe_dest [data-d="up"]')
        self.wait_reply("local_ls", n + 1)
        self.wait(lambda: not self.qs("#pe_dest .spin"))
        self.assertEqual(self.log.calls("local_ls")[-1], {"path": os.path.dirname(self.local)})
        self.js("[...document.querySelectorAll('#pe_dest .it')].find((e) => e.textContent === 'NAS đích').click();")
        self.wait(lambda: self.text("#pe_dest .target b") == "NAS / máy › " + self.nas)
        self.assertIn("ok", self.save_pair())
        self.assertEqual(self.cards()[2][:5], ["Sao lưu NAS", self.local, "Hai chiều · tự chạy mỗi 30 phút",
                                               "NAS › " + self.nas, "Lần chạy: chưa chạy"])
        # Deleting the Photos pair: the question, then the list without it.
        self.js("document.querySelectorAll('.pair [data-k=\"del\"]')[1].click();")
        self.wait(lambda: self.text("#modal h3") == "Xoá cặp đồng bộ?")
        self.assertEqual(self.text("#modal p"), "Chỉ xoá thiết lập đồng bộ, không xoá tệp ở hai bên.")
        n = self.mark()
        self.click("#modal .btn.pri")
        self.listed(n)
        self.assertEqual([c[0] for c in self.cards()], ["Ảnh khách", "Sao lưu NAS"])
        self.assertEqual(len(self.pairs_file()), 2)

    def test_3_a_nas_run_and_the_refresh(self):
        self.enter()
        nas_id = [p for p in self.pairs_file() if p["dest"]["t"] == "nas"][0]["id"]
        n = len(self.log.replies("sync_run"))
        self.watch_toasts()
        self.js("document.querySelectorAll('.pair [data-k=\"run\"]')[1].click();")
        self.wait_reply("sync_run", n + 1)
        self.assertEqual(self.log.calls("sync_run")[-1], {"id": nas_id})
        self.wait_toast_seen("Đã bắt đầu đồng bộ")
        # 400 ms later the list again; then every 2000 ms while the run goes on.
        lists = self.mark()
        self.tick(399)
        self.settle()
        self.assertEqual(len(self.log.calls("sync_list")), lists[0])
        self.tick(1)
        self.listed(lists)
        for _ in range(60):
            if "Chạy ngay" == self.cards()[1][5]:
                break
            lists = self.mark()
            self.tick(2000)
            self.listed(lists)
        card = self.cards()[1]
        self.assertEqual(card[5], "Chạy ngay")
        self.assertTrue(card[4].startswith("Lần chạy: vừa xong · "), card[4])
        stored = [p for p in self.pairs_file() if p["id"] == nas_id][0]
        self.assertEqual(card[4], "Lần chạy: vừa xong · " + stored["msg"])
        if "Chưa có bộ máy đồng bộ" not in stored["msg"]:
            # With the engine in place the run copied the local file to the NAS folder.
            with open(os.path.join(self.nas, "a.txt"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "xin chào")
        self.shot("sync-ran")

        # The refresh timer, over a list that reports a run in progress.
        self.js("""window.__running = true;
            setInvoker((c, a) => c !== 'sync_list' ? __inv(c, a)
              : __inv(c, a).then((l) => l.map((p, i) => Object.assign(p, {task: __running && i === 0 ? 41 : null}))));""")
        lists = len(self.log.calls("sync_list"))
        self.js("syncView();")
        self.wait(lambda: self.cards()[0][5] == "Đang chạy")
        self.tick(1999)
        self.settle()
        self.assertEqual(len(self.log.calls("sync_list")), lists + 1)
        self.tick(1)
        self.wait(lambda: len(self.log.calls("sync_list")) == lists + 2)
        self.settle()
        # An open dialog stops it; a save repaints and starts it again.
        self.click('.pair [data-k="edit"]')
        self.wait(lambda: self.visible("#pe_name"))
        self.tick(4000)
        self.settle()
        self.assertEqual(len(self.log.calls("sync_list")), lists + 2)
        self.assertIn("ok", self.save_pair())
        self.tick(2000)
        self.wait(lambda: len(self.log.calls("sync_list")) == lists + 4)
        # "Đang chạy" opens the tasks screen; with no run the timer ends.
        self.click('.pair [data-k="tasks"]')
        self.wait(lambda: self.js("return S.view;") == "tasks")
        self.js("__running = false; go('sync');")
        self.wait(lambda: self.cards() and self.cards()[0][5] == "Chạy ngay")
        lists = len(self.log.calls("sync_list"))
        self.tick(10000)
        self.settle()
        self.assertEqual(len(self.log.calls("sync_list")), lists)
        self.js("setInvoker(null);")


if __name__ == "__main__":
    unittest.main()
