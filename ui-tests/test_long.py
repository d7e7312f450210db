"""Long names and paths in the real web view, in both palettes: a local path of
120 characters on the upload screens and as a NAS destination, Drive items and
folders with 113-character names on the download screen and in the
destination picker. The two columns of a screen stay equal and inside the
window, every control stays on screen inside its card, paths are cut at their
start and names at their end; screenshots of each screen."""

import os

from harness import DriveSuite

DIRM = "application/vnd.google-apps.folder"

ME = {"name": "Hà Trần", "email": "ha@example.com", "g": 0, "mx": 0, "web": "",
      "acc": [{"k": "a1", "em": "ha@gmail.com", "dr": 1, "ph": 1, "off": 0, "lim": 0, "lnk": 0}]}

# 113 characters, no blank where a line could break.
LONG_NAME = ("Báo_cáo_tổng_hợp_doanh_thu_quý_IV_năm_2026_của_chi_nhánh_Đà_Nẵng_bản_cuối_đã_duyệt_"
             "và_ký_số_bởi_ban_giám_đốc.xlsx")
assert len(LONG_NAME) == 113

# Controls the user clicks or fills, and the rows that hold long texts.
MEASURE = """
const vw = document.documentElement.clientWidth;
const out = {off: [], cols: [], scroll: 0, cut: []};
for (const e of document.querySelectorAll('#view button, #view input:not([type=checkbox]):not([type=radio]), #view select, #view .chip')) {
  if (!e.getClientRects().length) continue;
  const r = e.getBoundingClientRect();
  const card = e.closest('.card, .foot');
  const c = card ? card.getBoundingClientRect() : {left: 0, right: vw};
  if (r.width === 0) continue;
  if (r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.left < 0 || r.right > vw + 0.5) {
    out.off.push(e.id || e.dataset.d || e.dataset.t || e.dataset.v || e.textContent.trim().slice(0, 20) || e.tagName);
  }
}
for (const g of document.querySelectorAll('#view .grid2')) {
  out.cols.push([...g.children].map((c) => Math.round(c.getBoundingClientRect().width)));
}
const v = document.getElementById('view');
out.scroll = v.scrollWidth - v.clientWidth;
for (const e of document.querySelectorAll(arguments[0])) {
  const card = e.closest('.card').getBoundingClientRect();
  const r = e.getBoundingClientRect();
  out.cut.push({long: e.textContent.length >= 100, cut: e.scrollWidth > e.clientWidth, inside: r.right <= card.right + 0.5,
    dir: getComputedStyle(e).direction, overflow: getComputedStyle(e).textOverflow});
}
return out;
"""


class Long(DriveSuite):
    """Light palette (the machine's default)."""

    dark = ""

    def suite_env(self):
        # A folder whose own path is 120 characters long, holding one file.
        home = os.path.join(self.tmp, "home")
        stem = os.path.join(home, "Tài liệu dự án")
        rest = 120 - len(stem) - 1
        self.long_path = os.path.join(stem, ("Hồ_sơ_khách_hàng_" * 10)[:rest])
        assert len(self.long_path) == 120, len(self.long_path)
        os.makedirs(self.long_path)
        with open(os.path.join(self.long_path, "a.txt"), "w", encoding="utf-8") as f:
            f.write("a")
        self.pick = self.long_path
        env = DriveSuite.suite_env(self)
        if self.dark:
            env["GTK_THEME"] = "Adwaita:dark"
        return env

    def setUp(self):
        super().setUp()
        self.seed([("D1", {"name": "Thư_mục_" + LONG_NAME[:105], "mimeType": DIRM}),
                   ("D2", {"name": "Ảnh", "mimeType": DIRM}),
                   ("F1", {"name": LONG_NAME, "mimeType": "application/vnd.ms-excel", "size": "2359296"}),
                   ("F2", {"name": "ghi chú.txt", "mimeType": "text/plain", "size": "10"})])
        self.sign_in(ME)
        if self.dark:
            self.assertTrue(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"))

    def view(self, key):
        self.click(f'#nav button[data-v="{key}"]')
        self.wait(lambda: self.js("return S.view;") == key)
        self.settle()

    def measure(self, cut):
        self.settle()
        return self.js(MEASURE, cut)

    def assert_fits(self, m, cuts):
        self.assertEqual(m["off"], [], "controls outside their card or the window")
        self.assertEqual(m["scroll"], 0, "the view is wider than the window")
        for cols in m["cols"]:
            self.assertEqual(len(set(cols)), 1, f"unequal columns {cols}")
        long = [c for c in m["cut"] if c["long"]]
        self.assertEqual(len(long), cuts)
        for c in long:
            self.assertTrue(c["cut"] and c["inside"] and c["overflow"] == "ellipsis", c)

    def shot(self, name):
        self.js("document.getElementById('toast').textContent = '';")
        return super().shot(name + self.dark)

    def test_upload_screens_with_a_120_character_path(self):
        for key in ("up", "zipup", "split"):
            self.view(key)
            n = len(self.log.replies("measure"))
            self.emit("drag-drop", {"paths": [self.long_path]})
            self.wait_reply("measure", n + 1)
            self.wait(lambda: not self.qs("#dest .spin"), what="the picker")
            # The Drive tab with a folder of a 113-character name.
            self.wait(lambda: self.qs("#dest .it"), what="the folder list")
            m = self.measure("#plist .p, #dest .it .grow")
            self.assert_fits(m, 2)
            # The path keeps its end in sight: it is cut at its start.
            self.assertEqual(m["cut"][0]["dir"], "rtl")
            self.assertTrue(self.q("#go").is_enabled())
            self.shot(f"long-{key}-drive")
        # The same path as the NAS destination.
        self.view("up")
        self.click('#dest .seg [data-t="nas"]')
        self.click('#dest [data-d="pick"]')
        self.wait(lambda: self.text("#dest .target b") == "NAS / máy › " + self.long_path)
        self.wait(lambda: not self.qs("#dest .spin"), what="the folder list")
        m = self.measure("#plist .p")
        self.assert_fits(m, 1)
        self.shot("long-up-nas")

    def test_download_screen_with_a_113_character_name(self):
        self.view("down")
        self.wait(lambda: len(self.qs("#dbr .it")) == 4, what="the Drive list")
        self.js("[...document.querySelectorAll('#dbr .it')].find((r) => r.textContent.includes(arguments[0])).querySelector('input').click();", LONG_NAME)
        self.click("#dpick")
        self.wait(lambda: self.q("#dout").get_attribute("value") == self.long_path)
        m = self.measure("#dbr .it .grow")
        # The two long names are cut; the short ones fit (folders first, "Ảnh" before "Thư_mục_…").
        self.assertEqual(m["off"], [])
        self.assertEqual(m["scroll"], 0)
        self.assertEqual(len(set(m["cols"][0])), 1, m["cols"])
        self.assertEqual([(c["long"], c["cut"]) for c in m["cut"]], [(False, False), (True, True), (True, True), (False, False)])
        self.assertTrue(all(c["inside"] for c in m["cut"]))
        for css in ("#dpick", "#dgo", "#dout"):
            self.assertTrue(self.visible(css))
        self.assertTrue(self.q("#dgo").is_enabled())
        self.shot("long-down")


class LongDark(Long):
    """The same screens in the dark palette (the page follows a dark GTK theme)."""

    dark = "-dark"
