"""The sharing dialog in the real web view against the real dispatcher and the
fake Drive's permissions: the initial link mode, the e-mail splitting, the save
flow with its links, toasts and partial failures, the people list with its
role changes and removal question, and sharing what a task made."""

import unittest

from selenium.webdriver.common.keys import Keys

from test_files import FilesBase

OWNER = {"id": "p0", "type": "user", "role": "owner", "emailAddress": "ha@gmail.com", "displayName": "Hà Trần"}
HOSTILE = '<img src=x onerror=alert(1)>'


def share_drive():
    plain = "text/plain"
    return [
        ("S1", {"name": "riêng.txt", "mimeType": plain, "permissions": [OWNER]}),
        ("S2", {"name": "nhận xét.txt", "mimeType": plain, "permissions": [
            OWNER, {"id": "anyoneWithLink", "type": "anyone", "role": "commenter"}]}),
        ("S3", {"name": "nhóm.txt", "mimeType": plain, "permissions": [
            OWNER,
            {"id": "p1", "type": "user", "role": "writer", "emailAddress": "lan@x.vn", "displayName": HOSTILE},
            {"id": "p2", "type": "domain", "role": "reader", "domain": "congty.vn"},
            {"id": "p3", "type": "user", "role": "organizer", "emailAddress": "org@x.vn"}]}),
        ("S4", {"name": "khoá.txt", "mimeType": plain, "capabilities": {"canShare": False},
                "copyRequiresWriterPermission": True, "permissions": [
                    OWNER, {"id": "p5", "type": "user", "role": "reader", "emailAddress": "khach@x.vn"}]}),
    ]


