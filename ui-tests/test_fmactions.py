"""The file manager's actions in the real web view against the real dispatcher
and the fake Drive: each action's question, command, toast and reload, read
back from the commands that arrived and the fake's files; the folder picker;
the clipboard with its fallback; the information box; uploads, drops and the
download request."""

import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from test_files import DIRM, PICKED, FilesBase, HOSTILE_IMG, drive

COPY_SPY = """
window.__copied = [];
const area = () => document.querySelector('body > textarea[readonly]');
document.execCommand = (c) => { window.__copied.push(['exec', c, area() ? area().value : null]); return window.__execOk; };
"""


class FmActions(FilesBase):

    def answer_prompt(self, value):
        self.wait(lambda: self.visible("#pv"), what="the question")
        self.js("document.getElementById('pv').value = arguments[0];", value)
        self.click("#modal .btn.pri")

    def modal_texts(self):
        return self.js("return [document.querySelector('#modal h3').textContent, (document.querySelector('#modal p') || {}).textContent,"
                       "document.querySelector('#modal .btn.pri').textContent];")

    def command(self, name, fn):
        """Runs fn, waits for the command's reply and the reload after it; returns its arguments."""
        n = len(self.log.replies(name))
        lists = len(self.log.replies("fm_list"))
        fn()
        self.wait_reply(name, n + 1)
        self.loaded(lists)
        return self.log.calls(name)[-1]

    def test_1_item_actions(self):
        self.enter()
        # New folder.
        args = self.command("drive_mkdir", lambda: (self.click('#fnew [data-n="mkdir"]'), self.answer_prompt("  Hợp đồng  ")))
        self.assertEqual(args, {"k": "a1", "parent": "root", "name": "Hợp đồng"})
        self.wait_toast("Đã tạo thư mục “Hợp đồng”")
        self.assertIn("Hợp đồng", self.names())
        made = [f for f in self.drive_files().values() if f["name"] == "Hợp đồng"]
        self.assertEqual(made[0]["mimeType"], DIRM)
        # Cancelled or empty: nothing sent.
        for answer in (None, "   "):
            self.click('#fnew [data-n="mkdir"]')
            self.wait(lambda: self.visible("#pv"))
            if answer is None:
                self.q("#pv").send_keys(Keys.ESCAPE)
            else:
                self.answer_prompt(answer)
            self.wait(lambda: self.js("return document.getElementById('modal').hidden;"))
        self.assertEqual(len(self.log.calls("drive_mkdir")), 1)

        # Rename by F2; an unchanged name sends nothing.
        self.select("Zeta.mp4")
        self.key(Keys.F2)
        self.wait(lambda: self.visible("#pv"))
        self.assertEqual(self.js("return [document.querySelector('#modal h3').textContent, document.querySelector('#modal .fld span').textContent, document.getElementById('pv').value];"),
                         ["Đổi tên", "Tên mới", "Zeta.mp4"])
        self.click("#modal .btn.pri")
        self.wait(lambda: self.js("return document.getElementById('modal').hidden;"))
        self.settle()
        self.assertEqual(self.log.calls("fm_rename"), [])
        self.select("Zeta.mp4")
        args = self.command("fm_rename", lambda: (self.key(Keys.F2), self.answer_prompt("Zeta mới.mp4")))
        self.assertEqual(args, {"k": "a1", "id": "F6", "name": "Zeta mới.mp4"})
        self.wait_toast("Đã đổi tên thành “Zeta mới.mp4”")
        self.assertEqual(self.drive_files()["F6"]["name"], "Zeta mới.mp4")
        self.assertEqual(self.selected(), [])  # the reload empties the selection

        # Star: on unless every selected item is starred; ids in the reply's order.
        order = [x["id"] for x in self.log.replies("fm_list")[-1]["ok"]]
        self.select("anh 10.jpg", "Ảnh 2.jpg")
        args = self.command("fm_star", lambda: self.click('#fact [data-a="star"]'))
        self.assertEqual(args, {"k": "a1", "ids": [i for i in order if i in ("F1", "F2")], "on": True})
        self.wait_toast("Đã gắn sao")
        self.assertTrue(self.drive_files()["F1"]["starred"] and self.drive_files()["F2"]["starred"])
        self.select("anh 10.jpg", "Ảnh 2.jpg")
        self.assertEqual(self.js("return document.querySelector('#fact [data-a=\"star\"]').title;"), "Bỏ gắn sao")
        args = self.command("fm_star", lambda: self.click('#fact [data-a="star"]'))
        self.assertFalse(args["on"])
        self.wait_toast("Đã bỏ gắn sao")

        # Trash: the question names one item, or counts several; refused sends nothing.
        self.select("anh 10.jpg", "Ảnh 2.jpg")
        self.key(Keys.DELETE)
        self.wait(lambda: self.visible("#modal .btn.pri"))
        self.assertEqual(self.modal_texts(), ["Chuyển vào thùng rác?", "2 mục sẽ vào thùng rác. Khôi phục được trong 30 ngày.", "Chuyển vào thùng rác"])
        self.click("#modal button[data-r='0']")
        self.settle()
        self.assertEqual(self.log.calls("fm_trash"), [])
        self.select(HOSTILE_IMG)
        self.mod_key(Keys.CONTROL, Keys.BACKSPACE)
        self.wait(lambda: self.visible("#modal .btn.pri"))
        self.assertEqual(self.modal_texts()[1], "“" + HOSTILE_IMG + "” sẽ vào thùng rác. Khôi phục được trong 30 ngày.")
        self.assertEqual(self.js("return document.querySelectorAll('#modal img').length;"), 0)
        args = self.command("fm_trash", lambda: self.click("#modal .btn.pri"))
        self.assertEqual(args, {"k": "a1", "ids": ["F4"]})
        self.wait_toast("Đã chuyển 1 mục vào thùng rác")
        self.assertTrue(self.drive_files()["F4"]["trashed"])
        self.assertNotIn(HOSTILE_IMG, self.names())
        # A partly failed command: its summary as an error, and the list reloads.
        self.google.ask({"fail": {"method": "PATCH", "glob": "/drive/v3/files/F2", "status": 404}})
        self.select("anh 10.jpg", "Ảnh 2.jpg")
        self.key(Keys.DELETE)
        self.wait(lambda: self.visible("#modal .btn.pri"))
        self.command("fm_trash", lambda: self.click("#modal .btn.pri"))
        self.wait_toast("Xong 1/2 mục. Lỗi: Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).", err=True)
        self.assertNotIn("Ảnh 2.jpg", self.names())
        self.assertIn("anh 10.jpg", self.names())

        # The trash: restore, delete for ever (Ctrl+Backspace), empty; F2 still renames.
        self.reload_after(lambda: self.click('#fsec button[data-s="trash"]'))
        self.select(HOSTILE_IMG)
        args = self.command("fm_restore", lambda: self.click('#fact [data-a="restore"]'))
        self.assertEqual(args, {"k": "a1", "ids": ["F4"]})
        self.wait_toast("Đã khôi phục 1 mục")
        self.assertFalse(self.drive_files()["F4"]["trashed"])
        self.select("cũ.txt")
        self.key(Keys.F2)
        self.wait(lambda: self.visible("#pv"))
        self.q("#pv").send_keys(Keys.ESCAPE)
        self.select("cũ.txt")
        self.mod_key(Keys.CONTROL, Keys.BACKSPACE)
        self.wait(lambda: self.visible("#modal .btn.pri"))
        self.assertEqual(self.modal_texts(), ["Xoá vĩnh viễn?", "1 mục sẽ bị xoá hẳn khỏi Google Drive, không khôi phục được.", "Xoá vĩnh viễn"])
        args = self.command("fm_delete", lambda: self.click("#modal .btn.pri"))
        self.assertEqual(args, {"k": "a1", "ids": ["T1"]})
        self.wait_toast("Đã xoá vĩnh viễn 1 mục")
        self.assertNotIn("T1", self.drive_files())
        self.assertEqual(self.names(), ["Ảnh 2.jpg"])
        self.click('#fnew [data-n="empty"]')
        self.wait(lambda: self.visible("#modal .btn.pri"))
        self.assertEqual(self.modal_texts(), ["Dọn sạch thùng rác?", "Mọi tệp trong thùng rác của tài khoản này sẽ bị xoá vĩnh viễn, không khôi phục được.", "Xoá vĩnh viễn"])
        args = self.command("fm_empty_trash", lambda: self.click("#modal .btn.pri"))
        self.assertEqual(args, {"k": "a1"})
        self.wait_toast("Đã dọn sạch thùng rác")
        self.assertNotIn("F1", self.drive_files())
        self.assertEqual(self.text("#flist .em"), "Thùng rác trống.")

    def pick_rows(self):
        return self.js("return [...document.querySelectorAll('#pkl .it .grow')].map((e) => e.textContent);")

    def picker_loaded(self, before):
        self.wait_reply("drive_ls", before + 1)
        self.wait(lambda: not self.qs("#pkl .wait"), what="the picker's list")

    def test_2_move_copy_and_the_folder_picker(self):
        self.enter()
        self.select("Ảnh 2.jpg")
        n = len(self.log.replies("drive_ls"))
        self.click('#fact [data-a="move"]')
        self.picker_loaded(n)
        self.assertEqual(self.log.calls("drive_ls")[-1], {"k": "a1", "id": "root", "dirs": True})
        self.assertEqual(self.text("#modal h3"), "Di chuyển 1 mục tới")
        self.assertEqual(self.pick_rows(), ["Ảnh", "Tài liệu"])  # the Vietnamese order, as the screen's
        # The dialog stays where it is whatever its list holds (a click aimed at its
        # buttons never lands on the backdrop).
        card_top = lambda: self.js("return document.querySelector('#modal > .card').getBoundingClientRect().top;")
        top = card_top()
        n = len(self.log.replies("drive_ls"))
        self.js("[...document.querySelectorAll('#pkl .it')].find((e) => e.textContent.includes('Tài liệu')).click();")
        self.picker_loaded(n)
        self.assertEqual(self.log.calls("drive_ls")[-1]["id"], "D1")
        n = len(self.log.replies("drive_ls"))
        self.click("#pkl .it")
        self.picker_loaded(n)
        self.assertEqual(self.text("#pkl .em"), "Không có thư mục con. Bấm “Chuyển vào đây” để chọn thư mục này.")
        self.assertEqual(card_top(), top)
        self.assertEqual(self.js("return [...document.querySelectorAll('#pkc button')].map((b) => b.textContent);"),
                         ["Drive của tôi", "Tài liệu", "2024"])
        n = len(self.log.replies("drive_ls"))
        self.click('#pkc button[data-cr="1"]')
        self.picker_loaded(n)
        # A new folder made in the picker becomes the current one.
        self.click('#modal [data-p="new"]')
        self.click('#modal [data-p="new"]')
        self.assertEqual(len(self.qs("#pknm")), 1)
        self.assertTrue(self.js("return document.activeElement.id === 'pknm';"))
        self.assertEqual(self.q("#pknm").get_attribute("placeholder"), "Tên thư mục mới")
        n = len(self.log.replies("drive_ls"))
        self.q("#pknm").send_keys("  Mới  ", Keys.ENTER)
        self.picker_loaded(n)
        self.assertEqual(self.log.calls("drive_mkdir")[-1], {"k": "a1", "parent": "D1", "name": "Mới"})
        new_id = self.log.replies("drive_mkdir")[-1]["ok"]
        self.assertEqual(self.log.calls("drive_ls")[-1]["id"], new_id)
        self.assertEqual(self.qs("#pknr"), [])
        self.shot("files-picker")
        self.watch_toasts()
        args = self.command("fm_move", lambda: self.click('#modal [data-p="ok"]'))
        self.assertEqual(args, {"k": "a1", "ids": ["F1"], "to": new_id})
        self.wait_toast_seen("Đang di chuyển…", "info")
        self.wait_toast("Đã chuyển 1 mục vào “Mới”")
        self.assertEqual(self.drive_files()["F1"]["parents"], [new_id])

        # Copy at the root sends "root"; the copy beside its original gets its suffix.
        self.select("anh 10.jpg")
        n = len(self.log.replies("drive_ls"))
        self.click('#fact [data-a="copy"]')
        self.picker_loaded(n)
        self.assertEqual([self.text("#modal h3"), self.text('#modal [data-p="ok"]')], ["Sao chép 1 mục tới", "Chép vào đây"])
        self.watch_toasts()
        args = self.command("fm_copy", lambda: self.click('#modal [data-p="ok"]'))
        self.assertEqual(args, {"k": "a1", "ids": ["F2"], "to": "root"})
        # Work that has begun is told without a success tick; its end with one.
        self.wait_toast_seen("Đang sao chép… (thư mục lớn có thể mất vài phút)", "info")
        self.wait_toast("Đã chép 1 mục vào “Drive của tôi”")
        self.assertIn("anh 10 (bản sao).jpg", self.names())

        # Escape, a press beside the card and "Huỷ": no command, no toast.
        toasts = len(self.toasts())
        for how in ("escape", "beside", "cancel"):
            with self.subTest(close=how):
                self.select("anh 10.jpg")
                n = len(self.log.replies("drive_ls"))
                self.click('#fact [data-a="move"]')
                self.picker_loaded(n)
                if how == "escape":
                    self.key(Keys.ESCAPE)
                elif how == "beside":
                    self.js("document.getElementById('modal').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));")
                else:
                    self.click('#modal [data-p="no"]')
                self.wait(lambda: self.js("return document.getElementById('modal').hidden;"))
        self.settle()
        self.assertEqual(len(self.log.calls("fm_move")), 1)
        self.assertEqual(len(self.toasts()), toasts)

        # A folder into its own sub-folder reaches the command, whose refusal shows.
        self.select("Tài liệu")
        n = len(self.log.replies("drive_ls"))
        self.click('#fact [data-a="move"]')
        self.picker_loaded(n)
        n = len(self.log.replies("drive_ls"))
        self.js("[...document.querySelectorAll('#pkl .it')].find((e) => e.textContent.includes('Tài liệu')).click();")
        self.picker_loaded(n)
        args = self.command("fm_move", lambda: self.click('#modal [data-p="ok"]'))
        self.assertEqual(args["to"], "D1")
        self.wait_toast("Không thể chuyển thư mục vào chính nó hoặc thư mục con của nó", err=True)
        # A failed listing in the picker: an empty list and the toast.
        self.google.ask({"fail": {"method": "GET", "glob": "/drive/v3/files", "status": 404}})
        self.select("anh 10.jpg")
        n = len(self.log.replies("drive_ls"))
        self.click('#fact [data-a="move"]')
        self.picker_loaded(n)
        self.assertEqual(self.pick_rows(), [])
        self.assertIn("Không có thư mục con.", self.text("#pkl .em"))
        self.wait_toast("Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).", err=True)
        self.key(Keys.ESCAPE)

    def test_3_link_information_uploads_and_download(self):
        self.enter()
        # The link of a file, through the clipboard interface, then its fallback.
        self.js("window.__execOk = true;" + COPY_SPY +
                "navigator.clipboard.writeText = (t) => { window.__copied.push(['async', t]); return Promise.resolve(); };")
        self.select("Ảnh 2.jpg")
        self.click('#fact [data-a="link"]')
        self.wait_toast("Đã sao chép link. Người nhận cần có quyền mới mở được — bấm Chia sẻ để đổi quyền.")
        self.js("navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));")
        self.select(self.names()[2])  # the file without a web link
        self.click('#fact [data-a="link"]')
        self.wait(lambda: len(self.js("return window.__copied;")) == 2)
        self.assertEqual(self.js("return window.__copied;"),
                         [["async", "https://drive.google.com/file/d/F1/view?usp=drivesdk"],
                          ["exec", "copy", "https://drive.google.com/open?id=F5"]])
        self.assertEqual(self.js("return document.querySelectorAll('body > textarea').length;"), 0)
        self.js("window.__execOk = false;")
        self.click('#fact [data-a="link"]')
        self.wait_toast("Không sao chép được", err=True)
        self.js("document.execCommand = () => { throw new Error('no'); };")
        self.assertFalse(self.js_async("return await copyText('x');"))
        self.assertEqual(self.js("return document.querySelectorAll('body > textarea').length;"), 0)

        # The information box.
        self.select("báo cáo.pdf")
        self.click('#fact [data-a="info"]')
        self.wait(lambda: self.visible("#modal .kv"))
        kv = self.js("return [...document.querySelectorAll('#modal .kv > span')].map((s) => s.textContent);")
        self.assertEqual(kv[:4], ["Loại", "application/pdf", "Dung lượng", "5.00 MB (5.242.880 byte)"])
        self.assertEqual(kv[4], "Sửa lần cuối")
        self.assertTrue(kv[5])
        self.assertEqual(kv[6:], ["Chia sẻ", "Đã chia sẻ", "MD5", "d41d8cd98f00b204e9800998ecf8427e", "Mã tệp", "F3"])
        self.assertEqual(self.js("return [...document.querySelectorAll('#modal .kv .mono')].length;"), 2)
        self.assertEqual(self.text("#modal h3"), "báo cáo.pdf")
        self.shot("files-info")
        self.click("#modal .btn.pri")
        self.select("Tài liệu")
        self.click('#fact [data-a="info"]')
        self.wait(lambda: self.visible("#modal .kv"))
        kv = self.js("return [...document.querySelectorAll('#modal .kv > span')].map((s) => s.textContent);")
        self.assertEqual([kv[0], kv[1], kv[2]], ["Loại", "Thư mục", "Sửa lần cuối"])
        self.assertEqual(kv[4:], ["Chia sẻ", "Chỉ mình bạn", "Mã tệp", "D1"])
        self.reload_after(lambda: self.click('#modal [data-r="web"]'))
        self.assertEqual(self.list_calls()[-1]["id"], "D1")

        # Uploads into the folder shown: the dialog's paths, the folder's id and path.
        self.reload_after(lambda: ActionChains(self.driver).double_click(self.row("2024")).perform())
        for key, kind, title in [("upf", "files", "Chọn tệp tải lên 2024"), ("upd", "folders", "Chọn thư mục tải lên 2024")]:
            with self.subTest(button=key):
                n = len(self.log.replies("start_upload"))
                self.click(f'#fnew [data-n="{key}"]')
                self.wait_reply("start_upload", n + 1)
                self.assertEqual(self.log.calls("pick")[-1], {"kind": kind, "title": title})
                self.assertEqual(self.log.calls("start_upload")[-1], {
                    "rq": {"paths": [f"{PICKED}/a.txt", f"{PICKED}/b.txt"],
                           "dest": {"t": "drive", "k": "a1", "id": "D2", "path": "Tài liệu/2024"},
                           "pack": None, "share": ""},
                    "kind": "up", "threads": 0})
        # A drop in the folder section uploads; elsewhere it only says where to drop.
        n = len(self.log.calls("start_upload"))
        self.emit("drag-drop", {"paths": ["/srv/x.bin"]})
        self.wait(lambda: len(self.log.calls("start_upload")) == n + 1)
        self.assertEqual(self.log.calls("start_upload")[-1]["rq"]["paths"], ["/srv/x.bin"])
        self.reload_after(lambda: self.click('#fsec button[data-s="recent"]'))
        self.emit("drag-drop", {"paths": ["/srv/x.bin"]})
        self.wait_toast("Hãy mở một thư mục trong “Drive của tôi” để thả tệp vào", err=True)
        self.settle()
        self.assertEqual(len(self.log.calls("start_upload")), n + 1)

        # The download request.
        self.reload_after(lambda: self.click('#fsec button[data-s="dir"]'))
        self.js("S.cfg.small_mb = 0; S.cfg.level = 6;")
        self.select("báo cáo.pdf", "Ảnh 2.jpg")
        n = len(self.log.replies("start_download"))
        self.click('#fact [data-a="down"]')
        self.wait_reply("start_download", n + 1)
        self.assertEqual(self.log.calls("pick")[-1], {"kind": "folder", "title": "Chọn nơi lưu trên máy"})
        order = [x["id"] for x in self.log.replies("fm_list")[-1]["ok"] if x["id"] in ("F1", "F3")]
        names = {"F1": ("Ảnh 2.jpg", "image/jpeg"), "F3": ("báo cáo.pdf", "application/pdf")}
        self.assertEqual(self.log.calls("start_download")[-1], {
            "rq": {"k": "a1", "items": [{"id": i, "name": names[i][0], "mime": names[i][1]} for i in order],
                   "out": f"{PICKED}/a.txt", "mode": "none", "fmt": "zip", "level": 6, "small_mb": 20, "name": ""},
            "threads": 0})


if __name__ == "__main__":
    unittest.main()
