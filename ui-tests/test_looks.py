"""How the screens look, measured in the real web view in both palettes: danger
buttons red only on hover, icons inside buttons at the button's size, an opaque
foot bar, chips with a gap, check boxes drawn in the palette, toasts below the
header's buttons, a plus sign every font has, hints for this system, a pair
that is switched off saying so, a failed deletion keeping the list, a listing
that failed after the user moved on still told, the download screen's output
field read-only in looks. The page's command call is wrapped where a test
scripts the replies; the rest goes to the real program."""

from harness import PageSuite

ME = {"name": "Hà", "email": "ha@example.com", "g": 0, "mx": 0, "web": "",
      "acc": [{"k": "a1", "em": "ha@gmail.com", "dr": 1, "ph": 1, "off": 0, "lim": 0, "lnk": 0},
              {"k": "a2", "em": "work@gmail.com", "dr": 1, "ph": 0, "off": 0, "lim": 0, "lnk": 0}]}

# Scripted replies: window.__answer[cmd] is a value, or a function of the
# arguments returning a promise; every call is recorded.
STUB = """
window.__calls = [];
window.__answer = {};
window.__real = setInvoker((c, a) => {
  __calls.push([c, a === undefined ? null : a]);
  if (c in __answer) {
    const v = __answer[c];
    return typeof v === 'function' ? v(a) : Promise.resolve(JSON.parse(JSON.stringify(v)));
  }
  return __real(c, a);
});
"""

COLOR = """const probe = document.createElement('i'); probe.style.color = arguments[0];
document.body.appendChild(probe); const c = getComputedStyle(probe).color; probe.remove(); return c;"""


def task(tid, st):
    return {"id": tid, "kind": "up", "title": "Ảnh", "dest": "Drive › Ảnh (a1)", "st": st, "stage": "Đang tải lên",
            "total": 0, "done": 0, "files": 0, "ok": 0, "err": 0, "skip": 0, "limit": 8, "active": 0, "auto": False,
            "bps": 0, "secs": 0, "log": [], "fails": [], "cur": [], "result": "", "made": [], "made_n": 0, "shared": ""}


