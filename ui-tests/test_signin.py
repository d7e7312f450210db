"""Start-up, device-code sign-in, navigation, drops and the quit question, in the
real web view against the real dispatcher and the fake account server. The tests
run in name order: the later ones start from the session the sign-in made."""

import os
import unittest

from selenium.common.exceptions import WebDriverException

from harness import PageSuite

ME = {
    "name": "Lan Nguyễn",
    "email": "lan@example.com",
    "g": 0,
    "acc": [{"k": "a1", "em": "lan@example.com", "dr": 1, "ph": 1, "off": 0, "lim": 0, "lnk": 1}],
    "mx": 0,
    "web": "",
}

VIEWS = [
    ("up", "Tải lên", "Tải tệp và thư mục lên Google Drive, Google Photos hoặc NAS bằng nhiều luồng"),
    ("zipup", "Nén và tải lên", "Nén thành một tệp ZIP / 7z / RAR rồi tải lên"),
    ("split", "Chia nhỏ file nén tải lên", "Nén rồi chia thành nhiều phần (.001, .002…) để tải lên ổn định hơn"),
    ("down", "Nén và tải xuống", "Tải từ Google Drive về máy hoặc NAS, gom các tệp nhỏ vào một tệp nén"),
    ("files", "Quản lý tệp", "Duyệt, tìm, đổi tên, di chuyển, sao chép, xoá và chia sẻ link tệp trên Google Drive"),
    ("sync", "Đồng bộ", "Giữ thư mục trên máy luôn khớp với Drive, NAS hoặc Google Photos"),
    ("tasks", "Tác vụ", "Theo dõi tiến độ, tạm dừng, đổi số luồng"),
    ("set", "Cài đặt", "Tài khoản, số luồng, nén, thư mục tạm"),
]


