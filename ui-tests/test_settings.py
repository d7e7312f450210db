"""The settings screen and the update notice in the real web view, against the
real dispatcher, the fake account server and its download page: every control
stored through cfg_set and read back from cfg.json, the update checks obeying
check_update and the sign-in, and the installation dialog."""

import json
import os
import unittest

from harness import PageSuite

ME = {
    "name": "Hà Trần", "email": "ha@example.com", "g": 0, "mx": 0, "web": "",
    "acc": [
        {"k": "a1", "em": "ha@example.com", "dr": 1, "ph": 1, "off": 0, "lim": 0, "lnk": 1},
        {"k": "a2", "em": "work@example.com", "dr": 1, "ph": 0, "off": 1, "lim": 1, "lnk": 0,
         "err": "Cần cấp lại quyền"},
    ],
}

MANIFEST = "/brimvale-app/app.json"
NEWER = {"v": "1.3.0", "date": "2026-12-01", "notes": "Sửa lỗi đồng bộ"}

SIX_HOURS = 6 * 3600 * 1000


class Settings(PageSuite):

    def cfg_file(self):
        with open(os.path.join(self.tmp, "data", "vn.kelmora.brimvale", "cfg.json"), encoding="utf-8") as f:
            return json.load(f)

    def go_settings(self):
        self.click('#nav button[data-v="set"]')
        self.wait(lambda: self.visible("#s_auto"), what="the settings screen")

    def stored(self, before):
        """Waits for the next cfg_set reply; returns the file's record."""
        self.wait_reply("cfg_set", before + 1)
        reply = self.log.replies("cfg_set")[before]
        self.assertIn("ok", reply, reply)
        return self.cfg_file()

    def change(self, id_, value):
        """Sets a control as the user would and fires its change."""
        self.js("""const e = document.getElementById(arguments[0]);
                   if (e.type === 'checkbox') e.checked = arguments[1]; else e.value = arguments[1];
                   e.dispatchEvent(new Event('change', {bubbles: true}));""", id_, value)

    def restart_with_check_update(self, on):
        """Stores "Tự kiểm tra bản mới" from the screen, then starts the page
        again with the stored session, under virtual time."""
        self.go_settings()
        n = len(self.log.replies("cfg_set"))
        self.change("s_upd", on)
        self.stored(n)
        self.open(fake_timers=True)
        self.wait(lambda: self.visible("#app"))

    def test_1_accounts_and_every_setting_stored(self):
        self.sign_in(ME)
        self.go_settings()
        self.assertEqual(self.text(".card.set .acc b"), "Hà Trần")
        self.assertEqual(self.js("return [...document.querySelectorAll('.card.set')[1].querySelectorAll('.acc')].map("
                                 "(r) => [...r.querySelectorAll('.tag')].map((t) => t.textContent));"),
                         [["Drive", "Photos"], ["Drive", "chỉ thư mục Kelmora tạo", "đang tắt", "Cần cấp lại quyền"]])
        self.assertEqual(self.js("return [...document.querySelectorAll('#s_thr option')].map((o) => o.value);"),
                         ["4", "8", "16", "32"])
        self.wait(lambda: self.text("#s_rarst") != "đang tìm…", what="the RAR status")
        self.assertTrue(self.text("#s_rarst").startswith(("Đã tìm thấy: ", "Chưa tìm thấy — cài rar để nén RAR")))
        self.shot("settings-light")
        cases = [
            ("s_auto", False, "auto_threads", False),
            ("s_thr", "16", "threads", 16),
            ("s_max", "6", "max_tasks", 6),
            ("s_chk", "64", "chunk_mb", 64),
            ("s_skip", False, "skip_dup", False),
            ("s_tree", False, "keep_tree", False),
            ("s_ac", True, "auto_compress", True),
            ("s_ap", False, "auto_pack_download", False),
            ("s_fmt", "7z", "format", "7z"),
            ("s_lv", "8", "level", 8),
            ("s_sp", "2048", "split_mb", 2048),
            ("s_sm", "64", "small_mb", 64),
            ("s_sm", "5000", "small_mb", 2048),  # the stored limit
            ("s_sm", "", "small_mb", 20),  # an emptied field
            ("s_rar", "  /opt/rar/rar  ", "rar_path", "/opt/rar/rar"),
            ("s_upd", False, "check_update", False),
        ]
        for id_, value, key, want in cases:
            with self.subTest(control=id_, value=value):
                n = len(self.log.replies("cfg_set"))
                self.change(id_, value)
                self.assertEqual(self.stored(n)[key], want)
                self.wait(lambda: self.js("return S.cfg[arguments[0]];", key) == want, what="S.cfg to follow")
        # Every call carried the whole record, the server included.
        self.assertTrue(all(set(c["cfg"]) >= {"server", "temp_dir", "threads"} for c in self.log.calls("cfg_set")))
        # The level's name follows the slider before it is stored.
        self.js("const s = document.getElementById('s_lv'); s.value = 0; s.dispatchEvent(new Event('input', {bubbles: true}));")
        self.assertEqual(self.text("#s_lvt"), "Chỉ gói (nhanh nhất)")
        # The temporary folder comes from the folder dialog (BRIMVALE_TEST_PICK).
        n = len(self.log.replies("cfg_set"))
        self.click("#s_tmpk")
        self.assertEqual(self.stored(n)["temp_dir"], "/srv/tạm")
        self.assertEqual(self.log.calls("pick")[-1], {"kind": "folder", "title": "Chọn thư mục tạm"})

    def suite_env(self):
        return {"BRIMVALE_TEST_PICK": "/srv/tạm"}

    def test_2_a_stored_value_outside_the_choices_is_kept(self):
        self.sign_in(ME)
        self.js_async("S.cfg = await inv('cfg_set', {cfg: Object.assign({}, S.cfg, {max_tasks: 5, split_mb: 300})});")
        self.go_settings()
        self.assertEqual(self.js("return [document.getElementById('s_max').value, document.getElementById('s_sp').value];"),
                         ["5", "300"])
        n = len(self.log.replies("cfg_set"))
        self.change("s_skip", True)
        stored = self.stored(n)
        self.assertEqual((stored["max_tasks"], stored["split_mb"], stored["skip_dup"]), (5, 300, True))

    def test_3_update_checks_follow_the_setting_and_the_sign_in(self):
        self.account.ask({"serve": MANIFEST, "reply": {"json": NEWER}})
        self.sign_in(ME)
        # The settings are as test 1 left them (check_update false): turn it on.
        self.restart_with_check_update(True)
        # A start with the stored session checks 1500 ms after the account arrived.
        checks = len(self.log.calls("upd_check"))
        answered = len(self.log.replies("upd_check"))
        self.tick(1499)
        self.settle()
        self.assertEqual(len(self.log.calls("upd_check")), checks)
        self.tick(1)
        self.wait_reply("upd_check", answered + 1)
        self.wait(lambda: self.visible("#upd"), what="the notice")
        self.assertEqual(self.text("#upd b"), "1.3.0")
        self.assertIn("Bạn đang dùng 1.2.0", self.text("#upd"))
        self.shot("update-notice")
        # Every 6 hours while signed in and the setting is on.
        checks = len(self.log.calls("upd_check"))
        self.tick(SIX_HOURS - 1500)
        self.wait(lambda: len(self.log.calls("upd_check")) == checks + 1, what="the 6-hour check")
        self.js("S.me = null;")
        self.tick(SIX_HOURS)
        self.js("S.cfg.check_update = false; S.me = arguments[0];", ME)
        self.tick(SIX_HOURS)
        self.settle()
        self.assertEqual(len(self.log.calls("upd_check")), checks + 1)

        # check_update off: nothing at start, "Kiểm tra ngay" still checks.
        self.restart_with_check_update(False)
        checks = len(self.log.calls("upd_check"))
        self.tick(SIX_HOURS + 1500)
        self.settle()
        self.assertEqual(len(self.log.calls("upd_check")), checks)
        self.go_settings()
        self.assertEqual(self.text("#s_updst"), "Chưa kiểm tra")
        self.click("#s_updck")
        self.wait(lambda: "Có bản mới 1.3.0. Bấm Mở trang tải để tải về." in self.text("#toast"), what="the toast")
        self.wait(lambda: self.visible("#s_updgo"))
        self.assertEqual(self.text("#s_updst"), "Có bản mới 1.3.0 (2026-12-01)")

        # Nothing newer: the notice goes and the line says so.
        self.account.ask({"serve": MANIFEST, "reply": {"json": {"v": "1.2.0"}}})
        self.click("#s_updck")
        self.wait(lambda: "Bạn đang dùng bản mới nhất (1.2.0)." in self.text("#toast"))
        self.wait(lambda: self.text("#s_updst") == "Đang dùng bản mới nhất")
        self.assertFalse(self.visible("#upd"))
        self.assertFalse(self.visible("#s_updgo"))
        # A failing check: a toast, the previous status stays.
        self.account.ask({"serve": MANIFEST, "reply": {"status": 500, "json": {}}})
        self.click("#s_updck")
        self.wait(lambda: "Chưa kiểm tra được bản mới: Trang tải báo lỗi 500" in self.text("#toast"))
        self.wait(lambda: self.text("#s_updst") == "Đang dùng bản mới nhất")

    def test_4_installation_dialog(self):
        self.account.ask({"serve": MANIFEST, "reply": {"json": NEWER}})
        self.sign_in(ME)
        self.go_settings()
        self.click("#s_updck")
        self.wait(lambda: self.visible("#s_updgo"))
        # The download page has no installer for this system: only the page is offered,
        # nothing promises an installation.
        self.wait(lambda: ["ok", "Có bản mới 1.3.0. Bấm Mở trang tải để tải về."] in self.js(
            "return [...document.querySelectorAll('#toast > div')].map((t) => [t.className, t.textContent]);"))
        self.assertEqual((self.text("#s_updgo"), self.text("#updgo")), ("Mở trang tải", "Mở trang tải"))
        self.click("#s_updgo")
        self.wait(lambda: self.visible("#modal .card"))
        self.assertEqual(self.text("#modal h3"), "Có bản mới Brimvale 1.3.0")
        self.assertEqual(self.text("#modal p"), "Sửa lỗi đồng bộ\n\nTrang tải chưa có bộ cài tự động cho hệ điều hành này. "
                                                "Hãy tải bản mới từ trang tải rồi cài như lần đầu.")
        self.assertEqual(self.text("#modal .btn.pri"), "Mở trang tải")
        self.shot("update-page-only")
        opened = len(self.log.opened())
        self.click("#modal .btn.pri")
        self.wait(lambda: self.log.opened()[opened:] == [self.account.url + "/brimvale-app/"], what="the download page")
        self.assertEqual(self.log.calls("upd_install"), [])
        # Where the manifest has an installer for the system, the installation dialog.
        self.js("S.upd = Object.assign({}, S.upd, {url: S.upd.page + 'Brimvale-1.3.0.exe'}); updPaint(); go('set');")
        self.wait(lambda: self.text("#s_updgo") == "Cập nhật")
        self.assertEqual(self.text("#updgo"), "Cập nhật ngay")
        self.click("#s_updgo")
        self.wait(lambda: self.visible("#modal .card"))
        self.assertEqual(self.text("#modal h3"), "Cập nhật Brimvale 1.3.0?")
        self.assertEqual(self.text("#modal p"), "Sửa lỗi đồng bộ\n\nBrimvale sẽ tải bản mới, tự cài rồi mở lại.")
        self.assertEqual(self.text("#modal .btn.pri"), "Tải và cài đặt")
        self.click("#modal .btn.pri")
        # This system has no installer on the download page.
        self.wait(lambda: self.text("#upt") == "Chưa cập nhật được: Chưa có bộ cài cho hệ điều hành này.",
                  what="the failure")
        self.assertTrue(self.visible("#upa"))
        self.assertEqual(self.text("#modal h3"), "Đang cập nhật lên 1.3.0")
        # The bar follows "upd-prog".
        for payload, width, text in [([512, 1024], "50%", "Đang tải bộ cài 512 B / 1.00 KB"),
                                     ([1000, 3000], "33.3%", "Đang tải bộ cài 1000 B / 2.93 KB"),
                                     ([2048, 0], "0%", "Đang tải bộ cài 2.00 KB"),
                                     (["install", 0], "100%", "Đã kiểm tra bộ cài. Đang cài đặt, Brimvale sẽ tự mở lại…")]:
            self.emit("upd-prog", payload)
            self.assertEqual(self.js("return [document.getElementById('upb').style.width, document.getElementById('upt').textContent];"),
                             [width, text])
        self.shot("update-dialog")
        opened = len(self.log.opened())
        self.click("#upa button[data-k='page']")
        self.wait(lambda: self.log.opened()[opened:] == [self.account.url + "/brimvale-app/"], what="the download page")
        self.assertTrue(self.js("return document.getElementById('modal').hidden;"))
        # Closed dialog: events are ignored.
        self.emit("upd-prog", [1, 2])

    def test_5_sign_out(self):
        self.sign_in(ME)
        self.go_settings()
        logouts = len(self.log.calls("logout"))
        self.click("#lout")
        self.wait(lambda: self.text("#modal h3") == "Đăng xuất?")
        self.assertEqual(self.text("#modal p"),
                         "Máy này sẽ không còn dùng được tài khoản Google của bạn cho tới khi đăng nhập lại.")
        self.click("#modal .btn.pri")
        self.wait(lambda: self.visible("#lgo"), what="the sign-in card")
        self.assertIsNone(self.text("#login .note"))
        self.assertEqual(self.log.calls("logout")[logouts:], [{}])
        self.assertIsNone(self.js("return S.me;"))
        self.open()
        self.wait(lambda: self.visible("#lgo"), what="no session after a restart of the page")

    def test_6_hostile_account_texts_are_shown_as_text(self):
        for bad in ['<img src=x onerror=alert(1)>', '"><b data-evil=1>', '<button data-a="empty">']:
            with self.subTest(s=bad):
                me = dict(ME, name=bad, email=bad, acc=[dict(ME["acc"][0], em=bad, err=bad)])
                self.sign_in(me)
                self.go_settings()
                self.assertEqual(self.js("return document.querySelectorAll('[data-evil], img[src=x], button[data-a]').length;"), 0)
                self.assertEqual(self.js("return [document.querySelector('.acc b').textContent, "
                                         "document.querySelectorAll('.acc')[1].querySelector('b').textContent, "
                                         "document.querySelector('.tag.er').textContent, document.querySelector('#mebox b').textContent];"),
                                 [bad, bad, bad, bad])