class Share(FilesBase):
    maxDiff = None

    def setUp(self):
        super().setUp()
        self.enter(share_drive())
        # Copies are recorded, not put on the machine's clipboard.
        self.js("window.__copied = []; navigator.clipboard.writeText = (t) => { __copied.push(t); return Promise.resolve(); };")

    def open_share(self, *names):
        self.select(*names)
        infos = len(self.log.replies("share_info"))
        self.click('#fact [data-a="share"]')
        if len(names) == 1:
            self.wait_reply("share_info", infos + 1)
        self.wait(lambda: self.visible("#shb .lmodes"), what="the dialog")

    def mode(self):
        return self.js("return [...document.querySelectorAll('#shb .lmode.on input')].map((i) => i.value);")

    def people(self):
        return self.js("""return [...document.querySelectorAll('#shb .pr')].map((r) => [r.querySelector('.g').textContent,
            r.querySelector('b').textContent, r.querySelector('small').textContent,
            r.querySelector('select') ? r.querySelector('select').value : r.querySelector('.mu').textContent]);""")

    def save(self):
        n = len(self.log.replies("share_set"))
        self.click('#shb [data-b="save"]')
        self.wait_reply("share_set", n + 1)
        return self.log.calls("share_set")[-1]

    def test_1_the_initial_mode_and_the_note(self):
        # Each item opens with its own link state: one shared with nobody stays restricted.
        for name, mode in [("riêng.txt", ""), ("nhận xét.txt", "commenter"), ("nhóm.txt", "")]:
            with self.subTest(item=name):
                self.open_share(name)
                self.assertEqual(self.mode(), [mode])
                self.assertEqual(len(self.qs("#shb .note")), 0)
                self.assertFalse(self.js("return document.querySelector('#shb [data-b=\"save\"]').disabled;"))
                self.key(Keys.ESCAPE)
        # Inviting someone to it leaves it unpublished.
        self.open_share("riêng.txt")
        self.typed(self.q("#shem"), "lan@x.vn", "lan@x.vn")
        self.assertEqual(self.save()["rq"]["link"], "")
        self.wait(lambda: self.visible("#shl"), what="the saved dialog")
        self.assertNotIn("anyone", [p["type"] for p in self.drive_files()["S1"]["permissions"]])
        self.key(Keys.ESCAPE)
        self.open_share("nhóm.txt")
        self.assertEqual(self.text("#modal h3"), "Chia sẻ “nhóm.txt”")
        self.assertEqual(self.js("return [...document.querySelectorAll('#shb .lmode b')].map((b) => b.textContent);"),
                         ["Hạn chế", "Ai có link đều xem được", "Ai có link đều nhận xét được", "Ai có link đều chỉnh sửa được"])
        self.assertEqual(self.people(), [
            ["H", "Hà Trần", "ha@gmail.com", "Chủ sở hữu"],
            ["<", HOSTILE, "lan@x.vn", "writer"],
            ["C", "congty.vn", "Mọi người trong congty.vn", "reader"],
            ["O", "org@x.vn", "org@x.vn", "organizer"]])
        self.assertEqual(self.js("return document.querySelectorAll('#modal img').length;"), 0)
        self.assertEqual(self.js("return [...document.querySelectorAll('#shb .pr')][3].querySelector('select option:checked').textContent;"),
                         "Người quản lý")
        self.assertEqual(self.js("return [...document.querySelectorAll('#shro option')].map((o) => o.textContent);"),
                         ["Người xem", "Người nhận xét", "Người chỉnh sửa"])
        self.shot("share-people")
        self.key(Keys.ESCAPE)
        # An item this account may not share: the note, a disabled save, yet the people.
        self.open_share("khoá.txt")
        self.assertEqual(self.text("#shb .note"), "Tài khoản này không có quyền chia sẻ mục này.")
        self.assertTrue(self.js("return document.querySelector('#shb [data-b=\"save\"]').disabled;"))
        self.assertTrue(self.js("return document.getElementById('shrs').checked;"))
        self.assertEqual([p[1] for p in self.people()], ["Hà Trần", "khach@x.vn"])
        self.key(Keys.ESCAPE)
        # Several items: a viewer link, no people, no restriction, nothing read.
        infos = len(self.log.calls("share_info"))
        self.open_share("riêng.txt", "khoá.txt")
        self.assertEqual(self.text("#modal h3"), "Chia sẻ 2 mục")
        self.assertEqual(self.mode(), ["reader"])
        self.assertEqual(self.people(), [])
        self.assertFalse(self.js("return document.getElementById('shrs').checked || document.querySelector('#shb [data-b=\"save\"]').disabled;"))
        self.assertEqual(len(self.log.calls("share_info")), infos)
        # Escape closes without the caller's reload.
        lists = len(self.log.calls("fm_list"))
        self.key(Keys.ESCAPE)
        self.settle()
        self.assertEqual(len(self.log.calls("fm_list")), lists)

    def test_2_save_with_invitations_then_the_links(self):
        self.open_share("riêng.txt")
        self.typed(self.q("#shem"), " An@X.vn; binh@y.vn,chi@z.vn ", " An@X.vn; binh@y.vn,chi@z.vn ")
        self.js("document.getElementById('shem').value += '\\t dung@w.vn\\n ,, ';")  # a tab and a line break too
        self.js("const s = document.getElementById('shro'); s.value = 'writer'; s.dispatchEvent(new Event('change', {bubbles: true}));")
        self.typed(self.q("#shmsg"), "Chào bạn", "Chào bạn")
        # Notification off hides the message and keeps the typed addresses; on again, it comes back empty.
        self.click("#shnt")
        self.eventually(lambda: len(self.qs("#shmsg")), 0)
        self.assertIn("binh@y.vn", self.q("#shem").get_attribute("value"))
        self.click("#shnt")
        self.eventually(lambda: len(self.qs("#shmsg")), 1)
        self.assertEqual(self.q("#shmsg").get_attribute("value"), "")
        self.typed(self.q("#shmsg"), "Chào bạn", "Chào bạn")
        self.js("document.querySelectorAll('#shb .lmode')[1].click();")
        self.assertEqual(self.mode(), ["reader"])
        lists = len(self.log.calls("fm_list"))
        args = self.save()
        self.assertEqual(args, {"k": "a1", "ids": ["S1"], "rq": {
            "link": "reader", "emails": ["An@X.vn", "binh@y.vn", "chi@z.vn", "dung@w.vn"], "role": "writer",
            "notify": True, "msg": "Chào bạn", "restrict": False}})
        link = self.log.replies("share_set")[-1]["ok"][0]["link"]
        self.wait(lambda: self.visible("#shl"), what="the links")
        self.assertEqual(self.q("#shl").get_attribute("value"), link)
        self.assertEqual(self.q("#shl").get_attribute("rows"), "1")
        self.wait_toast("Đã bật link chia sẻ, đã thêm 4 người. Link đã được sao chép.")
        self.assertEqual(self.js("return __copied;"), [link])
        self.assertEqual(self.js("return [...document.querySelectorAll('#shb .acts button')].map((b) => b.dataset.b);"), ["copy", "done"])
        # The people list was read again after the save.
        self.assertIn("an@x.vn", [p[2] for p in self.people()])
        perms = self.drive_files()["S1"]["permissions"]
        self.assertIn({"type": "anyone", "role": "reader"}, [{"type": p["type"], "role": p["role"]} for p in perms])
        # What was saved is shown, no longer taken: the link modes and the invitation
        # fields are disabled, a click on another mode changes nothing.
        self.js("document.querySelectorAll('#shb .lmode')[3].click();")
        self.settle()
        self.assertEqual(self.mode(), ["reader"])
        self.assertEqual(self.js("return [...document.querySelectorAll('#shb .lmode input, #shem, #shro, #shnt, #shmsg, #shrs')]"
                                 ".map((e) => e.disabled);"), [True] * 9)
        self.assertEqual(self.js("return [...document.querySelectorAll('#shb .lmode')].map((l) => getComputedStyle(l).pointerEvents);"),
                         ["none"] * 4)
        self.click('#shb [data-b="copy"]')
        self.wait_toast("Đã sao chép link")
        self.shot("share-saved")
        # "Xong" closes and the list reloads.
        self.reload_after(lambda: self.click('#shb [data-b="done"]'))
        self.assertEqual(len(self.log.calls("fm_list")), lists + 1)

        # Restricted, notification off: an empty message; the links are still shown.
        self.open_share("nhận xét.txt")
        self.js("document.querySelectorAll('#shb .lmode')[0].click();")
        self.click("#shnt")
        self.click("#shrs")
        self.eventually(lambda: self.js("return [document.getElementById('shnt').checked, document.getElementById('shrs').checked];"), [False, True])
        args = self.save()
        self.assertEqual(args["rq"], {"link": "", "emails": [], "role": "reader", "notify": False, "msg": "", "restrict": True})
        self.wait_toast("Đã đặt chế độ hạn chế. Link đã được sao chép.")
        self.wait(lambda: self.visible("#shl"))
        self.assertTrue(self.drive_files()["S2"]["copyRequiresWriterPermission"])
        self.key(Keys.ESCAPE)

        # A refused request: its text, the save button back, the choices and the addresses kept.
        self.open_share("riêng.txt")
        self.js("document.querySelectorAll('#shb .lmode')[3].click();")
        self.typed(self.q("#shem"), "khong-hop-le", "khong-hop-le")
        self.save()
        self.wait_toast("Email không hợp lệ: khong-hop-le", err=True)
        self.wait(lambda: self.visible('#shb [data-b="save"]'))
        self.assertEqual(self.mode(), ["writer"])
        self.assertEqual(self.q("#shem").get_attribute("value"), "khong-hop-le")
        self.assertEqual(self.qs("#shl"), [])
        self.assertEqual(self.text('#shb [data-b="save"]'), "Lưu và sao chép link")
        self.key(Keys.ESCAPE)

        # Several items, one failing: its error after the success; "name: link" lines.
        self.google.ask({"fail": {"method": "GET", "glob": "/drive/v3/files/S3/permissions", "status": 404}})
        self.js("__copied = [];")
        self.open_share("riêng.txt", "nhóm.txt", "nhận xét.txt")
        self.save()
        reply = self.log.replies("share_set")[-1]["ok"]
        self.assertEqual([bool(r["err"]) for r in reply], [i == "S3" for i in [r["id"] for r in reply]])
        self.wait_toast("Đã bật link chia sẻ. Link đã được sao chép.")
        self.wait_toast("1 mục không chia sẻ được: Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).", err=True)
        names = {"S1": "riêng.txt", "S2": "nhận xét.txt"}
        lines = [names[r["id"]] + ": " + r["link"] for r in reply if r["link"]]
        self.wait(lambda: self.visible("#shl"))
        self.assertEqual(self.q("#shl").get_attribute("value"), "\n".join(lines))
        self.assertEqual(self.js("return __copied;"), ["\n".join(r["link"] for r in reply if r["link"])])
        self.click('#shb [data-b="done"]')

    def test_3_people_rows_change_and_removal(self):
        self.open_share("nhóm.txt")
        n = len(self.log.replies("share_perm"))
        self.js("const s = document.querySelectorAll('#shb .pr select')[0]; s.value = 'reader'; s.dispatchEvent(new Event('change', {bubbles: true}));")
        self.wait_reply("share_perm", n + 1)
        self.assertEqual(self.log.calls("share_perm")[-1], {"k": "a1", "id": "S3", "pid": "p1", "role": "reader"})
        self.wait_toast("Đã đổi quyền")
        self.wait(lambda: self.people()[1][3] == "reader")
        # Removal refused: the dialog opens anew, its unsaved choices dropped.
        self.js("document.querySelectorAll('#shb .lmode')[2].click();")
        infos = len(self.log.replies("share_info"))
        self.js("const s = document.querySelectorAll('#shb .pr select')[1]; s.value = ''; s.dispatchEvent(new Event('change', {bubbles: true}));")
        self.wait(lambda: self.text("#modal h3") == "Gỡ quyền?")
        self.assertEqual(self.text("#modal p"), "Người này sẽ không mở được mục này nữa.")
        self.click("#modal button[data-r='0']")
        self.wait_reply("share_info", infos + 1)
        self.wait(lambda: self.visible("#shb .lmodes"))
        self.assertEqual(self.mode(), [""])
        self.assertEqual(len(self.people()), 4)
        # Accepted: removed, and the dialog opens anew without that person.
        self.js("const s = document.querySelectorAll('#shb .pr select')[1]; s.value = ''; s.dispatchEvent(new Event('change', {bubbles: true}));")
        self.wait(lambda: self.text("#modal h3") == "Gỡ quyền?")
        infos = len(self.log.replies("share_info"))
        self.click("#modal .btn.pri")
        self.wait_reply("share_info", infos + 1)
        self.assertEqual(self.log.calls("share_perm")[-1], {"k": "a1", "id": "S3", "pid": "p2", "role": ""})
        self.wait_toast("Đã gỡ quyền")
        self.wait(lambda: len(self.people()) == 3)
        self.assertNotIn("congty.vn", [p[1] for p in self.people()])
        # A failed change shows the previous role again.
        self.google.ask({"fail": {"method": "PATCH", "glob": "/drive/v3/files/S3/permissions/*", "status": 404}})
        n = len(self.log.replies("share_perm"))
        self.js("const s = document.querySelectorAll('#shb .pr select')[0]; s.value = 'writer'; s.dispatchEvent(new Event('change', {bubbles: true}));")
        self.wait_reply("share_perm", n + 1)
        self.wait_toast("Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).", err=True)
        self.wait(lambda: self.people()[1][3] == "reader")
        # "Huỷ" closes and runs the caller's reload.
        self.reload_after(lambda: self.click('#shb [data-b="cancel"]'))

    def test_4_sharing_what_a_task_made(self):
        # The real command for a task that does not exist: its error.
        self.js("taskShare(987654, false);")
        self.wait(lambda: len(self.log.replies("task_made")) == 1)
        self.wait(lambda: any(c == "err" for c, _ in self.toasts()), what="the error toast")
        # The made lists stand in for task_made below.
        self.js("""window.__made = null;
                   window.__inv = setInvoker((c, a) => c === 'task_made' ? Promise.resolve(window.__made) : window.__inv(c, a));""")
        made = lambda n, link=True: [{"k": "a1", "id": f"S{1 + i % 2}", "name": f"tệp {i}", "link": f"https://l/{i}" if link else ""} for i in range(n)]
        for items, copy, toast, err in [
                ([], False, "Tác vụ này chưa tạo mục nào trên Google Drive", True),
                (made(201), False, "Có 201 mục, quá nhiều để chia sẻ từng mục. Hãy chia sẻ thư mục chứa chúng trong Quản lý tệp.", True),
                (made(1), True, "Đã sao chép link", False)]:
            with self.subTest(n=len(items), copy=copy):
                self.js("__made = arguments[0]; __copied = []; document.getElementById('toast').textContent = ''; taskShare(1, arguments[1]);", items, copy)
                self.wait_toast(toast, err=err)
                self.assertTrue(self.js("return document.getElementById('modal').hidden;"))
        self.assertEqual(self.js("return __copied;"), ["https://l/0"])
        self.js("__made = arguments[0]; __copied = []; taskShare(1, true);", made(3))
        self.wait(lambda: self.js("return __copied.length;") == 1)
        self.assertEqual(self.js("return __copied;"), ["tệp 0: https://l/0\ntệp 1: https://l/1\ntệp 2: https://l/2"])
        # Copying when one item has no link opens the dialog instead; 200 items open it too.
        self.js("__made = arguments[0]; taskShare(1, true);", made(2)[:1] + made(2, link=False)[1:])
        self.wait(lambda: self.visible("#shb .lmodes"))
        self.assertEqual(self.text("#modal h3"), "Chia sẻ 2 mục")
        self.key(Keys.ESCAPE)
        self.js("__made = arguments[0]; taskShare(1, false);", made(200))
        self.wait(lambda: self.visible("#shb .lmodes"))
        self.assertEqual(self.text("#modal h3"), "Chia sẻ 200 mục")
        self.key(Keys.ESCAPE)
        self.js("setInvoker(null);")


