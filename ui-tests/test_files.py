"""The file-manager screen in the real web view against the real dispatcher and
the fake Drive: browsing, the search's 400 ms debounce in virtual time, the
order (Vietnamese collation, numbers as numbers, folders first), selection by
mouse and keys, the context menu, the footer and quota, replies that come too
late, hostile names shown as text, screenshots."""

import atexit
import datetime
import json
import os
import shutil
import tempfile
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import DriveSuite

DIRM = "application/vnd.google-apps.folder"
OLD = "2026-11-02T08:00:00.000Z"

ME = {
    "name": "Hà Trần", "email": "ha@example.com", "g": 0, "mx": 0, "web": "https://web.example/brimvale",
    "acc": [
        {"k": "a1", "em": "ha@gmail.com", "dr": 1, "ph": 1, "off": 0, "lim": 0, "lnk": 1},
        {"k": "a2", "em": "work@gmail.com", "dr": 1, "ph": 0, "off": 0, "lim": 0, "lnk": 0},
        {"k": "a3", "em": "photos@gmail.com", "dr": 0, "ph": 1, "off": 0, "lim": 0, "lnk": 0},
    ],
}

HOSTILE_IMG = '<img src=x onerror=alert(1)>'
HOSTILE_BTN = '<button data-a="empty">.zip'


def now_rfc3339():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def drive():
    return [
        ("D1", {"name": "Tài liệu", "mimeType": DIRM, "modifiedTime": OLD}),
        ("D2", {"name": "2024", "mimeType": DIRM, "parents": ["D1"], "modifiedTime": OLD}),
        ("D3", {"name": "Ảnh", "mimeType": DIRM, "modifiedTime": OLD, "starred": True}),
        ("F1", {"name": "Ảnh 2.jpg", "mimeType": "image/jpeg", "size": "3000", "modifiedTime": OLD}),
        ("F2", {"name": "anh 10.jpg", "mimeType": "image/jpeg", "size": "1000", "modifiedTime": "2026-10-01T08:00:00.000Z"}),
        ("F3", {"name": "báo cáo.pdf", "mimeType": "application/pdf", "size": str(5 * 1024 * 1024),
                "modifiedTime": now_rfc3339(), "starred": True, "shared": True}),
        ("F4", {"name": HOSTILE_IMG, "mimeType": "text/plain", "size": "0", "modifiedTime": ""}),
        ("F5", {"name": HOSTILE_BTN, "mimeType": "application/zip", "size": "0", "webViewLink": "",
                "modifiedTime": OLD}),
        ("F6", {"name": "Zeta.mp4", "mimeType": "video/mp4", "size": "1000", "modifiedTime": OLD}),
        ("F7", {"name": "ghi chú.txt", "mimeType": "text/plain", "size": "10", "parents": ["D2"]}),
        ("T1", {"name": "cũ.txt", "mimeType": "text/plain", "size": "7", "trashed": True, "modifiedTime": OLD}),
    ]


QUOTA = {"limit": "16106127360", "usage": "1073741824"}

# Elements the hostile names would make if they reached markup as markup.
INJECTED = "return document.querySelectorAll('#view img, #view button[data-a=\"empty\"], #ctx img').length;"


# What the file and folder dialogs answer: two files of a folder that is there
# (the file manager starts no download into a folder that is not).
_PICK_ROOT = tempfile.mkdtemp(prefix="brimvale-pick-")
atexit.register(shutil.rmtree, _PICK_ROOT, True)
PICKED = os.path.join(_PICK_ROOT, "tải lên")
os.makedirs(PICKED)
for _name in ("a.txt", "b.txt"):
    with open(os.path.join(PICKED, _name), "w", encoding="utf-8") as _f:
        _f.write(_name)


