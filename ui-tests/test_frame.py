"""The page's shared pieces inside the real web view: the formatters, the
dialogs and toasts, the account helpers, hostile remote text wherever the frame
shows it, and screenshots in the light and the dark palette."""

import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import PageSuite

HOSTILE = [
    '<img src=x onerror=alert(1)>',
    '"><b data-evil=1>',
    "'><b data-evil=1>",
    '<button data-a="empty">',
    '</textarea><b data-evil=1>',
    '&lt;b&gt;',
]

# Elements any of the strings above would make if they reached markup as markup.
INJECTED = "return document.querySelectorAll('[data-evil], img[src=x], button[data-a], textarea').length;"

ME = {"name": "Minh", "email": "minh@example.com", "g": 0, "acc": [], "mx": 0, "web": ""}


# What has the focus: a dialog button by its answer, else the element's id or its screen key.
FOCUSED = """const e = document.activeElement;
return !e || e === document.body ? null : (e.dataset.r ? 'r' + e.dataset.r : e.id || e.dataset.v || e.tagName);"""


class DialogKeys:
    """Dialogs answered from the keyboard, in each palette's suite."""

    def keys(self, *keys, shift=False):
        chain = ActionChains(self.driver)
        if shift:
            chain.key_down(Keys.SHIFT)
        chain.send_keys(*keys)
        if shift:
            chain.key_up(Keys.SHIFT)
        chain.perform()

    def focused(self):
        return self.js(FOCUSED)

    def test_confirm_boxes_answer_from_the_keyboard(self):
        self.open(fake_timers=True)
        self.wait(lambda: self.visible("#lgo"))
        self.js("S.me = arguments[0]; showApp(); paintMe(); nav(); go('set'); window.answers = [];"
                "document.querySelector('#nav button[data-v=\"tasks\"]').focus();", ME)
        ask = "confirmBox('Huỷ tác vụ?', 'Các tệp đã tải xong vẫn được giữ.', 'Huỷ tác vụ').then((v) => answers.push(v));"
        self.js(ask)
        # The focus starts on the safe answer; Tab goes round the two buttons only.
        self.assertEqual(self.focused(), "r0")
        went = []
        for shift in (False, False, True, True, False):
            self.keys(Keys.TAB, shift=shift)
            went.append(self.focused())
        self.assertEqual(went, ["r1", "r0", "r1", "r0", "r1"])
        # The button Tab reached shows it.
        self.assertNotEqual(self.js("return getComputedStyle(document.activeElement).outlineStyle;"), "none")
        # Enter answers with the focused button; the focus goes back where it was.
        self.keys(Keys.ENTER)
        self.wait(lambda: self.js("return answers.length;") == 1)
        self.assertTrue(self.js("return document.getElementById('modal').hidden;"))
        self.assertEqual(self.focused(), "tasks")
        # Enter at once declines.
        self.js(ask)
        self.keys(Keys.ENTER)
        self.wait(lambda: self.js("return answers.length;") == 2)
        self.assertEqual(self.js("return answers;"), [True, False])
        self.assertEqual(self.focused(), "tasks")
        # Focus put behind the open dialog comes back into it; Escape closes it unanswered.
        self.js(ask)
        self.js("document.querySelector('#nav button[data-v=\"up\"]').focus();")
        self.assertEqual(self.focused(), "r0")
        self.keys(Keys.ESCAPE)
        self.wait(lambda: self.js("return document.getElementById('modal').hidden;"))
        self.settle()
        self.assertEqual(self.js("return answers;"), [True, False])
        self.assertEqual(self.focused(), "tasks")

    def test_tab_stays_inside_any_dialog(self):
        self.open(fake_timers=True)
        self.wait(lambda: self.visible("#lgo"))
        self.js("S.me = arguments[0]; showApp(); paintMe(); nav(); go('set');"
                "document.querySelector('#nav button[data-v=\"sync\"]').focus();", ME)
        # A text prompt: the field, then its two buttons, round again.
        self.js("promptBox('Đổi tên', 'Tên mới', 'a');")
        self.assertEqual(self.focused(), "pv")
        went = []
        for _ in range(3):
            self.keys(Keys.TAB)
            went.append(self.focused())
        self.assertEqual(went, ["r0", "r1", "pv"])
        self.keys(Keys.ESCAPE)
        self.wait(lambda: self.js("return document.getElementById('modal').hidden;"))
        self.assertEqual(self.focused(), "sync")
        # A dialog without controls keeps the focus on itself.
        self.js("modal(h`<h3>Thông tin</h3><p>chỉ có chữ</p>`);")
        self.keys(Keys.TAB)
        self.assertTrue(self.js("return document.activeElement === document.querySelector('#modal .card');"))
        self.js("closeModal();")
        self.assertEqual(self.focused(), "sync")