class RefusedAddress(FilesBase):
    """One refused address among several: nothing typed is lost, the refused
    address is marked and selected; in the light palette (and the dark below)."""

    dark = False

    def suite_env(self):
        env = FilesBase.suite_env(self)
        return dict(env, GTK_THEME="Adwaita:dark") if self.dark else env

    def test_the_addresses_and_the_message_stay_and_the_bad_one_is_marked(self):
        self.enter(share_drive())
        self.assertEqual(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"), self.dark)
        self.select("riêng.txt")
        self.click('#fact [data-a="share"]')
        self.wait(lambda: self.visible("#shem") and self.visible("#shmsg"), what="the dialog")
        typed = "lan@gmail.com, Khong-Hop-Le; minh@congty.vn"
        self.typed(self.q("#shem"), typed, typed)
        self.typed(self.q("#shmsg"), "Chào bạn", "Chào bạn")
        n = len(self.log.replies("share_set"))
        self.click('#shb [data-b="save"]')
        self.assertEqual(self.wait_reply("share_set", n + 1)[-1].get("err"), "Email không hợp lệ: khong-hop-le")
        self.wait_toast("Email không hợp lệ: khong-hop-le", err=True)
        self.wait(lambda: self.visible('#shb [data-b="save"]'))
        field = """const e = document.getElementById('shem'); const m = document.getElementById('shmsg');
            return [e.value, m && m.value, e.classList.contains('bad'), e.getAttribute('aria-invalid'),
                    document.activeElement === e, e.value.slice(e.selectionStart, e.selectionEnd)];"""
        self.assertEqual(self.js(field), [typed, "Chào bạn", True, "true", True, "Khong-Hop-Le"])
        # The mark is drawn in the palette's error colour.
        self.assertEqual(self.js("return getComputedStyle(document.getElementById('shem')).borderTopColor;"),
                         self.js("const p = document.createElement('i'); p.style.color = 'var(--err)'; document.body.appendChild(p);"
                                 "const c = getComputedStyle(p).color; p.remove(); return c;"))
        self.shot("share-refused-address" + ("-dark" if self.dark else ""))
        # Mending the address takes the mark away; nothing of the Drive changed.
        self.q("#shem").send_keys(Keys.END, "x")
        self.eventually(lambda: self.js("return document.getElementById('shem').classList.contains('bad');"), False)
        self.assertIsNone(self.js("return document.getElementById('shem').getAttribute('aria-invalid');"))
        self.assertEqual([p["id"] for p in self.drive_files()["S1"]["permissions"]], ["p0"])
        self.key(Keys.ESCAPE)


class RefusedAddressDark(RefusedAddress):
    dark = True


if __name__ == "__main__":
    unittest.main()