class SignIn(PageSuite):

    def polls(self):
        return self.account.ask({"count": "brim_poll"})["count"]

    def start_sign_in(self):
        """From the first card to the code on screen; returns (dc, uc)."""
        before = len(self.log.replies("login_start"))
        self.click("#lgo")
        reply = self.wait_reply("login_start", before + 1)[-1]["ok"]
        self.wait(lambda: self.text(".code") == reply["uc"], what="the user code")
        return reply["dc"], reply["uc"]

    def card_note(self):
        return self.text("#login .note")

    def signed_out_card(self):
        """The first card under virtual time, with any session the program
        still holds (a late approval of an earlier test) dropped."""
        self.open()
        self.js_async("await inv('logout');")
        self.open(fake_timers=True)
        self.account.ask({"me": ME})
        self.wait(lambda: self.visible("#lgo"))

    def test_1_card_at_start_without_a_session(self):
        self.open()
        self.wait(lambda: self.visible("#lgo"), what="the sign-in card")
        self.assertTrue(self.js("return document.getElementById('app').hidden;"))
        self.assertEqual(self.text("#lgo"), "Đăng nhập bằng tài khoản Kelmora")
        self.assertEqual(self.js("return [...document.querySelectorAll('.feat span')].map((e) => e.textContent);"),
                         ["Tải đa luồng, tự chọn số luồng", "Nén ZIP / 7z / RAR", "Nhiều tác vụ cùng lúc",
                          "Đồng bộ máy ⇄ Drive / NAS"])
        self.assertIn("Phiên bản 1.2.0", self.text("#login"))
        self.assertIsNone(self.card_note())
        # No screen has taken drops yet: a drop on the card changes nothing.
        self.emit("drag-drop", {"paths": ["/tmp/x"]})
        self.settle()
        self.assertTrue(self.js("return document.getElementById('app').hidden && !document.querySelector('.plist');"))
        self.shot("signin-card")

    def test_2_login_start_failure_offers_retry(self):
        self.open(fake_timers=True)
        self.account.ask({"script": "brim_start", "once": True,
                          "reply": {"status": 500, "json": {"error": "Máy chủ đang bảo trì"}}})
        self.click("#lgo")
        self.wait(lambda: self.card_note(), what="the failure note")
        self.assertEqual(self.card_note(), "Máy chủ đang bảo trì")
        self.assertEqual(self.text("#lgo"), "Thử lại")
        dc, uc = self.start_sign_in()
        self.assertTrue(uc)
        self.click("#lcx")

    def test_3_expiry_after_600000_ms(self):
        self.open(fake_timers=True)
        self.start_sign_in()
        # Jump the clock close to the limit without running timers, then step.
        self.js("window.__clock.setSystemTime(Date.now() + 598000);")
        base = self.polls()
        answered = len(self.log.replies("login_poll"))
        self.tick(2000)  # 600000 ms since the code: not more than the limit, so one more poll
        self.wait(lambda: self.polls() == base + 1, what="the poll at 600000 ms")
        self.wait_reply("login_poll", answered + 1)
        self.tick(2000)  # 602000 ms: expired, no poll in this tick
        self.wait(lambda: self.card_note() == "Mã đăng nhập đã hết hạn. Hãy thử lại.", what="the expiry note")
        self.tick(20000)
        self.settle()
        self.assertEqual(self.polls(), base + 1)
        self.assertTrue(self.visible("#lgo"))

    def test_4_denial_shows_the_service_text(self):
        self.open(fake_timers=True)
        dc, _ = self.start_sign_in()
        self.account.ask({"deny": dc})
        self.tick(2000)
        self.wait(lambda: self.card_note() == "Bạn đã bấm Từ chối trên trang web.", what="the denial")
        self.tick(4000)
        self.settle()
        self.assertEqual(self.polls(), 1)

    def test_5_cancel_and_a_newer_attempt_drop_a_late_approval(self):
        self.open(fake_timers=True)
        self.account.ask({"me": ME})
        dc, _ = self.start_sign_in()
        # This poll's answer (an approval) is held back at the server.
        self.account.ask({"approve": dc, "token": "late-session"})
        self.account.ask({"script": "brim_poll", "once": True,
                          "reply": {"json": {"st": "ok", "tok": "late-session"}, "delay_ms": 1500}})
        self.tick(2000)
        self.wait(lambda: self.polls() == 1, what="the held poll")
        self.click("#lcx")  # "Huỷ": back to the first card, no message
        self.wait(lambda: self.visible("#lgo") and self.text("#lgo") == "Đăng nhập bằng tài khoản Kelmora")
        self.assertIsNone(self.card_note())
        _, uc2 = self.start_sign_in()  # a newer attempt is on screen when the old reply lands
        self.wait(lambda: any("ok" in r and r["ok"] for r in self.log.replies("login_poll")),
                  what="the late approval")
        self.settle()
        self.assertTrue(self.js("return document.getElementById('app').hidden;"))
        self.assertEqual(self.text(".code"), uc2)
        self.assertEqual(self.js("return document.getElementById('toast').textContent;"), "")
        self.click("#lcx")
        self.tick(6000)
        self.settle()
        self.assertEqual(self.polls(), 1)

    def test_5b_no_poll_is_sent_while_the_last_is_unanswered(self):
        self.signed_out_card()
        self.start_sign_in()
        asked = len(self.log.calls("login_poll"))
        answered = len(self.log.replies("login_poll"))
        # The server takes its time over the first poll: the ticks meanwhile ask nothing.
        self.account.ask({"script": "brim_poll", "once": True,
                          "reply": {"json": {"st": "wait"}, "delay_ms": 1500}})
        self.tick(2000)
        self.wait(lambda: self.polls() == 1, what="the held poll")
        for _ in range(3):
            self.tick(2000)
        self.settle()
        self.assertEqual(len(self.log.calls("login_poll")), asked + 1)
        # Once it is answered, the next tick asks again.
        self.wait(lambda: len(self.log.replies("login_poll")) > answered, what="the held reply")
        self.settle()
        self.tick(2000)
        self.wait(lambda: self.polls() == 2, what="the next poll")
        self.click("#lcx")
        self.settle()
        self.assertEqual((self.polls(), len(self.log.calls("login_poll"))), (2, asked + 2))

    def test_6_sign_in_polls_every_2000_ms_and_lands_on_upload(self):
        self.signed_out_card()
        opened_before = len(self.log.opened())
        dc, uc = self.start_sign_in()
        url = self.log.replies("login_start")[-1]["ok"]["url"]
        self.assertEqual(self.log.opened()[opened_before:], [url])  # the command opened the page
        self.assertEqual(self.log.replies("login_start")[-1]["ok"]["opened"], True)
        self.assertEqual(self.text("#lst p.mu"),
                         "Trình duyệt đã mở trang Kelmora. Kiểm tra mã bên dưới trùng với mã trên trang rồi bấm Cho phép.")
        self.assertEqual((self.text("#lurl"), self.text("#lre")), (url, "Mở lại trình duyệt"))
        self.shot("signin-code")
        # "Mở lại trình duyệt" opens the same page again.
        self.click("#lre")
        self.wait(lambda: self.log.opened()[opened_before:] == [url, url], what="the page opened again")

        self.tick(1999)
        self.settle()
        self.assertEqual(self.polls(), 0)
        self.tick(1)
        self.wait(lambda: self.polls() == 1, what="the first poll")
        self.tick(2000)
        self.wait(lambda: self.polls() == 2, what="the second poll")
        self.assertEqual(self.log.calls("login_poll")[-1], {"dc": dc})

        self.account.ask({"approve": dc, "token": "session-1"})
        self.tick(2000)
        self.wait(lambda: self.visible("#app"), what="the application")
        self.assertTrue(self.js("return document.getElementById('login').hidden;"))
        self.assertEqual(self.js("return S.view;"), "up")
        self.assertEqual(self.text("#vt"), "Tải lên")
        self.assertIn("Đã đăng nhập: lan@example.com", self.text("#toast"))
        self.assertEqual(self.text("#mebox .av"), "L")
        self.assertEqual(self.text("#mebox b"), "Lan Nguyễn")
        self.assertEqual(self.text("#mebox small"), "lan@example.com")
        # Polling is over.
        self.tick(6000)
        self.settle()
        self.assertEqual(self.polls(), 3)
        self.shot("signed-in-upload")

    def test_7_navigation_reaches_every_screen(self):
        self.open()
        self.wait(lambda: self.visible("#app"), what="the application from the stored session")
        self.assertEqual(self.js("return [...document.querySelectorAll('#nav > *')].map((e) => e.dataset.v || e.className);"),
                         ["up", "zipup", "split", "down", "files", "sync", "sep", "tasks", "set"])
        self.assertTrue(self.js("return !!document.querySelector('#nav button[data-v=tasks] #tbd[hidden]');"))
        for key, title, subtitle in VIEWS:
            self.click(f'#nav button[data-v="{key}"]')
            self.wait(lambda: self.js("return S.view;") == key, what=f"screen {key}")
            self.assertEqual(self.text("#vt"), title)
            self.assertEqual(self.text("#vs"), subtitle)
            self.assertEqual(self.js("return [...document.querySelectorAll('#nav button.on')].map((b) => b.dataset.v);"), [key])
            self.assertEqual(self.js("return document.getElementById('view').classList.contains('full');"), key == "files")
            # Only the file manager, the sync and the tasks screen put buttons into the header.
            self.assertEqual(self.text("#topr") == "", key not in ("files", "sync", "tasks"))
        self.click(f'#nav button[data-v="up"]')
        self.click("#mebox")
        self.wait(lambda: self.js("return S.view;") == "set", what="the settings from the account box")

    def test_8_drops_reach_the_upload_list(self):
        self.open()
        self.wait(lambda: self.visible("#app"))
        self.wait(lambda: self.visible("#drop"))
        self.emit("drag-enter", None)
        self.assertTrue(self.js("return document.getElementById('drop').classList.contains('over');"))
        self.emit("drag-leave", None)
        self.assertFalse(self.js("return document.getElementById('drop').classList.contains('over');"))
        # While settings are shown the drop switches to the upload screen.
        self.click('#nav button[data-v="set"]')
        self.emit("drag-drop", {"paths": []})
        self.settle()
        self.assertEqual(self.js("return S.view;"), "set")
        self.emit("drag-drop", {"paths": ["/home/lan/Ảnh", "/home/lan/a.txt"]})
        self.wait(lambda: self.js("return S.view;") == "up")
        self.assertEqual(self.js("return [...document.querySelectorAll('.plist .p')].map((e) => e.title);"),
                         ["/home/lan/Ảnh", "/home/lan/a.txt"])
        self.emit("drag-enter", None)
        self.emit("drag-drop", {"paths": ["/home/lan/a.txt", "/srv/b"]})
        self.settle()
        self.assertFalse(self.js("return document.getElementById('drop').classList.contains('over');"))
        self.assertEqual(self.js("return [...document.querySelectorAll('.plist .p')].map((e) => e.title);"),
                         ["/home/lan/Ảnh", "/home/lan/a.txt", "/srv/b"])

    def test_9a_a_rejected_stored_session_shows_the_service_text(self):
        self.account.ask({"script": "brim_me", "once": True,
                          "reply": {"status": 401, "json": {"error": "Phiên đăng nhập đã hết. Hãy đăng nhập lại."}}})
        self.open()
        self.wait(lambda: self.card_note() == "Phiên đăng nhập đã hết. Hãy đăng nhập lại.", what="the card with the text")
        self.assertTrue(self.js("return document.getElementById('app').hidden;"))

    def test_9z_quit_question_then_quit(self):
        # The session was dropped above; sign in again so the frame is shown.
        self.open(fake_timers=True)
        self.account.ask({"me": ME})
        dc, _ = self.start_sign_in()
        self.account.ask({"approve": dc, "token": "session-2"})
        self.tick(2000)
        self.wait(lambda: self.visible("#app"))

        self.emit("ask-quit", None)
        self.wait(lambda: self.visible("#modal .card"), what="the question")
        self.assertEqual(self.text("#modal h3"), "Thoát Brimvale?")
        self.assertEqual(self.text("#modal p"),
                         "Đang có tác vụ chạy. Thoát bây giờ sẽ dừng các tác vụ (tệp đã tải xong vẫn được giữ).")
        self.assertEqual(self.js("return [...document.querySelectorAll('#modal button')].map((b) => b.textContent);"),
                         ["Huỷ", "Thoát"])
        self.shot("quit-question")
        self.click("#modal button[data-r='0']")
        self.wait(lambda: self.js("return document.getElementById('modal').hidden;"))
        self.assertEqual(self.log.calls("quit"), [])

        self.emit("ask-quit", None)
        self.assertEqual(self.js("return window.__pageErrors;"), [])
        self.session_gone = True
        try:
            self.click("#modal button[data-r='1']")
        except WebDriverException:
            pass  # the program may end before the click is answered
        self.wait(lambda: self.log.exit_code() is not None, what="the program to end")
        self.assertEqual(self.log.calls("quit"), [{}])
        self.assertEqual(self.log.exit_code(), 0)