class Frame(DialogKeys, PageSuite):

    def test_formatters(self):
        self.open(fake_timers=True)
        cases = {
            "fmtB": [(0, "0 B"), (1023, "1023 B"), (1024, "1.00 KB"), (1536, "1.50 KB"), (10239, "10.00 KB"),
                     (10240, "10.0 KB"), (5 * 1024 ** 3, "5.00 GB"), (2048 * 1024 ** 4, "2048.0 TB"),
                     ("x", "0 B"), (None, "0 B"), ("2048", "2.00 KB")],
            "fmtT": [(45, "45 giây"), (59.4, "59 giây"), (59.6, "1 phút 0 giây"), (125, "2 phút 5 giây"),
                     (3600, "1 giờ 0 phút"), (3725, "1 giờ 2 phút"), (-5, "0 giây"), ("x", "0 giây")],
            "base": [("C:\\", "C:"), ("/home/lan/Ảnh/", "Ảnh"), ("/", "/"), ("a\\b/c.txt", "c.txt"), ("", "")],
            "esc": [("a & <b> \"c\" 'd'", "a &amp; &lt;b&gt; &quot;c&quot; &#39;d&#39;"), (None, ""), (5, "5")],
        }
        for fn, table in cases.items():
            got = self.js(f"return arguments[0].map((v) => {fn}(v));", [v for v, _ in table])
            self.assertEqual(got, [want for _, want in table], fn)
        self.assertEqual(self.js("return esc();"), "")
        self.assertEqual(self.js("return fmtB(1024 ** 6) === (1024 * 1024).toFixed(1) + ' TB';"), True)

        now = self.js("return Math.floor(Date.now() / 1000);")
        got = self.js("const n = arguments[0]; return [0, undefined, n + 30, n - 30, n - 90, n - 7200, n - 2 * 86400]"
                      ".map((t) => ago(t)).concat([new Date((n - 2 * 86400) * 1000).toLocaleString('vi-VN')]);", now)
        self.assertEqual(got[:6], ["chưa chạy", "chưa chạy", "vừa xong", "vừa xong", "1 phút trước", "2 giờ trước"])
        self.assertEqual(got[6], got[7])

        self.assertEqual(self.js("""
            S.me = {acc: [{k: 'a', em: 'a@x', dr: 1, ph: 0, off: 0, lnk: 1}, {k: 'b', em: 'b@x', dr: 0, ph: 1, off: 0},
                          {k: 'c', em: 'c@x', dr: 1, ph: 1, off: 1}]};
            const r = [accs().map((a) => a.k), accs('dr').map((a) => a.k), accs('ph').map((a) => a.k),
                       accs().map(accLabel)];
            S.me = null;
            return r.concat([accs('dr')]);"""),
            [["a", "b"], ["a"], ["b"], ["a@x (tài khoản đăng nhập Kelmora)", "b@x"], []])
        self.assertEqual(self.js("return [ic('nope').outerHTML === undefined, String(ic('nope')), String(ic('x', 'big')).startsWith('<svg class=\"i big\"')];"),
                         [True, '<svg class="i" viewBox="0 0 24 24" aria-hidden="true"></svg>', True])
        self.assertEqual(self.js("return Object.keys(ICONS).length;"), 44)

    def test_boxes_settle_as_the_user_answers(self):
        self.open()
        self.js("window.answers = []; confirmBox('T', 'a\\nb').then((v) => answers.push(['c1', v]));")
        self.assertEqual(self.text("#modal .btn.pri"), "Đồng ý")
        # The message keeps its line breaks.
        self.assertEqual(self.js("const p = document.querySelector('#modal p'); return [p.textContent, getComputedStyle(p).whiteSpace];"),
                         ["a\nb", "pre-line"])
        self.click("#modal .btn.pri")
        self.js("confirmBox('T', 'm', 'Xoá').then((v) => answers.push(['c2', v]));")
        self.assertEqual(self.text("#modal .btn.pri"), "Xoá")
        self.click("#modal button[data-r='0']")
        # Enter on blanks gives an empty text; Escape in the field gives null.
        self.js("promptBox('Đổi tên', 'Tên mới', '   ').then((v) => answers.push(['p1', v]));")
        self.assertTrue(self.js("const i = document.getElementById('pv'); return document.activeElement === i "
                                "&& i.selectionStart === 0 && i.selectionEnd === 3;"))
        self.q("#pv").send_keys("\ue007")  # Enter
        self.js("promptBox('Đổi tên', 'Tên mới', 'x').then((v) => answers.push(['p2', v]));")
        self.q("#pv").send_keys("\ue00c")  # Escape
        self.js("promptBox('Đổi tên', 'Tên mới', ' báo cáo ').then((v) => answers.push(['p3', v]));")
        self.click("#modal .btn.pri")
        self.wait(lambda: len(self.js("return answers;")) == 5)
        self.assertEqual(self.js("return answers;"),
                         [["c1", True], ["c2", False], ["p1", ""], ["p2", None], ["p3", "báo cáo"]])

        # The backdrop, the Escape key and a newer dialog close a box without an answer.
        self.js("confirmBox('A', 'a').then((v) => answers.push(['never', v]));")
        self.js("document.getElementById('modal').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));")
        self.assertTrue(self.js("return document.getElementById('modal').hidden;"))
        self.js("promptBox('B', 'b').then((v) => answers.push(['never', v]));")
        self.js("document.querySelector('#modal .card').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));")
        self.assertFalse(self.js("return document.getElementById('modal').hidden;"))  # a click on the card stays
        self.js("confirmBox('C', 'c').then((v) => answers.push(['never', v]));")
        self.assertEqual(self.js("return document.querySelectorAll('#modal .card').length;"), 1)
        self.assertEqual(self.text("#modal h3"), "C")
        self.driver.find_element("css selector", "body").send_keys("\ue00c")
        self.wait(lambda: self.js("return document.getElementById('modal').hidden;"))
        self.settle()
        self.assertEqual(len(self.js("return answers;")), 5)

    def test_toasts_expire_and_auth_failures_bring_back_the_card(self):
        self.open(fake_timers=True)
        self.wait(lambda: self.visible("#lgo"))
        self.js("toast('xong'); toast('hỏng', true);")
        self.assertEqual(self.js("return [...document.querySelectorAll('#toast > div')].map((t) => [t.className, t.textContent]);"),
                         [["ok", "xong"], ["err", "hỏng"]])
        self.tick(3499)
        self.assertEqual(len(self.qs("#toast > div")), 2)
        self.tick(1)
        self.assertEqual(self.js("return [...document.querySelectorAll('#toast > div')].map((t) => t.className);"), ["err"])
        self.tick(3500)
        self.assertEqual(len(self.qs("#toast > div")), 0)

        # A lost sign-in: the rest of the text as an error toast, then the card.
        self.js("showApp(); nav(); go('set'); fail('AUTH:Phiên đăng nhập đã hết.');")
        self.assertEqual(self.text("#toast .err"), "Phiên đăng nhập đã hết.")
        self.assertTrue(self.js("return document.getElementById('app').hidden && !document.getElementById('login').hidden;"))
        self.js("showApp(); fail({message: 'Không kết nối được'}); fail('lỗi AUTH:');")
        self.assertEqual(self.js("return [...document.querySelectorAll('#toast .err')].map((t) => t.textContent).slice(1);"),
                         ["Không kết nối được", "lỗi AUTH:"])
        self.assertFalse(self.js("return document.getElementById('app').hidden;"))

    def test_hostile_text_is_shown_as_text(self):
        for s in HOSTILE:
            with self.subTest(s=s):
                self.open(fake_timers=True)
                self.wait(lambda: self.visible("#lgo"))
                # The account server's own texts: a failed start, the user code, a failed poll.
                self.account.ask({"script": "brim_start", "once": True, "reply": {"status": 400, "json": {"error": s}}})
                self.click("#lgo")
                self.wait(lambda: self.text("#login .note") == s, what="the start failure")
                self.assertEqual(self.js(INJECTED), 0)
                self.account.ask({"script": "brim_start", "once": True,
                                  "reply": {"json": {"dc": "dc-h", "uc": s, "url": "https://kelmora.test/d"}}})
                self.account.ask({"script": "brim_poll", "once": True, "reply": {"status": 400, "json": {"error": s}}})
                self.click("#lgo")
                self.wait(lambda: self.text(".code") == s, what="the user code")
                self.assertEqual(self.js(INJECTED), 0)
                self.tick(2000)
                self.wait(lambda: self.text("#login .note") == s, what="the poll failure")
                self.assertEqual(self.js(INJECTED), 0)
                # Boxes and toasts.
                self.js("fail(arguments[0]); toast(arguments[0]); confirmBox(arguments[0], arguments[0], arguments[0]);", s)
                self.assertEqual(self.js("return [...document.querySelectorAll('#toast span')].map((t) => t.textContent);"), [s, s])
                self.assertEqual(self.js("return [...document.querySelectorAll('#modal h3, #modal p, #modal .pri')].map((e) => e.textContent);"),
                                 [s, s, s])
                self.assertEqual(self.js(INJECTED), 0)
                self.js("promptBox(arguments[0], arguments[0], arguments[0]);", s)
                self.assertEqual(self.js("return [document.getElementById('pv').value, document.querySelector('#modal .fld span').textContent];"),
                                 [s, s])
                self.assertEqual(self.js(INJECTED), 0)
                # The account box.
                self.js("closeModal(); S.me = {name: arguments[0], email: arguments[0]}; showApp(); paintMe();", s)
                self.assertEqual(self.js("return [document.querySelector('#mebox b').textContent, document.querySelector('#mebox small').textContent];"),
                                 [s, s])
                self.assertEqual(self.js(INJECTED), 0)

    def test_the_page_is_modules_around_one_state_record(self):
        self.open(fake_timers=True)
        self.assertEqual(self.js("return [...document.scripts].map((s) => [s.type, s.getAttribute('src')]);"),
                         [["module", "app.js"]])
        # Nothing of the page reaches the global scope (elements with an id are
        # there by the document's own rule).
        self.assertEqual(self.js("return arguments[0].filter((n) => n in window && window[n] !== document.getElementById(n));",
                                 self.page_names), [])
        # Every screen shown, the state record has the fields it was declared with, and takes no other.
        keys = self.js("return Object.keys(S);")
        self.js("S.me = arguments[0]; showApp(); paintMe(); nav(); for (const v of VIEWS) if (v) go(v[0]);", ME)
        self.settle()
        self.assertEqual(self.js("return Object.keys(S);"), keys)
        # (In the page's strict code the store throws; this script is not strict.)
        self.assertEqual(self.js("S.extra = 1; return [Object.isSealed(S), 'extra' in S];"), [True, False])

    def test_screens_light(self):
        self.open()
        self.wait(lambda: self.visible("#lgo"))
        self.assertEqual(self.js("return getComputedStyle(document.body).backgroundColor;"), "rgb(238, 241, 248)")
        self.shot("frame-card-light")
        self.js("S.me = arguments[0]; showApp(); paintMe(); nav(); go('up'); toast('Đã lưu cài đặt');"
                "toast('Không kết nối được máy chủ Kelmora', true); confirmBox('Thoát Brimvale?', 'Đang có tác vụ chạy.', 'Thoát');", ME)
        self.shot("frame-app-light")
        self.js("closeModal();")


class FrameDark(DialogKeys, PageSuite):
    """The same page with a dark GTK theme: the page follows it."""

    def suite_env(self):
        return {"GTK_THEME": "Adwaita:dark"}

    def test_screens_dark(self):
        self.open()
        self.wait(lambda: self.visible("#lgo"))
        self.assertTrue(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"))
        self.assertEqual(self.js("return getComputedStyle(document.body).backgroundColor;"), "rgb(11, 13, 22)")
        self.shot("frame-card-dark")
        self.js("S.me = arguments[0]; showApp(); paintMe(); nav(); go('up'); toast('Đã lưu cài đặt');"
                "toast('Không kết nối được máy chủ Kelmora', true); confirmBox('Thoát Brimvale?', 'Đang có tác vụ chạy.', 'Thoát');", ME)
        self.shot("frame-app-dark")
        self.js("closeModal();")


if __name__ == "__main__":
    unittest.main()