class Looks(PageSuite):
    """Light palette (the machine's default)."""

    dark = ""

    def suite_env(self):
        return {"GTK_THEME": "Adwaita:dark"} if self.dark else {}

    def enter(self, view, answers=None):
        self.open(fake_timers=True)
        self.wait(lambda: self.visible("#lgo") or self.visible("#app"))
        self.js(STUB)
        self.js("Object.assign(__answer, arguments[0]);", answers or {})
        self.js("S.me = arguments[0]; S.os = 'linux'; showApp(); paintMe(); nav(); go(arguments[1]);", ME, view)
        self.settle()
        self.assertEqual(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"), bool(self.dark))

    def color(self, value):
        return self.js(COLOR, value)

    def style(self, css, prop):
        return self.js("return getComputedStyle(document.querySelector(arguments[0]))[arguments[1]];", css, prop)

    def toasts(self):
        return self.js("return [...document.querySelectorAll('#toast > div')].map((t) => [t.className, t.textContent]);")

    def calls(self, name):
        return [a for c, a in self.js("return __calls;") if c == name]

    def shot(self, name):
        return super().shot(name + self.dark)

    def test_buttons_icons_toasts_and_the_foot(self):
        self.enter("tasks", {"tasks": [task(1, "running")]})
        self.js_async("await pollTasks();")
        self.settle()
        # A danger button is red on hover only.
        self.assertEqual(self.style("#t1 .btn.dan", "color"), self.color("var(--tx)"))
        # Toasts come below the header, never over its buttons.
        self.js("toast('Một thông báo rất dài để thử xem nó có che nút của phần đầu trang hay không');")
        overlap = self.js("""const t = document.querySelector('#toast > div').getBoundingClientRect();
            return [...document.querySelectorAll('#topr button')].some((b) => { const r = b.getBoundingClientRect();
              return r.left < t.right && t.left < r.right && r.top < t.bottom && t.top < r.bottom; });""")
        self.assertFalse(overlap)
        self.shot("looks-tasks")
        self.js("document.getElementById('toast').textContent = '';")
        # The empty state's icon is large; icons inside the drop zone's buttons are a button's.
        self.js("__answer.tasks = []; return pollTasks();")
        self.settle()
        self.assertEqual(self.style("#view .empty > .i", "width"), "42px")
        self.js("go('up');")
        self.settle()
        self.assertEqual((self.style("#drop > .i", "width"), self.style("#upick_d .i", "width")), ("30px", "18px"))
        # The foot bar is opaque: what scrolls under it does not show through.
        self.assertEqual(self.style(".foot", "backgroundColor"), self.color("var(--bg)"))
        # Check boxes are drawn in the palette: an unchecked one has the field background.
        self.js("document.getElementById('o_pack').checked = false;")
        self.assertEqual(self.style("#o_pack", "backgroundColor"), self.color("var(--inp)"))
        self.js("document.getElementById('o_pack').checked = true;")
        self.assertEqual(self.style("#o_pack", "backgroundColor"), self.color("var(--ac)"))
        self.shot("looks-upload")

    def test_hints_for_this_system_and_the_new_album_sign(self):
        self.enter("split", {"rar_found": None, "albums": [], "volumes": [{"name": "Thư mục cá nhân", "path": "/home/ha", "net": False}],
                             "local_ls": []})
        self.wait(lambda: "RAR (cần cài rar)" in self.text("#o_fmt"))
        self.assertIn("Ghép lại bằng 7-Zip (7z x tên.001) hoặc cat tên.0* > tên.", self.text("#opts"))
        self.js("go('up');")
        self.click('#dest .seg [data-t="photos"]')
        self.wait(lambda: self.qs('#dest select[data-d="album"]'))
        self.assertEqual(self.js("return document.querySelector('#dest option[value=\"+\"]').textContent;"), "+ Tạo album mới…")
        self.click('#dest .seg [data-t="nas"]')
        self.wait(lambda: self.qs("#dest .chip"))
        self.assertIn("Gắn thư mục chia sẻ của NAS vào máy trước (trình quản lý tệp › Khác › Kết nối máy chủ, gõ smb://…; "
                      "hoặc gắn bằng mount / /etc/fstab), rồi chọn ở đây.", self.text("#dest"))
        # A chip keeps a gap between its icon and its name.
        gap = self.js("""const c = document.querySelector('#dest .chip');
            return c.querySelector('span').getBoundingClientRect().left - c.querySelector('.i').getBoundingClientRect().right;""")
        self.assertGreaterEqual(gap, 5)
        self.shot("looks-nas")

    def test_sync_pairs_switched_off_and_a_refused_deletion(self):
        pair = {"id": "p1", "name": "Ảnh", "local": "/home/ha/Ảnh", "dest": {"t": "nas", "path": "/mnt/nas"},
                "label": "NAS › /mnt/nas", "mode": "up", "del": False, "every": 5, "on": False, "last": 0, "msg": "", "task": None}
        self.enter("sync", {"sync_list": [pair], "sync_toggle": None})
        self.js("__answer.sync_del = () => Promise.reject('Không xoá được cặp đồng bộ');")
        line = lambda: self.text('.pair [data-k="mode"]')
        self.wait(lambda: line() == "Máy → nơi lưu · đang tắt, không tự chạy")
        self.js("document.querySelector('.pair .tog input').click();")
        self.wait(lambda: line() == "Máy → nơi lưu · tự chạy mỗi 5 phút")
        self.assertEqual(self.calls("sync_toggle"), [{"id": "p1", "on": True}])
        lists = len(self.calls("sync_list"))
        self.js("document.querySelector('.pair [data-k=\"del\"]').click();")
        self.wait(lambda: self.text("#modal h3") == "Xoá cặp đồng bộ?")
        self.click("#modal .btn.pri")
        self.wait(lambda: ["err", "Không xoá được cặp đồng bộ"] in self.toasts(), what="the refusal")
        self.settle()
        self.assertEqual(len(self.calls("sync_list")), lists)
        self.assertEqual(line(), "Máy → nơi lưu · tự chạy mỗi 5 phút")

    def test_download_output_field_and_a_late_listing_failure(self):
        # The first account's listing is held; the user moves to the second before it fails.
        self.enter("set", {"volumes": [{"name": "Thư mục cá nhân", "path": "/home/ha", "net": False}]})
        self.js("""window.__held = null;
            __answer.drive_ls = (a) => a.k === 'a1' ? new Promise((_, no) => { __held = no; }) : Promise.resolve([]);""")
        self.js("go('down');")
        self.wait(lambda: self.js("return !!__held;"))
        self.js("const s = document.getElementById('dacc'); s.value = 'a2'; s.dispatchEvent(new Event('change', {bubbles: true}));")
        self.wait(lambda: self.text("#dbr .em") == "Thư mục trống")
        self.js("__held('Không tải được danh sách');")
        self.wait(lambda: ["err", "Không tải được danh sách"] in self.toasts(), what="the late failure")
        self.assertEqual(self.text("#dbr .em"), "Thư mục trống")
        # The output field reads as a value set by "Chọn…" and the chips.
        self.js("document.querySelector('#dvol .chip').click();")
        self.js("const c = document.getElementById('d_pack'); if (!c.checked) c.click();")
        self.assertEqual(self.q("#dout").get_attribute("value"), "/home/ha")
        self.assertEqual((self.style("#dout", "cursor"), self.style("#dout", "backgroundColor")), ("default", self.color("var(--bg2)")))
        self.assertGreaterEqual(self.js("return document.getElementById('d_name').getBoundingClientRect().width;"), 150)
        self.js("document.getElementById('toast').textContent = '';")
        self.shot("looks-download")


class LooksDark(Looks):
    """The same in the dark palette (the page follows a dark GTK theme)."""

    dark = "-dark"