class SignInWithoutABrowser(PageSuite):
    """A machine where nothing opens web links: the window's launcher is the
    real one, on a desktop with no application at all."""

    extra_args = ["--real-launch"]

    def suite_env(self):
        # The system's data folders without their applications: what the web view
        # needs stays, and no program is registered for any link.
        share = os.path.join(self.tmp, "share")
        os.makedirs(share)
        for entry in os.listdir("/usr/share"):
            if entry != "applications":
                os.symlink(os.path.join("/usr/share", entry), os.path.join(share, entry))
        config = os.path.join(self.tmp, "no-config")
        os.makedirs(config)
        return {"XDG_DATA_DIRS": share, "XDG_CONFIG_DIRS": config}

    def test_the_card_shows_the_address_and_what_failed(self):
        self.open(fake_timers=True)
        self.wait(lambda: self.visible("#lgo"), what="the sign-in card")
        self.js("window.__copied = []; navigator.clipboard.writeText = (t) => { __copied.push(t); return Promise.resolve(); };")
        self.click("#lgo")
        reply = self.wait_reply("login_start")[-1]["ok"]
        self.assertEqual(reply["opened"], False)
        self.wait(lambda: self.text(".code") == reply["uc"], what="the user code")
        self.assertEqual(self.text("#lst p.mu"), "Không mở được trình duyệt. Hãy mở địa chỉ bên dưới trong trình duyệt, "
                                                 "kiểm tra mã trùng với mã trên trang rồi bấm Cho phép.")
        self.assertEqual((self.text("#lurl"), self.text("#lre")), (reply["url"], "Thử mở trình duyệt"))
        self.click("#lcp")
        self.wait(lambda: self.js("return __copied;") == [reply["url"]], what="the address copied")
        toasts = "return [...document.querySelectorAll('#toast > div')].map((t) => [t.className, t.textContent]);"
        self.wait(lambda: ["ok", "Đã sao chép địa chỉ"] in self.js(toasts), what="the copy notice")
        # Trying the browser again tells what failed, in the page's language.
        self.click("#lre")
        want = ["err", "Không mở được trình duyệt: máy này chưa có trình duyệt nào được đặt làm mặc định."]
        self.wait(lambda: want in self.js(toasts), what="the failure text")
        self.assertEqual(self.log.opened(), [reply["url"], reply["url"]])
        self.shot("signin-no-browser")


if __name__ == "__main__":
    unittest.main()
