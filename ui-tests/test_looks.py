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


    # ---- the smallest window, toasts of ended work, tooltips over the menu ----

    def smallest_window(self):
        """The window at its smallest size (900 x 600) for the rest of the test."""
        was = self.driver.get_window_size()
        self.addCleanup(self.driver.set_window_size, was["width"], was["height"])
        self.driver.set_window_size(900, 600)
        self.wait(lambda: self.js("return [innerWidth, innerHeight];") == [900, 600], what="the smallest window")

    def outside(self, css, box):
        """The elements of `css` whose box is not inside the box of `box` (a
        selector; "window" for the window)."""
        return self.js("""const sel = arguments[0], box = arguments[1];
            return [...document.querySelectorAll(sel)].filter((e) => e.getClientRects().length).filter((e) => {
              const r = e.getBoundingClientRect();
              const b = box === 'window' ? {left: 0, top: 0, right: innerWidth, bottom: innerHeight}
                : (e.closest(box) || document.querySelector(box)).getBoundingClientRect();
              return r.left < b.left - 0.5 || r.top < b.top - 0.5 || r.right > b.right + 0.5 || r.bottom > b.bottom + 0.5;
            }).map((e) => e.outerHTML.slice(0, 80));""", css, box)

    def test_the_smallest_window_keeps_every_control_in_sight(self):
        files = [{"id": "F%d" % i, "name": "Báo cáo tháng %d.pdf" % i, "mimeType": "application/pdf", "size": "1024",
                  "modifiedTime": "2026-12-01T08:00:00.000Z"} for i in range(1, 4)]
        self.enter("up", {"fm_list": files, "drive_quota": ["4831838208", "16106127360"], "sync_list": [],
                          "drive_ls": [], "albums": []})
        self.smallest_window()
        # The side bar holds every screen's button and the update notice, its navigation unscrolled.
        self.js("S.upd = {v: '1.3.0', cur: '1.2.0', newer: true, date: '', notes: '', size: 0, page: '', url: ''}; updPaint();")
        self.assertTrue(self.visible("#upd"))
        self.assertEqual(self.js("const n = document.getElementById('nav'); return n.scrollHeight - n.clientHeight;"), 0)
        self.assertEqual(self.outside("#nav button, #updgo, #mebox", "window"), [])
        # Path settings: long paths get the row's free width, inside their card.
        self.js("Object.assign(S.cfg, {temp_dir: '/home/ha/Tài liệu dự án/Hồ sơ khách hàng năm 2026/tạm',"
                " rar_path: '/opt/rar/bin/rar-6.24'}); go('set');")
        self.settle()
        self.assertEqual(self.outside("#s_tmp, #s_tmpk, #s_rar", ".card"), [])
        widths = self.js("return ['s_tmp', 's_rar'].map((id) => { const e = document.getElementById(id);"
                         " return e.getBoundingClientRect().width / e.closest('.card').getBoundingClientRect().width; });")
        for w in widths:
            self.assertGreater(w, 0.4, widths)
        self.assertEqual(self.js("return document.getElementById('s_rar').scrollWidth <= document.getElementById('s_rar').clientWidth;"), True)
        self.shot("looks-small-settings")
        # The file manager's bar: its hint, and every action for one chosen item, within the bar.
        self.js("go('files');")
        self.wait(lambda: self.qs(".fr"), what="the list")
        bar = "const a = document.getElementById('fact'); return a.scrollWidth - a.clientWidth;"
        self.assertEqual(self.js(bar), 0)
        self.js("document.querySelector('.fr input[type=checkbox]').click();")
        self.settle()
        self.assertEqual(self.js("return document.querySelectorAll('#fact button').length;"), 10)
        self.assertEqual(self.js(bar), 0)
        self.assertEqual(self.outside("#fact button", "#fact"), [])
        self.shot("looks-small-files")
        # The sync editor's buttons show without scrolling the dialog.
        self.js("go('sync');")
        self.click("#sadd")
        self.wait(lambda: self.visible("#modal .acts"), what="the editor")
        self.settle()
        self.assertGreater(self.js("const c = document.querySelector('#modal .card'); return c.scrollHeight - c.clientHeight;"), 0)
        self.assertEqual(self.outside("#modal .acts button", "#modal .card"), [])
        self.assertEqual(self.outside("#modal .acts button", "window"), [])
        self.shot("looks-small-sync-editor")

    def test_no_toast_of_work_that_has_ended(self):
        pair = {"id": "p1", "name": "Ảnh", "local": "/home/ha/Ảnh", "dest": {"t": "nas", "path": "/mnt/nas"},
                "label": "NAS › /mnt/nas", "mode": "up", "del": False, "every": 0, "on": True, "last": 0, "msg": "", "task": None}
        sync_task = dict(task(9, "running"), kind="sync", title="Đồng bộ Ảnh")
        self.enter("sync", {"sync_list": [pair], "sync_run": 9, "tasks": [sync_task]})
        self.click('.pair [data-k="run"]')
        self.wait(lambda: ["ok", "Đã bắt đầu đồng bộ"] in self.toasts(), what="the start")
        # The run ends well before the toast's own time: its end replaces it.
        self.js("__answer.tasks = [Object.assign({}, arguments[0], {st: 'done', result: '3 tệp'})]; return pollTasks();", sync_task)
        self.settle()
        self.assertEqual(self.toasts(), [["ok", "Xong: Đồng bộ Ảnh — 3 tệp"]])
        # An upload into the open folder, cancelled: its "in progress" goes too.
        self.js("document.getElementById('toast').textContent = '';")
        self.js("Object.assign(__answer, {fm_list: [], drive_quota: ['0', '0'], start_upload: 7, tasks: [arguments[0]]}); go('files');",
                task(7, "running"))
        self.wait(lambda: self.js("return !!S.fm && S.fm.items !== null;"), what="the list")
        self.emit("drag-drop", {"paths": ["/home/ha/a.txt"]})
        self.wait(lambda: any(t[1].startswith("Đang tải lên") for t in self.toasts()), what="the upload's toast")
        self.js("__answer.tasks = [Object.assign({}, arguments[0], {st: 'cancelled'})]; return pollTasks();", task(7, "running"))
        self.settle()
        self.assertEqual(self.toasts(), [])
        # A move that answers: "Đang di chuyển…" leaves with its answer.
        self.js("""window.__moved = null; Object.assign(__answer, {fm_list: [{id: 'F1', name: 'a.txt', mimeType: 'text/plain'}],
                   drive_ls: [], fm_move: () => new Promise((ok) => { __moved = ok; })}); go('files');""")
        self.wait(lambda: self.qs(".fr"), what="the list")
        self.js("document.querySelector('.fr input[type=checkbox]').click(); fmDo('move');")
        self.click('#modal [data-p="ok"]')
        self.wait(lambda: ["info", "Đang di chuyển…"] in self.toasts(), what="the move's toast")
        self.js("__moved(1);")
        self.wait(lambda: ["info", "Đang di chuyển…"] not in self.toasts(), what="the move's toast to leave")
        self.assertEqual(self.toasts(), [["ok", "Đã chuyển 1 mục vào “Drive của tôi”"]])

    def test_tooltips_wait_while_the_context_menu_is_open(self):
        files = [{"id": "F1", "name": "Báo cáo quý 3.pdf", "mimeType": "application/pdf", "size": "10"},
                 {"id": "F2", "name": "Ghi chú.txt", "mimeType": "text/plain", "size": "10"}]
        self.enter("files", {"fm_list": files, "drive_quota": ["0", "0"]})
        self.wait(lambda: self.qs(".fr"), what="the list")
        titled = "return [...document.querySelectorAll('[title]')].filter((e) => !e.closest('#ctx')).length;"
        self.assertGreater(self.js(titled), 0)
        self.js("""const e = document.querySelector('.fr .t'); const r = e.getBoundingClientRect();
            e.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
              clientX: r.left + 5, clientY: r.top + 5}));""")
        self.assertTrue(self.visible("#ctx"))
        # Nothing the pointer crosses may put a tooltip over the menu.
        self.assertEqual(self.js(titled), 0)
        self.shot("looks-context-menu")
        # Closed (Escape, a press beside it, a choice): the tooltips are back.
        self.driver.find_element("css selector", "body").send_keys("\ue00c")
        self.wait(lambda: not self.visible("#ctx"), what="the menu to close")
        self.assertEqual(self.js("return document.querySelectorAll('[data-tip]').length;"), 0)
        self.assertEqual(self.js("return [document.querySelector('.fr .t').title, document.getElementById('fre').title];"),
                         ["Báo cáo quý 3.pdf", "Làm mới"])


class LooksDark(Looks):
    """The same in the dark palette (the page follows a dark GTK theme)."""

    dark = "-dark"