class UpdateSchedule(PageSuite):
    """The timed update checks run from the moment the page is ready, whether
    a session is held or the sign-in card is shown."""

    dark = False

    def suite_env(self):
        return {"GTK_THEME": "Adwaita:dark"} if self.dark else {}

    def test_a_sign_in_after_start_up_still_gets_the_checks(self):
        self.account.ask({"serve": MANIFEST, "reply": {"json": NEWER}})
        self.open(fake_timers=True)
        self.wait(lambda: self.visible("#lgo"), what="the sign-in card")
        self.assertEqual(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"), self.dark)
        checks = len(self.log.calls("upd_check"))
        self.tick(1499)
        self.settle()
        self.assertEqual(len(self.log.calls("upd_check")), checks)
        # Nobody is signed in yet: the first check runs all the same.
        self.tick(1)
        self.wait(lambda: len(self.log.replies("upd_check")) == checks + 1, what="the first check")
        self.wait(lambda: self.js("return !!S.upd;"), what="its answer")
        # The user signs in through the card: the notice is there.
        self.sign_in_on_card(ME)
        self.wait(lambda: self.visible("#upd"), what="the notice")
        self.assertEqual(self.text("#upd b"), "1.3.0")
        # Then every 6 hours from the page's start while signed in.
        self.tick(SIX_HOURS - 3500 - 1)
        self.settle()
        self.assertEqual(len(self.log.calls("upd_check")), checks + 1)
        self.tick(1)
        self.wait(lambda: len(self.log.calls("upd_check")) == checks + 2, what="the 6-hour check")
        # Signed out, the tick asks nothing.
        self.js_async("await inv('logout'); S.me = null;")
        self.tick(SIX_HOURS)
        self.settle()
        self.assertEqual(len(self.log.calls("upd_check")), checks + 2)


class UpdateScheduleDark(UpdateSchedule):
    """The same in the dark palette."""

    dark = True


if __name__ == "__main__":
    unittest.main()