class FilesBase(DriveSuite):
    pick = f"{PICKED}/a.txt|{PICKED}/b.txt"

    def enter(self, files=None, quota=QUOTA, me=ME):
        """Seeds the Drive, signs in under virtual time and opens the screen."""
        self.seed(drive() if files is None else files, quota)
        self.sign_in(me)
        n = len(self.log.replies("fm_list"))
        self.click('#nav button[data-v="files"]')
        self.loaded(n)

    def right_click(self, el):
        """A right click at the element's middle, as the window delivers one
        (the driver's own right click ends in a left-button click)."""
        self.js("""const e = arguments[0]; const r = e.getBoundingClientRect();
            const at = {bubbles: true, cancelable: true, button: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2};
            e.dispatchEvent(new MouseEvent('mousedown', at)); e.dispatchEvent(new MouseEvent('contextmenu', at));
            e.dispatchEvent(new MouseEvent('mouseup', at));""", el)

    def typed(self, el, text, value):
        """Types into `el` and waits until the field holds `value`."""
        el.send_keys(text)
        self.eventually(lambda: self.js("return arguments[0].value;", el), value)

    def loaded(self, before):
        """Waits for the next fm_list reply and for the page to show it."""
        self.wait_reply("fm_list", before + 1)
        self.wait(lambda: self.js("return !!S.fm && S.fm.items !== null;"), what="the list")
        self.settle()

    def reload_after(self, fn):
        n = len(self.log.replies("fm_list"))
        fn()
        self.loaded(n)

    def names(self):
        return self.js("return [...document.querySelectorAll('#flist .fr .nm .t')].map((e) => e.textContent);")

    def selected(self):
        return self.js("return [...document.querySelectorAll('#flist .fr.on .nm .t')].map((e) => e.textContent);")

    def row(self, name):
        rows = self.js("return [...document.querySelectorAll('#flist .fr')].filter((r) => r.querySelector('.t').textContent === arguments[0]);", name)
        self.assertEqual(len(rows), 1, name)
        return rows[0]

    def select(self, *names):
        self.js("document.getElementById('flist').focus();")
        self.key(Keys.ESCAPE)
        for i, n in enumerate(names):
            chain = ActionChains(self.driver)
            if i:
                chain.key_down(Keys.CONTROL).click(self.row(n)).key_up(Keys.CONTROL)
            else:
                chain.click(self.row(n))
            chain.perform()
        self.eventually(lambda: sorted(self.selected()), sorted(names))

    def acts(self):
        return self.js("return [...document.querySelectorAll('#fact [data-a]')].map((b) => b.dataset.a);")

    def menu(self):
        return self.js("const m = document.getElementById('ctx'); if (!m || m.hidden) return null;"
                       "return [...m.children].map((e) => e.tagName === 'HR' ? '-' : e.dataset.a);")

    def key(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def mod_key(self, mod, key):
        ActionChains(self.driver).key_down(mod).send_keys(key).key_up(mod).perform()

    def list_calls(self):
        return self.log.calls("fm_list")


class Files(FilesBase):
    maxDiff = None

    def test_1_browse_order_footer_and_hostile_names(self):
        self.enter()
        self.assertEqual(self.list_calls()[-1], {"k": "a1", "view": "dir", "id": "root", "q": ""})
        self.assertEqual(self.js("return [...document.querySelectorAll('#facc option')].map((o) => [o.value, o.textContent]);"),
                         [["a1", "ha@gmail.com (tài khoản đăng nhập Kelmora)"], ["a2", "work@gmail.com"]])
        # By name: folders first; accents and case make no difference; numbers as numbers.
        by_name = ["Ảnh", "Tài liệu", HOSTILE_BTN, HOSTILE_IMG, "Ảnh 2.jpg", "anh 10.jpg", "báo cáo.pdf", "Zeta.mp4"]
        self.assertEqual(self.names(), by_name)
        self.assertEqual(self.js(INJECTED), 0)
        self.assertEqual(self.js("return document.querySelectorAll('#flist .fr .t')[3].title;"), HOSTILE_IMG)
        self.assertEqual(self.js("return [...document.querySelectorAll('#flist .fh span')].map((s) => s.textContent);"),
                         ["", "Tên ↑", "Sửa lần cuối", "Dung lượng"])
        # The cells of one row: icon class, name marks, date, size.
        cells = self.js("""return [...document.querySelectorAll('#flist .fr')].map((r) => [
            r.querySelector('svg.i').classList.contains('d'), !!r.querySelector('.nm .st'), !!r.querySelector('.nm .sh[title="Đã chia sẻ"]'),
            r.querySelector('.dt').textContent, r.querySelector('.sz').textContent]);""")
        self.assertEqual([c[0] for c in cells], [True, True] + [False] * 6)
        self.assertEqual(cells[0][1:3], [True, False])
        self.assertEqual(cells[6][1:3], [True, True])
        self.assertEqual([c[4] for c in cells], ["—", "—", "", "", "2.93 KB", "1000 B", "5.00 MB", "1000 B"])
        self.assertRegex(cells[6][3], r"^\d\d:\d\d$")  # today: the time
        self.assertRegex(cells[4][3], r"^0?2/11/2026$")  # another day: the date
        self.assertEqual(cells[3][3], "")
        self.assertEqual(self.text("#fcnt"), "8 mục · 5.00 MB")
        self.wait(lambda: self.text("#fquo") == "Đã dùng 1.00 GB / 15.0 GB", what="the quota")
        self.assertEqual(self.js("return document.querySelector('#fquo .qbar i').style.width;"), "6.7%")
        self.assertEqual(self.log.calls("drive_quota"), [{"k": "a1"}])
        self.assertEqual(self.js("return [...document.querySelectorAll('#fnew [data-n]')].map((b) => b.dataset.n);"),
                         ["mkdir", "upf", "upd"])
        self.assertEqual(self.text("#fact"), "Chọn tệp để chia sẻ link, tải xuống, di chuyển hoặc xoá. Nhấp đúp để mở, chuột phải để xem thêm.")
        # The account list shows its whole label; the section names give way instead.
        self.assertTrue(self.js("""const s = document.getElementById('facc'), cs = getComputedStyle(s);
            const c = document.createElement('canvas').getContext('2d'); c.font = cs.font;
            return c.measureText(s.options[s.selectedIndex].text).width <=
              s.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) + 1;"""))
        self.shot("files-light")

        # Sorting repaints from the loaded items, without a request.
        reply = [x["name"] for x in self.log.replies("fm_list")[-1]["ok"]]
        calls = len(self.list_calls())
        self.js("const s = document.getElementById('fsort'); s.value = 'size'; s.dispatchEvent(new Event('change'));")
        folders = [n for n in reply if n in ("Ảnh", "Tài liệu")]
        ties = [n for n in reply if n in ("anh 10.jpg", "Zeta.mp4")]
        zero = [n for n in reply if n in (HOSTILE_BTN, HOSTILE_IMG)]
        self.assertEqual(self.names(), folders + ["báo cáo.pdf", "Ảnh 2.jpg"] + ties + zero)
        self.assertTrue(self.js("return document.querySelector('#fasc svg path').getAttribute('d').startsWith('M12 5v14');"))  # sortdn
        self.click("#fasc")
        self.eventually(self.names, folders + zero + ties + ["Ảnh 2.jpg", "báo cáo.pdf"])
        self.click('#flist .fh [data-h="modifiedTime"]')  # another key: newest first
        sort_state = "return [S.fm.sort, S.fm.asc, document.getElementById('fsort').value];"
        self.eventually(lambda: self.js(sort_state), ["modifiedTime", False, "modifiedTime"])
        same = [n for n in reply if n in ("Ảnh 2.jpg", HOSTILE_BTN, "Zeta.mp4")]
        self.assertEqual(self.names(), folders + ["báo cáo.pdf"] + same + ["anh 10.jpg", HOSTILE_IMG])
        self.click('#flist .fh [data-h="modifiedTime"]')  # the same key flips
        self.eventually(self.names, folders + [HOSTILE_IMG, "anh 10.jpg"] + same + ["báo cáo.pdf"])
        self.assertEqual(self.text('#flist .fh [data-h="modifiedTime"]'), "Sửa lần cuối ↑")
        self.click('#flist .fh [data-h="name"]')
        self.eventually(self.names, by_name)
        self.assertEqual(len(self.list_calls()), calls)

        # Into a folder by double click, deeper, back by the breadcrumb and Backspace.
        self.reload_after(lambda: ActionChains(self.driver).double_click(self.row("Tài liệu")).perform())
        self.assertEqual(self.list_calls()[-1], {"k": "a1", "view": "dir", "id": "D1", "q": ""})
        self.assertEqual(self.names(), ["2024"])
        self.reload_after(lambda: ActionChains(self.driver).double_click(self.row("2024")).perform())
        self.assertEqual(self.names(), ["ghi chú.txt"])
        self.assertEqual(self.js("return [...document.querySelectorAll('#fcr button')].map((b) => b.textContent);"),
                         ["Drive của tôi", "Tài liệu", "2024"])
        self.reload_after(lambda: self.click('#fcr button[data-cr="1"]'))
        self.assertEqual(self.names(), ["2024"])
        self.js("document.getElementById('flist').focus();")
        self.reload_after(lambda: self.key(Keys.BACKSPACE))
        self.assertEqual(self.list_calls()[-1]["id"], "root")
        self.assertEqual(len(self.qs("#fcr button")), 1)
        # Opening a file asks for its web link, or Drive's open link when it has none.
        opened = len(self.log.opened())
        ActionChains(self.driver).double_click(self.row("Ảnh 2.jpg")).perform()
        ActionChains(self.driver).double_click(self.row(HOSTILE_BTN)).perform()
        self.wait(lambda: len(self.log.opened()) >= opened + 2, what="two opened links")
        self.assertEqual(self.log.opened()[opened:],
                         ["https://drive.google.com/file/d/F1/view?usp=drivesdk", "https://drive.google.com/open?id=F5"])
        self.assertEqual(self.js(INJECTED), 0)
        # A quota without a limit.
        for quota, text in [({"limit": "0", "usage": "0"}, ""), ({"usage": "2048"}, "Đã dùng 2.00 KB (không giới hạn)")]:
            self.google.ask({"quota": quota})
            quotas = len(self.log.replies("drive_quota"))
            self.reload_after(lambda: self.click("#fre"))
            self.wait_reply("drive_quota", quotas + 1)
            self.wait(lambda: self.text("#fquo") == text, what=f"quota {text!r}")

    def test_2_search_debounce_sections_and_opening_from_a_section(self):
        self.enter()
        calls = len(self.list_calls())
        q = self.q("#fq")
        self.typed(q, "  báo", "  báo")
        self.tick(399)
        self.typed(q, " cáo ", "  báo cáo ")
        self.tick(399)
        self.settle()
        self.assertEqual(len(self.list_calls()), calls)  # each key restarted the timer
        self.reload_after(lambda: self.tick(1))
        self.assertEqual(self.list_calls()[calls:], [{"k": "a1", "view": "search", "id": "", "q": "báo cáo"}])
        self.assertEqual(self.text("#fcr"), "Kết quả tìm “báo cáo”")
        self.assertEqual(self.js("return document.querySelectorAll('#fsec button.on').length;"), 0)
        self.assertEqual(self.names(), ["báo cáo.pdf"])
        self.assertEqual(self.text("#fnew"), "")
        # Escape in the field: empty search at once, no timer left behind.
        self.typed(q, "x", "  báo cáo x")
        self.reload_after(lambda: q.send_keys(Keys.ESCAPE))
        self.tick(1000)
        self.settle()
        self.assertEqual(self.list_calls()[-1], {"k": "a1", "view": "dir", "id": "root", "q": ""})
        self.assertEqual(len(self.list_calls()), calls + 2)
        # Blanks only: the section, not a search.
        self.typed(q, "   ", "   ")
        self.reload_after(lambda: self.tick(400))
        self.assertEqual(self.list_calls()[-1]["view"], "dir")
        q.clear()
        # Each section's arguments, its label and its empty text.
        for sec, label in [("recent", "Gần đây"), ("starred", "Có gắn sao"), ("shared", "Được chia sẻ với tôi"), ("trash", "Thùng rác")]:
            with self.subTest(section=sec):
                self.reload_after(lambda: self.click(f'#fsec button[data-s="{sec}"]'))
                self.assertEqual(self.list_calls()[-1], {"k": "a1", "view": sec, "id": "", "q": ""})
                self.assertEqual(self.text("#fcr"), label)
                self.assertEqual(self.js("return [...document.querySelectorAll('#fsec button.on')].map((b) => b.dataset.s);"), [sec])
        self.assertEqual(self.names(), ["cũ.txt"])
        self.assertEqual(self.text("#fnew"), "Dọn sạch thùng rác")
        self.assertEqual(self.text("#fact"), "Chọn mục để khôi phục hoặc xoá vĩnh viễn.")
        # Nothing opens in the trash.
        calls = len(self.list_calls())
        ActionChains(self.driver).double_click(self.row("cũ.txt")).perform()
        self.settle()
        self.assertEqual(len(self.list_calls()), calls)
        # From "Có gắn sao" a folder opens as root › folder; Backspace goes back to the root.
        self.reload_after(lambda: self.click('#fsec button[data-s="starred"]'))
        self.assertIn("Ảnh", self.names())
        self.reload_after(lambda: ActionChains(self.driver).double_click(self.row("Ảnh")).perform())
        self.assertEqual(self.list_calls()[-1], {"k": "a1", "view": "dir", "id": "D3", "q": ""})
        self.assertEqual(self.js("return [...document.querySelectorAll('#fcr button')].map((b) => b.textContent);"), ["Drive của tôi", "Ảnh"])
        self.assertEqual(self.names(), [])
        self.assertEqual(self.text("#flist .em"), "Thư mục trống. Kéo thả tệp vào đây để tải lên.")
        self.js("document.getElementById('flist').focus();")
        self.reload_after(lambda: self.key(Keys.BACKSPACE))
        self.assertEqual(self.list_calls()[-1]["id"], "root")
        # A search that finds nothing; then the search box's folder opens from the results.
        self.typed(q, "không có", "không có")
        self.reload_after(lambda: self.tick(400))
        self.assertEqual(self.text("#flist .em"), "Không tìm thấy tệp nào khớp.")
        q.clear()
        self.typed(q, "Tài", "Tài")
        self.reload_after(lambda: self.tick(400))
        self.reload_after(lambda: ActionChains(self.driver).double_click(self.row("Tài liệu")).perform())
        self.assertEqual(self.js("return [S.fm.q, document.getElementById('fq').value, S.fm.sec, S.fm.stack.map((c) => c.id)];"),
                         ["", "", "dir", ["root", "D1"]])
        # Leaving and coming back keeps the place.
        self.click('#nav button[data-v="set"]')
        self.reload_after(lambda: self.click('#nav button[data-v="files"]'))
        self.assertEqual(self.list_calls()[-1]["id"], "D1")

    def test_3_selection_menu_and_keys(self):
        self.enter()
        act = ActionChains
        self.row("Ảnh 2.jpg").click()
        self.eventually(self.selected, ["Ảnh 2.jpg"])
        self.eventually(self.acts, ["share", "down", "move", "trash", "link", "rename", "copy", "star", "info", "clear"])
        self.assertEqual(self.js("return document.querySelector('#fact b').textContent;"), "1 mục đã chọn")
        act(self.driver).key_down(Keys.CONTROL).click(self.row("Zeta.mp4")).key_up(Keys.CONTROL).perform()
        self.eventually(self.selected, ["Ảnh 2.jpg", "Zeta.mp4"])
        self.eventually(self.acts, ["share", "down", "move", "trash", "copy", "star", "clear"])
        # Shift adds the range from the anchor (the last toggled row); the others stay.
        act(self.driver).key_down(Keys.SHIFT).click(self.row("anh 10.jpg")).key_up(Keys.SHIFT).perform()
        self.eventually(self.selected, ["Ảnh 2.jpg", "anh 10.jpg", "báo cáo.pdf", "Zeta.mp4"])
        self.assertEqual(self.text("#fcnt"), "8 mục · 5.00 MB · đã chọn 4 (5.00 MB)")
        # Ctrl+click on a selected row takes it out.
        act(self.driver).key_down(Keys.CONTROL).click(self.row("báo cáo.pdf")).key_up(Keys.CONTROL).perform()
        self.eventually(self.selected, ["Ảnh 2.jpg", "anh 10.jpg", "Zeta.mp4"])
        # Rows are not rebuilt by a selection change.
        self.js("window.__row = document.querySelector('#flist .fr');")
        self.row("Tài liệu").click()
        self.eventually(self.selected, ["Tài liệu"])
        self.assertTrue(self.js("return window.__row === document.querySelector('#flist .fr');"))
        # A right click on a row of a multiple selection keeps it.
        self.js("document.getElementById('flist').focus();")
        self.mod_key(Keys.CONTROL, "a")
        self.eventually(lambda: len(self.selected()), 8)
        self.right_click(self.row("anh 10.jpg"))
        self.eventually(lambda: len(self.selected()), 8)
        self.eventually(self.menu, ["share", "-", "down", "move", "copy", "star", "-", "trash"])
        self.assertEqual(self.js("return document.querySelector('#ctx [data-a=\"star\"]').textContent;"), "Gắn sao")
        self.assertEqual(self.js("return document.querySelector('#ctx [data-a=\"trash\"]').className;"), "dan")
        # Escape hides the menu only.
        self.key(Keys.ESCAPE)
        self.eventually(self.menu, None)
        self.eventually(lambda: len(self.selected()), 8)
        self.key(Keys.ESCAPE)
        self.eventually(self.selected, [])
        # A right click on an unselected row selects it alone; one folder: "Mở".
        self.right_click(self.row("Tài liệu"))
        self.eventually(self.selected, ["Tài liệu"])
        self.eventually(self.menu, ["open", "share", "-", "down", "rename", "move", "copy", "star", "info", "-", "trash"])
        self.assertEqual(self.js("return document.querySelector('#ctx [data-a=\"open\"]').textContent;"), "Mở")
        # The menu stays 8 px inside the window.
        pos = self.js("const m = document.getElementById('ctx'); const r = m.getBoundingClientRect();"
                      "return [r.right <= innerWidth - 8, r.bottom <= innerHeight - 8];")
        self.assertEqual(pos, [True, True])
        # A press outside hides it; the empty area clears the selection.
        act(self.driver).move_to_element_with_offset(self.q("#flist"), 0, 0).perform()
        self.js("document.getElementById('flist').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));")
        self.eventually(self.menu, None)
        self.js("document.getElementById('flist').dispatchEvent(new MouseEvent('click', {bubbles: true}));")
        self.eventually(self.selected, [])
        # The section menus.
        self.js("document.getElementById('flist').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 5000, clientY: 5000}));")
        self.eventually(self.menu, ["mkdir", "upf", "upd", "-", "refresh"])
        pos = self.js("const r = document.getElementById('ctx').getBoundingClientRect(); return [Math.round(innerWidth - r.right), Math.round(innerHeight - r.bottom)];")
        self.assertEqual(pos, [8, 8])
        self.key(Keys.ESCAPE)
        # One file: "Mở trên web" and "Sao chép link"; starred: "Bỏ gắn sao".
        self.right_click(self.row("báo cáo.pdf"))
        self.eventually(self.menu, ["open", "share", "link", "-", "down", "rename", "move", "copy", "star", "info", "-", "trash"])
        self.assertEqual(self.js("return [document.querySelector('#ctx [data-a=\"open\"]').textContent, document.querySelector('#ctx [data-a=\"star\"]').textContent,"
                                 "document.querySelector('#fact [data-a=\"star\"]').getAttribute('aria-label')];"),
                         ["Mở trên web", "Bỏ gắn sao", "Bỏ gắn sao"])
        self.shot("files-menu")
        self.key(Keys.ESCAPE)
        # After a click on a check box the keys wait until the focus leaves it.
        box = self.js("return document.querySelectorAll('#flist .fr input')[5];")
        box.click()
        self.eventually(lambda: sorted(self.selected()), sorted({"báo cáo.pdf", self.names()[5]}))
        # Escape is left to the box; the space after it (which reaches the page
        # after it) takes the box's row out again.
        self.key(Keys.ESCAPE, Keys.SPACE)
        self.eventually(self.selected, ["báo cáo.pdf"])
        self.js("document.getElementById('flist').focus();")
        self.key(Keys.ESCAPE)
        self.eventually(self.selected, [])
        # Enter opens the one selected item; the clear button empties the selection.
        self.row("Tài liệu").click()
        self.reload_after(lambda: self.key(Keys.ENTER))
        self.assertEqual(self.list_calls()[-1]["id"], "D1")
        self.row("2024").click()
        self.click('#fact [data-a="clear"]')
        self.eventually(self.selected, [])
        # Trash section: its bar and menus.
        self.reload_after(lambda: self.click('#fsec button[data-s="trash"]'))
        self.row("cũ.txt").click()
        self.eventually(self.acts, ["restore", "delete", "clear"])
        self.right_click(self.row("cũ.txt"))
        self.eventually(self.menu, ["restore", "delete"])
        self.key(Keys.ESCAPE)
        self.eventually(self.menu, None)
        self.js("document.getElementById('flist').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 50, clientY: 50}));")
        self.eventually(self.menu, ["empty"])
        self.key(Keys.ESCAPE)
        self.eventually(self.menu, None)
        self.reload_after(lambda: self.click('#fsec button[data-s="recent"]'))
        self.js("document.getElementById('flist').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 50, clientY: 50}));")
        self.eventually(self.menu, ["refresh"])
        self.reload_after(lambda: self.click('#ctx [data-a="refresh"]'))
        self.eventually(self.menu, None)

    def held(self, status=0):
        """Holds the next Drive listing back until end_delays (or answers it late with `status`)."""
        self.google.ask({"fail": {"method": "GET", "glob": "/drive/v3/files", "delay_ms": 120000, "status": status}})
        arrived = len(self.google.ask({"log": {"method": "GET", "glob": "/drive/v3/files"}})["log"])
        return lambda: len(self.google.ask({"log": {"method": "GET", "glob": "/drive/v3/files"}})["log"]) > arrived

    def switch(self, k):
        self.reload_after(lambda: self.js("const s = document.getElementById('facc'); s.value = arguments[0];"
                                          "s.dispatchEvent(new Event('change'));", k))

    def test_4_late_replies_are_dropped(self):
        self.enter()
        # A folder's listing held back; the root's comes first; the late one is dropped.
        came = self.held()
        n = len(self.log.replies("fm_list"))
        ActionChains(self.driver).double_click(self.row("Tài liệu")).perform()
        self.wait(came, what="the held listing")
        self.reload_after(lambda: self.click('#fcr button[data-cr="0"]'))
        shown = self.names()
        self.google.ask({"end_delays": None})
        self.wait_reply("fm_list", n + 2)
        self.settle()
        self.assertEqual(self.names(), shown)
        self.assertEqual([r["ok"][0]["name"] for r in self.log.replies("fm_list")[n:]][-1], "2024")

        # Another account while a load is pending: the earlier account's reply is
        # dropped although its folder and search are the same; the quota is asked anew.
        came = self.held()
        n = len(self.log.replies("fm_list"))
        self.click("#fre")
        self.wait(came, what="the held listing")
        self.switch("a2")
        self.assertEqual(self.list_calls()[-1], {"k": "a2", "view": "dir", "id": "root", "q": ""})
        self.assertEqual(self.log.calls("drive_quota")[-1], {"k": "a2"})
        shown = self.names()
        self.google.ask({"put": {"id": "N1", "meta": {"name": "Mới.txt", "mimeType": "text/plain"}}})
        self.google.ask({"end_delays": None})
        self.wait_reply("fm_list", n + 2)
        self.settle()
        self.assertIn("Mới.txt", [x["name"] for x in self.log.replies("fm_list")[-1]["ok"]])
        self.assertEqual(self.names(), shown)

        # The earlier account's failure still shows its toast; the list stays the new account's.
        came = self.held(status=404)
        n = len(self.log.replies("fm_list"))
        self.click("#fre")
        self.wait(came, what="the held listing")
        self.switch("a1")
        shown = self.names()
        self.assertIn("Mới.txt", shown)
        self.google.ask({"end_delays": None})
        self.wait_reply("fm_list", n + 2)
        self.wait_toast("Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).", err=True)
        self.assertEqual(self.names(), shown)

        # A failed load of the current view: the message row, and the refresh tries again.
        self.google.ask({"fail": {"method": "GET", "glob": "/drive/v3/files", "status": 404}})
        self.reload_after(lambda: self.click("#fre"))
        self.assertEqual(self.text("#flist .em"), "Không tải được danh sách. Bấm Làm mới để thử lại.")
        self.assertEqual(self.text("#fcnt"), "0 mục · 0 B")
        self.reload_after(lambda: self.click("#fre"))
        self.assertIn("Mới.txt", self.names())

    def test_5_no_drive_account(self):
        me = dict(ME, acc=[ME["acc"][2]])
        self.seed(drive())
        self.sign_in(me)
        calls = len(self.list_calls())
        self.click('#nav button[data-v="files"]')
        self.wait(lambda: self.visible(".fm-none"), what="the card")
        self.assertEqual(self.text(".fm-none"), "Chưa có tài khoản Google Drive")
        self.assertIsNone(self.js("return S.dropTo;"))
        opened = len(self.log.opened())
        self.click("#fweb")
        self.wait(lambda: self.log.opened()[opened:] == ["https://web.example/brimvale"], what="the web page")
        self.assertEqual(len(self.list_calls()), calls)


class FilesDark(FilesBase):
    """The screen with a dark GTK theme: the page follows it."""

    def suite_env(self):
        return dict(FilesBase.suite_env(self), GTK_THEME="Adwaita:dark")

    def test_screen_dark(self):
        self.enter()
        self.assertTrue(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"))
        self.select("báo cáo.pdf")
        # The account list shows its whole label; the section names give way instead.
        self.assertTrue(self.js("""const s = document.getElementById('facc'), cs = getComputedStyle(s);
            const c = document.createElement('canvas').getContext('2d'); c.font = cs.font;
            return c.measureText(s.options[s.selectedIndex].text).width <=
              s.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) + 1;"""))
        self.shot("files-dark")


if __name__ == "__main__":
    unittest.main()
