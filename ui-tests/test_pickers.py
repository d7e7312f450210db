"""The download screen's archive name and the folder pickers in the real web
view against the real dispatcher and the fakes (the same rung as
test_transfer): the hint names the archive that will be made, every picker
lists folders in the Vietnamese order, and a chosen folder that does not exist
is told and starts no task."""

import os
import unittest

from test_transfer import DIRM, ME, TransferBase


class DownloadName(TransferBase):
    """The download screen's name field, left empty, shows the name the archive
    will get: the one item's name, else "Brimvale-" and the local time; in the
    light palette (and the dark below)."""

    def test_the_hint_is_the_archive_name(self):
        self.enter({"auto_pack_download": True})
        self.assertEqual(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"), self.dark)
        self.google.ask({"clear": None})
        for fid, name in [("N1", "ghi chú.txt"), ("N2", "bảng.csv")]:
            self.google.ask({"put": {"id": fid, "meta": {"name": name, "mimeType": "text/plain"}, "content": name}})
        self.js("__clock.setSystemTime(new Date(2026, 0, 5, 9, 30, 40));")
        self.view("down")
        self.wait(lambda: len(self.qs("#dbr .it")) == 2)
        hint = lambda: self.js("return document.getElementById('d_name').placeholder;")
        self.assertEqual(hint(), "theo mục đầu tiên")
        self.js("document.querySelectorAll('#dbr .it')[1].click();")
        self.eventually(hint, "ghi chú.txt")
        self.js("document.querySelectorAll('#dbr .it')[0].click();")
        self.eventually(hint, "Brimvale-20260105-0930")
        # The hint follows the mode's redraw and the selection going back to one.
        self.js("document.querySelector('#dopt input[value=\"all\"]').click();")
        self.settle()
        self.assertEqual(hint(), "Brimvale-20260105-0930")
        self.shot("download-name-hint" + ("-dark" if self.dark else ""))
        self.js("document.querySelectorAll('#dbr .it')[1].click();")
        self.eventually(hint, "bảng.csv")
        # What the program names the archive of the two, started with the field empty.
        self.js("document.querySelectorAll('#dbr .it')[1].click();")
        self.eventually(hint, "Brimvale-20260105-0930")
        self.wait(lambda: self.qs("#dvol .chip"))
        home_name = self.js("return S.vols.find((v) => v.path === arguments[0]).name;", self.home)
        self.js("[...document.querySelectorAll('#dvol .chip')].find((c) => c.textContent === arguments[0]).click();", home_name)
        self.started("start_download", "#dgo")
        made = lambda: [f for f in os.listdir(self.home) if f.endswith(".zip")]
        self.wait(lambda: made(), what="the archive")
        self.assertRegex(made()[0], r"^Brimvale-\d{8}-\d{4}\.zip$")


class DownloadNameDark(DownloadName):
    dark = True


# Folders whose names order differently by code point and the Vietnamese way.
FOLDERS = ["Zalo", "Ảnh", "an", "Đà Lạt", "Dự án", "Bảng", "10", "2"]
VI_ORDER = ["2", "10", "an", "Ảnh", "Bảng", "Dự án", "Đà Lạt", "Zalo"]
MISSING = "Thư mục trên máy không tồn tại"


class Pickers(TransferBase):
    """The folder pickers: folders in the Vietnamese order wherever they are
    listed, as on the file manager; a folder typed into the dialog that does not
    exist is told at once and starts no task. In the light palette (and the
    dark below)."""

    def suite_env(self):
        env = TransferBase.suite_env(self)
        for name in FOLDERS:
            os.makedirs(os.path.join(self.nas, name))
        # What the folder dialog answers: a name typed into it, never made.
        self.missing = os.path.join(self.nas, "Ảnh mới")
        self.pick = self.missing
        return dict(env, BRIMVALE_TEST_PICK=self.missing)

    def enter(self):
        # The Drive first: the screen shown at sign-in lists it at once.
        self.seed([(f"D{i}", {"name": name, "mimeType": DIRM}) for i, name in enumerate(FOLDERS)] +
                  [(fid, {"name": name, "mimeType": "text/plain"})
                   for fid, name in [("N1", "Zeta.txt"), ("N2", "ảnh bìa.jpg"), ("N3", "an.txt")]])
        self.sign_in(ME)
        self.assertEqual(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"), self.dark)

    def rows(self, css):
        return self.js("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", css)

    def test_folders_in_the_vietnamese_order_in_every_picker(self):
        self.enter()
        # The upload screens' Drive folders, then the folders of the machine.
        self.view("up")
        self.wait(lambda: self.qs("#dest .it"), what="the Drive folders")
        self.assertEqual(self.rows("#dest .it"), VI_ORDER)
        self.nas_folder(self.nas)
        self.eventually(lambda: self.rows("#dest .it"), VI_ORDER)
        self.shot("picker-order" + ("-dark" if self.dark else ""))
        # The download screen: folders first, then the files, each in that order.
        self.view("down")
        self.wait(lambda: not self.qs("#dbr .spin") and self.qs("#dbr .it"), what="the Drive list")
        self.assertEqual(self.rows("#dbr .it .grow"), VI_ORDER + ["an.txt", "ảnh bìa.jpg", "Zeta.txt"])
        # The file manager's folder picker.
        self.js("folderPick('a1', 'Di chuyển 1 mục tới', 'Chuyển vào đây').then((v) => { window.__picked = v; });")
        self.wait(lambda: self.qs("#pkl .it"), what="the picker's folders")
        self.assertEqual(self.rows("#pkl .it .grow"), VI_ORDER)
        self.click('#modal [data-p="no"]')
        self.wait(lambda: self.js("return window.__picked === null;"))

    def test_a_folder_that_does_not_exist_is_told_and_starts_no_task(self):
        self.enter()
        ups = len(self.log.calls("start_upload"))
        downs = len(self.log.calls("start_download"))
        # The upload screen: the folder from the dialog is not there.
        self.view("up")
        self.add_paths([self.src])
        self.picker_tab("nas")
        self.click('#dest [data-d="pick"]')
        self.wait(lambda: self.text("#dest .note") == MISSING, what="the picker's note")
        self.assertEqual(self.text("#dest .target b"), "NAS / máy › " + self.missing)
        self.assertEqual((self.text("#sum"), self.q("#go").is_enabled()), (MISSING, False))
        self.assertEqual([t for t in self.toasts() if t[0] == "err"], [])
        self.shot("picker-missing" + ("-dark" if self.dark else ""))
        # Missing is what the listings tell: the folder's own fails and one above it lacks
        # the next name. A file, or a root, is not called missing.
        cases = [(self.nas, False), (self.missing, True), (os.path.join(self.missing, "con", ""), True),
                 (os.path.join(self.src, "a.jpg"), False), ("/", False)]
        self.assertEqual(self.js_async("return await Promise.all(arguments[0].map((p) => localGone(p)));", [p for p, _ in cases]),
                         [want for _, want in cases])
        # A folder that was there when chosen and is gone at the start.
        gone = os.path.join(self.home, "Tạm đi")
        os.makedirs(gone)
        self.nas_folder(gone)
        self.wait(lambda: self.text("#dest .em") == "Không có thư mục con.", what="the folder's listing")
        self.assertTrue(self.q("#go").is_enabled())
        os.rmdir(gone)
        self.click("#go")
        self.wait_toast(MISSING + ": " + gone, err=True)
        self.assertEqual(self.text("#dest .note"), MISSING)
        self.assertEqual((self.text("#sum"), self.q("#go").is_enabled()), (MISSING, False))
        # The download screen's folder, from the dialog, then from the form of an earlier visit.
        self.view("down")
        self.wait(lambda: self.qs("#dbr .it"), what="the Drive list")
        self.js("[...document.querySelectorAll('#dbr .it')].find((r) => r.textContent.includes('Zeta.txt')).click();")
        self.click("#dpick")
        self.wait(lambda: self.text("#dmiss") == MISSING, what="the download screen's note")
        self.assertEqual((self.text("#dsum"), self.q("#dgo").is_enabled()), (MISSING, False))
        self.wait(lambda: self.qs("#dvol .chip"))
        home_name = self.js("return S.vols.find((v) => v.path === arguments[0]).name;", self.home)
        self.js("[...document.querySelectorAll('#dvol .chip')].find((c) => c.textContent === arguments[0]).click();", home_name)
        self.wait(lambda: self.q("#dgo").is_enabled(), what="the home folder taken")
        self.assertFalse(self.visible("#dmiss"))
        self.js("S.form.down.out = arguments[0]; document.getElementById('toast').textContent = '';", gone)
        self.click("#dgo")
        self.wait_toast(MISSING + ": " + gone, err=True)
        self.assertEqual(self.text("#dmiss"), MISSING)
        # The file manager's download asks the dialog and starts nothing either.
        n = len(self.log.replies("fm_list"))
        self.view("files")
        self.wait_reply("fm_list", n + 1)
        self.js("S.fm.sel = new Set(['N1']); fmDo('down');")
        self.wait_toast(MISSING + ": " + self.missing, err=True)
        self.settle()
        self.assertEqual((len(self.log.calls("start_upload")), len(self.log.calls("start_download"))), (ups, downs))
        # A sync pair's NAS folder: the picker says so too, and the pair check refuses it in its words.
        self.view("sync")
        self.click("#sadd")
        self.wait(lambda: self.visible("#pe_name"))
        self.js("document.getElementById('pe_local').value = arguments[0];", self.src)
        self.click('#pe_dest .seg [data-t="nas"]')
        self.click('#pe_dest [data-d="pick"]')
        self.wait(lambda: self.text("#pe_dest .note") == MISSING, what="the pair editor's note")
        n = len(self.log.replies("sync_save"))
        self.js("document.querySelector('#modal .acts [data-r=\"1\"]').click();")
        self.wait_reply("sync_save", n + 1)
        self.wait_toast("Thư mục NAS không tồn tại hoặc chưa kết nối", err=True)
        self.assertTrue(self.visible("#pe_name"))


class PickersDark(Pickers):
    dark = True


if __name__ == "__main__":
    unittest.main()
