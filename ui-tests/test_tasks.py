"""The tasks screen and the transfer board in the real web view, over scripted
task lists (the page's command call is wrapped: `tasks` answers the list the
test sets, the task commands are recorded): the controls each state shows, the
figures and links, cards kept between polls, the badge, the notices and the
link copy at a task's end, the file-list reload, the 800 ms poll in virtual
time, and the board fed from the chosen task. The board itself is driven frame
by frame through its injectable clock."""

import unittest

from harness import PageSuite

ME = {"name": "Hà", "email": "ha@example.com", "g": 0, "mx": 0, "web": "",
      "acc": [{"k": "a1", "em": "ha@gmail.com", "dr": 1, "ph": 1, "off": 0, "lim": 0, "lnk": 0}]}

MB = 1048576

STUB = """
window.__calls = [];
window.__tasks = [];
window.__copied = [];
navigator.clipboard.writeText = (t) => { __copied.push(t); return Promise.resolve(); };
window.__stub = (c, a) => {
  __calls.push([c, a === undefined ? null : a]);
  if (c === 'tasks') return Promise.resolve(JSON.parse(JSON.stringify(__tasks)));
  if (['task_pause', 'task_cancel', 'task_threads', 'tasks_clear', 'reveal', 'task_made'].includes(c)) {
    return (window.__fails || []).includes(c) ? Promise.reject('không được') : Promise.resolve(c === 'task_made' ? [] : null);
  }
  // What the file manager's reload asks.
  if (c === 'fm_list') return Promise.resolve([]);
  if (c === 'drive_quota') return Promise.resolve([0, 0]);
  return __real(c, a);
};
window.__real = setInvoker(__stub);
"""


def task(tid, st, **kw):
    t = {"id": tid, "kind": "up", "title": f"Tác vụ {tid}", "dest": "Drive › Ảnh (a1)", "st": st, "stage": "Đang tải lên",
         "total": 0, "done": 0, "files": 0, "ok": 0, "err": 0, "skip": 0, "limit": 8, "active": 0, "auto": False,
         "bps": 0, "secs": 0, "log": [], "fails": [], "cur": [], "result": "", "made": [], "made_n": 0, "shared": ""}
    t.update(kw)
    return t


class TaskScreen(PageSuite):
    """The tasks screen over scripted lists; `dark` names the palette of the shots."""

    dark = ""

    def enter(self, tasks=(), view="tasks"):
        self.open(fake_timers=True)
        self.wait(lambda: self.visible("#lgo"))
        self.js(STUB)
        # The page's one board, mounted on the test clock before any task shows: its
        # rings and streaks move only when the test fires frames.
        self.js(CLOCK + "TK.pp = PIPE.mount(null, {clock});")
        self.set_tasks(list(tasks))
        self.js("S.me = arguments[0]; showApp(); paintMe(); nav(); go(arguments[1]);", ME, view)
        self.settle()

    def shot(self, name):
        self.js("frames(1, 16);")  # the board draws on its frames
        return super().shot(name)

    def set_tasks(self, tasks):
        self.js("window.__tasks = arguments[0];", tasks)

    def poll(self, tasks=None):
        if tasks is not None:
            self.set_tasks(tasks)
        self.js_async("await pollTasks();")
        self.settle()

    def calls(self, name):
        return [a for c, a in self.js("return __calls;") if c == name]

    def card(self, tid):
        return self.js("""const c = document.getElementById('t' + arguments[0]);
            if (!c) return null;
            const sel = c.querySelector('select[data-k="thr"]');
            return {cls: c.className, pill: c.querySelector('.pill').textContent,
              head: [...c.querySelectorAll('.thead .grow > *')].map((e) => e.textContent),
              buttons: [...c.querySelectorAll('.tacts button')].map((b) => b.dataset.k + ':' + (b.title || b.textContent.trim())),
              thr: sel ? [...sel.options].map((o) => o.textContent) : null, thrValue: sel ? sel.value : null,
              bar: c.querySelector('.bar > i').style.width, stage: c.querySelector('.tstage').textContent,
              figs: [...c.querySelectorAll('.tfig > span')].map((s) => s.textContent),
              link: c.querySelector('.tlink') ? c.querySelector('.tlink').textContent : null,
              log: c.querySelector('.log') ? [...c.querySelectorAll('.log > div')].map((d) => d.textContent) : null};""", tid)

    def board(self):
        return self.js("""const b = TK.pp, el = b.el, t = (s) => el.querySelector(s).textContent;
            const st = (s) => ['k', 'n', 'p', 'ck', 'c'].map((k) => el.querySelector('[data-s="' + s + '"] [data-' + k + ']').textContent);
            const d = b._dbg;
            return {a: st('a'), b: st('b'), hud: ['s', 'd', 'e', 't'].map((k) => t('[data-h="' + k + '"]')),
              bar: el.querySelector('.pp-bar i').style.width, dir: d.dir, live: d.live, label: d.label, cc: d.cc,
              rings: d.rings.length, bicon: el.querySelector('[data-s="b"] .pp-ic svg').innerHTML,
              host: el.parentNode && el.parentNode.id, first: document.getElementById('view').firstElementChild.id};""")

    def toasts(self):
        return self.js("return [...document.querySelectorAll('#toast > div')].map((t) => [t.className, t.textContent]);")

class Tasks(TaskScreen):

    def test_cards_controls_and_figures(self):
        made = [{"id": f"m{i}", "name": f"ảnh {i}.jpg", "link": f"https://drive.example/{i}", "k": "a1"} for i in range(20)]
        tasks = [
            task(7, "running", total=4 * MB, done=MB, files=10, ok=3, err=1, skip=2, bps=MB, secs=75, active=3, limit=8),
            task(6, "paused", total=100, done=40, files=2, ok=1, limit=12, active=0, auto=True),
            task(5, "queued", stage="Đang chờ"),
            task(4, "done", total=0, stage="Xong", made=made, made_n=25, shared="reader", secs=3725),
            task(3, "failed", kind="zipup", stage="Lỗi mạng", fails=["a.txt: hỏng", "b.txt: hết chỗ"], log=["mới nhất", "cũ hơn"]),
            task(2, "cancelled", kind="sync", made_n=3),
            task(1, "done", kind="down", dest="/home/ha/Tải về", made_n=2),
            task(0, "done", kind="weird", made_n=1, made=[{"name": "x", "link": ""}], shared="reader"),
        ]
        self.enter(tasks)
        c = self.card(7)
        self.assertEqual(c["cls"], "card task running")
        self.assertEqual((c["pill"], c["head"]), ("Đang chạy", ["Tác vụ 7", "Tải lên → Drive › Ảnh (a1)"]))
        self.assertEqual(c["thr"], ["Tự động (8)", "2 luồng", "4 luồng", "8 luồng", "16 luồng", "32 luồng"])
        self.assertEqual(c["thrValue"], "8")
        self.assertEqual(c["buttons"], ["pause:Tạm dừng", "cancel:Huỷ", "info:Chi tiết"])
        self.assertEqual(c["bar"], "25%")
        self.assertEqual(c["figs"], ["1.00 MB / 4.00 MB (25%)", "Tốc độ 1.00 MB/s", "Còn khoảng 3 giây",
                                     "Tệp: 3/10 · bỏ qua 2 · 1 lỗi", "Luồng đang chạy 3/8", "Thời gian 1 phút 15 giây"])
        # Paused: thread selector and figures kept, no speed or time left; auto selects option 0;
        # a limit that is none of the choices marks no option.
        c = self.card(6)
        self.assertEqual((c["pill"], c["thrValue"], c["bar"]), ("Tạm dừng", "0", "40%"))
        self.assertEqual(c["thr"][0], "Tự động (12)")
        self.assertEqual(c["buttons"], ["resume:Tiếp tục", "cancel:Huỷ", "info:Chi tiết"])
        self.assertEqual(c["figs"], ["40 B / 100 B (40%)", "Tệp: 1/2", "Luồng đang chạy 0/12"])
        self.assertEqual(self.card(5)["buttons"], ["cancel:Huỷ", "info:Chi tiết"])
        self.assertIsNone(self.card(5)["thr"])
        c = self.card(4)
        self.assertEqual((c["bar"], c["figs"]), ("100%", ["Thời gian 1 giờ 2 phút"]))
        self.assertEqual(c["buttons"], ["copy:Sao chép link", "share:Chia sẻ…", "info:Chi tiết"])
        self.assertEqual(c["link"], "https://drive.example/0và 24 link khác")
        c = self.card(3)
        self.assertEqual((c["pill"], c["bar"], c["head"][1]), ("Lỗi", "0%", "Nén và tải lên → Drive › Ảnh (a1)"))
        self.assertEqual(self.card(2)["buttons"], ["info:Chi tiết"])
        self.assertEqual(self.card(1)["buttons"], ["reveal:Mở thư mục", "info:Chi tiết"])
        # An unknown kind: its own text as the label; a made item without a link: no copy, no links line.
        c = self.card(0)
        self.assertEqual((c["head"][1], c["buttons"], c["link"]), ("weird → Drive › Ảnh (a1)", ["share:Chia sẻ…", "info:Chi tiết"], None))
        # The board's host first, then the cards newest first.
        self.assertEqual(self.js("return [...document.getElementById('view').children].map((e) => e.id);"),
                         ["tpipe", "t7", "t6", "t5", "t4", "t3", "t2", "t1", "t0"])
        self.assertEqual(self.text("#tbd"), "3")
        self.shot("tasks-cards")

        # Details: fails then the log; shown after the next poll.
        self.js("document.querySelector('#t3 [data-k=\"info\"]').click();")
        self.wait(lambda: self.card(3)["log"] is not None)
        self.assertEqual(self.card(3)["log"], ["✕ a.txt: hỏng", "✕ b.txt: hết chỗ", "mới nhất", "cũ hơn"])

        # The controls send their commands; the card of an unchanged task keeps its element.
        self.js("document.getElementById('t7').__mark = 1; document.querySelector('#t6 .tacts select').__mark = 1;")
        before = len(self.calls("tasks"))
        for tid, key, want in [(7, "pause", {"id": 7, "on": True}), (6, "resume", {"id": 6, "on": False})]:
            self.js(f"document.querySelector('#t{tid} [data-k=\"{key}\"]').click();")
            self.wait(lambda: self.calls("task_pause") and self.calls("task_pause")[-1] == want)
        self.wait(lambda: len(self.calls("tasks")) >= before + 2)
        self.assertEqual(self.js("return [document.getElementById('t7').__mark, document.querySelector('#t6 .tacts select').__mark];"), [1, 1])
        for value, want in [("0", {"id": 7, "n": 8, "auto": True}), ("16", {"id": 7, "n": 16, "auto": False})]:
            self.js("const s = document.querySelector('#t7 select[data-k=\"thr\"]'); s.value = arguments[0];"
                    "s.dispatchEvent(new Event('change', {bubbles: true}));", value)
            self.wait(lambda: self.calls("task_threads") and self.calls("task_threads")[-1] == want)
        self.js("document.querySelector('#t5 [data-k=\"cancel\"]').click();")
        self.wait(lambda: self.text("#modal h3") == "Huỷ tác vụ?")
        self.assertEqual(self.text("#modal p"), "Các tệp đã tải xong vẫn được giữ.")
        self.assertEqual(self.text("#modal .btn.pri"), "Huỷ tác vụ")
        self.click("#modal .btn.pri")
        self.wait(lambda: self.calls("task_cancel") == [{"id": 5}])
        self.js("document.querySelector('#t1 [data-k=\"reveal\"]').click();")
        self.wait(lambda: self.calls("reveal") == [{"path": "/home/ha/Tải về"}])
        # A refused command polls no more; a refused reveal shows its text.
        self.js("window.__fails = ['task_pause', 'reveal'];")
        self.settle()
        n = len(self.calls("tasks"))
        self.js("document.querySelector('#t7 [data-k=\"pause\"]').click();")
        self.wait(lambda: len(self.calls("task_pause")) == 3)
        self.settle()
        self.assertEqual(len(self.calls("tasks")), n)
        self.js("document.querySelector('#t1 [data-k=\"reveal\"]').click();")
        self.wait(lambda: ["err", "không được"] in self.toasts())
        self.js("window.__fails = [];")
        # Share buttons hand over to the sharing dialog's own flow, without a poll.
        n = len(self.calls("tasks"))
        self.js("document.querySelector('#t4 [data-k=\"copy\"]').click();")
        self.wait(lambda: self.calls("task_made") == [{"id": 4}])
        self.settle()
        self.assertEqual(len(self.calls("tasks")), n)

        # The clear button; an empty list gives the empty card (and removes the board's host).
        self.js("document.getElementById('tclr').click();")
        self.wait(lambda: self.calls("tasks_clear") == [None])
        self.poll([])
        self.assertEqual(self.text("#view .empty h3"), "Chưa có tác vụ nào")
        self.assertEqual(self.text("#view .empty p"), "Các lượt tải lên, tải xuống và đồng bộ sẽ hiện ở đây.")
        self.assertFalse(self.js("return !!document.getElementById('tpipe');"))
        self.assertTrue(self.js("return document.getElementById('tbd').hidden;"))
        self.poll([task(9, "queued")])
        self.assertEqual(self.js("return [...document.getElementById('view').children].map((e) => e.id);"), ["tpipe", "t9"])

    def test_notices_copy_reload_and_the_poll(self):
        links = [{"name": f"tệp {i}", "link": f"https://d/{i}"} for i in range(20)]
        # Tasks that had ended before the page's first poll give no notice.
        self.enter([task(1, "done", result="Xong: 1 tệp"), task(2, "failed")])
        self.assertEqual(self.toasts(), [])
        self.assertEqual(self.js("return [...S.fin];"), [1, 2])
        self.js("fmState(); S.fmWait = {5: 1, 6: 1};")
        running = [task(6, "running"), task(5, "running"), task(4, "running"), task(3, "running")]
        self.poll(running)
        ended = [task(6, "cancelled"), task(5, "failed", stage="Hết dung lượng Drive"),
                 task(4, "done", title="Ảnh <Tết>", result="Xong: 20 tệp (1 MB)", shared="reader", made=links, made_n=25),
                 task(3, "done", title="Một", result="Xong: 1 tệp", shared="writer", made=links[:1], made_n=1)]
        self.js("S.view = 'files';")  # the file list is reloaded only while it is shown
        self.poll(ended)
        self.js("S.view = 'tasks';")
        self.assertEqual(self.toasts(), [
            ["err", "Lỗi: Tác vụ 5 — Hết dung lượng Drive"],
            ["ok", "Xong: Ảnh <Tết> — Xong: 20 tệp (1 MB)"],
            ["ok", "Xong: Một — Xong: 1 tệp"],
            ["ok", "Đã sao chép link chia sẻ của “Ảnh <Tết>”"],
            ["ok", "Đã sao chép link chia sẻ của “Một”"],
        ])
        self.assertEqual(self.js("return __copied;"),
                         ["\n".join(f"tệp {i}: https://d/{i}" for i in range(20)), "https://d/0"])
        # The wait of task 5 ends with a reload; the cancelled task 6 leaves its wait.
        self.assertEqual(self.js("return [__calls.filter((c) => c[0] === 'fm_list').length, Object.keys(S.fmWait)];"), [1, ["6"]])
        # Exactly one notice per task.
        self.poll(ended)
        self.assertEqual(len(self.toasts()), 5)

        # The 800 ms poll: while the screen is shown, or a task is active elsewhere.
        self.js("go('set');")
        self.settle()
        n = len(self.calls("tasks"))
        self.tick(800 * 4)
        self.settle()
        self.assertEqual(len(self.calls("tasks")), n)
        self.js("S.tasks = [{id: 8, st: 'queued'}];")
        self.set_tasks([task(8, "running")])
        self.tick(800)
        self.wait(lambda: len(self.calls("tasks")) == n + 1)
        self.settle()
        self.assertEqual(self.text("#tbd"), "1")
        self.tick(799)
        self.settle()
        self.assertEqual(len(self.calls("tasks")), n + 1)
        self.tick(1)
        self.wait(lambda: len(self.calls("tasks")) == n + 2)
        # One poll at a time: calls while one is in flight are dropped.
        self.js("""window.__hold = null;
            const real = setInvoker((c, a) => c === 'tasks' ? new Promise((r) => { __calls.push([c, a]); __hold = () => r([]); }) : __stub(c, a));
            window.__restore = () => { setInvoker(real); };""")
        self.settle()
        n = len(self.calls("tasks"))
        self.js("pollTasks(); pollTasks(); pollTasks();")
        self.tick(800 * 3)
        self.assertEqual(len(self.calls("tasks")), n + 1)
        self.js("__hold(); __restore();")
        self.settle()
        self.assertTrue(self.js("return document.getElementById('tbd').hidden;"))
        self.tick(800 * 3)
        self.settle()
        self.assertEqual(len(self.calls("tasks")), n + 1)
        # Nobody signed in: no poll at all.
        self.js("document.getElementById('app').hidden = true; go('tasks');")
        self.tick(800 * 2)
        self.settle()
        self.assertEqual(len(self.calls("tasks")), n + 1)

    def test_a_pause_during_packing_says_when_it_takes_effect(self):
        packing = task(3, "running", kind="zipup", stage="Đang nén 48 tệp (96.0 MB) thành .zip…", total=100, done=40)
        self.enter([packing])
        self.js("document.querySelector('#t3 [data-k=\"pause\"]').click();")
        self.wait(lambda: self.calls("task_pause") == [{"id": 3, "on": True}])
        self.wait(lambda: ["ok", "Tác vụ sẽ tạm dừng khi nén xong: việc nén đang chạy không dừng giữa chừng."] in self.toasts(),
                  what="the note on the pause")
        for stage, pill, label in [
                ("Đang nén 48 tệp (96.0 MB) thành .zip…", "Tạm dừng sau khi nén xong", "Đang nén, sẽ tạm dừng khi nén xong"),
                ("Đang chia nhỏ (96.0 MB · mỗi phần 100 MB)…", "Tạm dừng sau khi chia nhỏ xong",
                 "Đang chia nhỏ, sẽ tạm dừng khi chia nhỏ xong"),
                ("Đang tải lên 2 tệp…", "Tạm dừng", "Đang tạm dừng")]:
            self.poll([dict(packing, st="paused", stage=stage)])
            self.assertEqual((self.card(3)["pill"], self.js("return TK.pp._dbg.label;")),
                             (pill, label), stage)
        # A pause asked outside packing gives no note.
        self.poll([dict(packing, stage="Đang tải lên 2 tệp…")])
        n = len(self.toasts())
        self.js("document.querySelector('#t3 [data-k=\"pause\"]').click();")
        self.wait(lambda: len(self.calls("task_pause")) == 2)
        self.settle()
        self.assertEqual(len(self.toasts()), n)

    def test_a_task_started_here_gives_its_notice_however_it_is_first_seen(self):
        link = [{"name": "a.jpg", "link": "https://d/a"}]
        hold = """window.__hold = null;
            const real = setInvoker((c, a) => c === 'tasks' ? new Promise((r) => { __calls.push([c, a]); __hold = r; }) : __stub(c, a));
            window.__release = (list) => { setInvoker(real); __hold(list); };"""
        # No poll yet on this page (another screen is open). The first poll, asked
        # right after the start, already sees the upload done: its notice and the
        # link copy still come; a task the page did not start, ended as well, stays quiet.
        self.enter(view="set")
        self.assertEqual(self.calls("tasks"), [])
        self.set_tasks([task(9, "done", title="a.jpg", result="Xong: 1 tệp", shared="reader", made=link, made_n=1),
                        task(8, "done", result="Xong: 3 tệp")])
        self.js_async("await pollTasks(9);")
        self.settle()
        self.assertEqual(self.toasts(), [["ok", "Xong: a.jpg — Xong: 1 tệp"], ["ok", "Đã sao chép link chia sẻ của “a.jpg”"]])
        self.assertEqual(self.js("return [__copied, [...S.fin], TK.mine.size];"), [["https://d/a"], [9, 8], 0])
        # Nothing active and nothing awaited: the timer stays quiet.
        n = len(self.calls("tasks"))
        self.tick(800 * 3)
        self.settle()
        self.assertEqual(len(self.calls("tasks")), n)

        # A start whose own poll is dropped (one asked before the task existed is in
        # flight and answers without it): the timer still polls until the task's end
        # is seen, then stops.
        self.js(hold)
        self.js("pollTasks();")
        self.js("pollTasks(10);")
        self.js("__release([]);")
        self.settle()
        self.assertEqual(self.js("return [...TK.mine];"), [10])
        self.set_tasks([task(10, "failed", title="b.jpg", stage="Hết dung lượng Drive")])
        self.tick(800)
        self.wait(lambda: ["err", "Lỗi: b.jpg — Hết dung lượng Drive"] in self.toasts(), what="the failure notice")
        n = len(self.calls("tasks"))
        self.tick(800 * 3)
        self.settle()
        self.assertEqual(len(self.calls("tasks")), n)

        # A started task that is cancelled, or gone from a list asked after its start,
        # is not waited for any more (and a cancelled one gives no notice).
        for listed in ([task(11, "cancelled")], []):
            self.set_tasks(listed)
            self.js_async("await pollTasks(11);")
            self.settle()
            self.assertEqual(self.js("return TK.mine.size;"), 0, listed)
        # (The first two notices have expired by now.)
        self.assertEqual(self.toasts(), [["err", "Lỗi: b.jpg — Hết dung lượng Drive"]])

    def test_board_follows_the_chosen_task(self):
        self.enter([task(3, "done", secs=10, total=2000, done=2000, files=4, ok=4), task(2, "queued"),
                    task(1, "paused", total=MB, done=MB // 2, files=8, ok=2, err=1, skip=1, limit=6, active=2, secs=4)])
        b = self.board()
        # The first paused task wins over queued and finished ones.
        self.assertEqual((b["host"], b["first"]), ("tpipe", "tpipe"))
        self.assertEqual(b["a"], ["Điểm A · máy này", "Tác vụ 1", "8 tệp", "Còn chờ gửi", "4"])
        self.assertEqual(b["b"], ["Điểm B · nơi nhận", "Google Drive", "Ảnh (a1)", "Đã nhận", "2"])
        self.assertEqual(b["hud"], ["128.0 KB/s", "512.0 KB / 1.00 MB", "—", "—"])
        self.assertEqual((b["dir"], b["live"], b["label"], b["cc"], b["rings"]), ("up", False, "Đang tạm dừng", 6, 0))
        # Running: live figures; three files between two polls are one pulse of 3 rings.
        run = task(1, "running", total=MB, done=MB // 2, files=8, ok=2, limit=6, active=5, auto=True, bps=MB // 4, secs=4,
                   cur=["a/b/c.jpg"])
        self.poll([run])
        b = self.board()
        self.assertEqual(b["hud"], ["256.0 KB/s", "512.0 KB / 1.00 MB", "2 giây", "5 / 6 · tự động"])
        self.assertEqual((b["live"], b["label"], b["bar"]), (True, "", "50%"))
        run.update(ok=5)
        self.poll([run])
        self.assertEqual(self.board()["rings"], 3)
        # Another task shown: its earlier files give no pulse.
        down = task(9, "running", kind="down", title="Ảnh 2024", dest="/home/ha/Tải về", files=6, ok=4, total=10, done=5, limit=4)
        self.poll([down, run])
        b = self.board()
        self.assertEqual(b["dir"], "down")
        self.assertEqual(b["a"], ["Điểm A · máy này", "Thư mục tải về", "/home/ha/Tải về", "Đã nhận", "4"])
        self.assertEqual(b["b"], ["Điểm B · Google Drive", "Ảnh 2024", "6 tệp", "Còn chờ gửi", "2"])
        self.assertEqual(b["rings"], 3)  # the earlier pulse only
        self.assertEqual(self.js("return TK.ppOk;"), 4)
        # The destination kinds by their prefixes (a Drive folder named Photos stays Drive).
        for dest, name, sub, icon in [
                ("Google Photos › album “Tết” (a1)", "Google Photos", "album “Tết” (a1)", "photo"),
                ("NAS › /mnt/nas/ảnh", "NAS / thư mục", "/mnt/nas/ảnh", "nas"),
                ("Drive › Photos/2024 (a1)", "Google Drive", "Photos/2024 (a1)", "drive")]:
            self.poll([task(11, "done", dest=dest, secs=65, total=10, done=10, stage="Xong")])
            b = self.board()
            self.assertEqual(b["b"][1:3], [name, sub])
            self.assertEqual(b["bicon"], self.js("return PIPE.mount(null, {a: {ic: arguments[0]}}).el.querySelector('[data-s=\"a\"] .pp-ic svg').innerHTML;", icon))
            self.assertEqual((b["label"], b["hud"][2], b["hud"][3]), ("Hoàn tất", "Xong", "—"))
        # Leaving and coming back: the same board, attached to the new host.
        self.js("window.__board = TK.pp; go('set');")
        self.settle()
        self.assertFalse(self.js("return document.documentElement.contains(TK.pp.el);"))
        self.js("go('tasks');")
        self.settle()
        self.assertTrue(self.js("return TK.pp === __board && TK.pp.el.parentNode.id === 'tpipe';"))
        self.shot("tasks-board")


    def test_board_over_a_sequence_of_task_views_in_virtual_time(self):
        self.enter([])
        d = lambda: self.js("return TK.pp._dbg;")
        frames = lambda n: self.js("frames(arguments[0], 50); return TK.pp._dbg;", n)
        view = dict(title="Ảnh Tết", total=100 * MB, files=50)
        self.poll([task(1, "queued", limit=4, **view)])
        b = frames(20)
        self.assertEqual((len(b["lanes"]), b["live"], b["label"], b["spawned"]), (4, False, "Đang chờ tới lượt", 0))
        # Nothing moves on a waiting task: no frame, no step.
        self.assertEqual((b["running"], b["hist"]), (False, []))
        # Running at 3 MB/s on 8 threads: 8 lanes, streaks named after the items in transfer.
        self.poll([task(1, "running", limit=8, active=8, bps=3 * MB, done=10 * MB, secs=5, cur=["Tết/a.jpg", "Tết/b.mov"], **view)])
        b = frames(100)
        self.assertEqual((len(b["lanes"]), b["live"], b["label"]), (8, True, ""))
        self.assertGreater(b["spawned"], 0)
        self.assertTrue({s["name"] for s in b["streaks"]} <= {"a.jpg", "b.mov"})
        self.assertEqual(self.board()["hud"], ["3.00 MB/s", "10.0 MB / 100.0 MB", "30 giây", "8 / 8"])
        # Two files in, and 16 threads (12 lanes at most).
        self.poll([task(1, "running", limit=16, active=16, bps=3 * MB, done=20 * MB, secs=8, ok=2, **view)])
        b = frames(1)
        self.assertEqual((len(b["lanes"]), len(b["rings"])), (12, 2))
        # Paused: nothing new, the streaks on the way land, the chart falls to 0.
        self.poll([task(1, "paused", limit=16, done=20 * MB, secs=8, ok=2, **view)])
        n = d()["spawned"]
        b = frames(100)
        self.assertEqual((b["live"], b["label"], b["spawned"], b["streaks"], b["hist"][-1]), (False, "Đang tạm dừng", n, [], 0))
        self.assertFalse(b["running"])
        self.assertEqual(self.board()["hud"][0], "2.50 MB/s")  # the average: 20 MB in 8 s
        # Done: the caption, and nothing left.
        self.poll([task(1, "done", limit=16, done=100 * MB, secs=40, ok=50, **view)])
        b = frames(10)
        self.assertEqual((b["label"], len(b["rings"])), ("Hoàn tất", 3))
        self.assertEqual(self.board()["hud"][2], "Xong")
        # One sample per 0.25 s (five 50 ms frames) of the frames the board stepped: those it
        # asked for, less the one pending.
        steps = self.js("return __asked - __cbs.length;")
        self.assertLess(steps, 231)
        self.assertEqual(len(b["hist"]), steps // 5)


# A clock and a frame scheduler the test advances (each `frames(n, ms)` fires
# n frames ms apart; `__asked` counts the frames the board asked for);
# Math.random is 0.5.
CLOCK = """
window.__t = 1000; window.__cbs = []; window.__asked = 0;
Math.random = () => 0.5;
const clock = {now: () => __t, frame: (cb) => { __asked++; __cbs.push(cb); return __cbs.length; }, unframe: () => {},
  rm: !!arguments[0]};
window.frames = (n, ms) => { for (let i = 0; i < n; i++) { __t += ms; const c = __cbs.splice(0); c.forEach((f) => f()); } };
"""

# The board on a host of its own, on the test clock.
BOARD = CLOCK + """
const host = document.createElement('div');
host.id = 'bh';
host.style.cssText = 'position:fixed;left:0;top:0;width:1000px;z-index:99';
document.body.appendChild(host);
window.B = PIPE.mount(host, {clock, a: {ic: 'pc', name: 'Máy'}, b: {ic: '<b id=mk>x</b>', name: 'Drive'}});
return B._dbg.W;
"""


class Board(PageSuite):

    def mount(self, rm=False):
        self.open(fake_timers=True)
        w = self.js(BOARD, rm)
        self.assertGreater(w, 0)
        return self.js("return B._dbg;")

    def dbg(self):
        return self.js("return B._dbg;")

    def frames(self, n, ms=50):
        self.js("frames(arguments[0], arguments[1]);", n, ms)
        return self.dbg()

    def hud(self):
        return self.js("return ['s', 'd', 'e', 't'].map((k) => B.el.querySelector('[data-h=\"' + k + '\"]').textContent);")

    def test_formatters(self):
        self.open()
        # The board writes sizes and times as the rest of the page does.
        cases = [("fmtB", 512, "512 B"), ("fmtB", 1536, "1.50 KB"), ("fmtB", 15728640, "15.0 MB"),
                 ("fmtB", 262144000, "250.0 MB"), ("fmtB", 5000 * 1024 ** 4, "5000.0 TB"), ("fmtB", "x", "0 B"),
                 ("fmtT", 3725, "1 giờ 2 phút"), ("fmtT", 725, "12 phút 5 giây"), ("fmtT", 125, "2 phút 5 giây"),
                 ("fmtT", 59.4, "59 giây"), ("fmtT", -1, "0 giây"),
                 ("kindOf", "a/CLIP.MTS", "vid"), ("kindOf", "x.Heic", "img"), ("kindOf", "notes.txt", "file")]
        got = self.js("return arguments[0].map(([f, v]) => PIPE[f](v));", [[f, v] for f, v, _ in cases])
        self.assertEqual(got, [want for _, _, want in cases])
        self.assertTrue(self.js("return Object.isFrozen(PIPE) && Object.keys(PIPE).join() === 'mount,fmtB,fmtT,kindOf';"))

    def test_lanes_streaks_and_speeds(self):
        d = self.mount()
        W, H = d["W"], d["H"]
        self.assertEqual(H, 260)
        self.assertEqual(len(d["lanes"]), 4)
        # Lanes leave A at (12, H/2), fan over 84 % of the height and meet at B.
        lanes = d["lanes"]
        self.assertEqual([lanes[0]["first"], lanes[0]["last"]], [[12, H / 2], [W - 12, H / 2]])
        self.assertAlmostEqual(lanes[0]["mid"][1], H / 2 - 0.42 * H)
        self.assertAlmostEqual(lanes[3]["mid"][1], H / 2 + 0.42 * H)
        # The station icon is an icon name or the caller's markup; the caption a text.
        self.assertTrue(self.js("return !!B.el.querySelector('#mk');"))
        # Lanes follow the thread count (at most 12, 1 for a single straight one; 0 keeps the count).
        for cc, want in [(20, 12), (1, 1), (0, 1), (3, 3)]:
            self.js("B.set({live: true, cc: arguments[0]});", cc)
            d = self.frames(1)
            self.assertEqual(len(d["lanes"]), want, cc)
        self.js("B.set({cc: 1});")
        lane = self.frames(1)["lanes"][0]
        self.assertEqual([lane["first"][1], lane["mid"][1], lane["last"][1]], [H / 2] * 3)
        self.assertAlmostEqual(lane["len"], W - 24)
        self.js("B.set({cc: 4});")

        # Live at 0 B/s: nothing spawns.
        self.js("B.set({live: true, bps: 0});")
        h0 = len(self.dbg()["hist"])
        self.assertEqual(self.frames(40)["spawned"], 0)
        # The history: one sample per 0.25 s of steps.
        self.assertEqual(len(self.dbg()["hist"]) - h0, 8)
        # Rates once the smoothed speed has settled (20 s of frames): 0.5 MB/s gives the floor of
        # 1.2 streaks a second, each at 60 + 140·log2(1.5) px/s; 30 MB/s gives 10 a second.
        for bps, per_s, px in [(MB // 2, 1.2, 60 + 140 * 0.5849625007211562), (30 * MB, 10, 60 + 140 * 4.954196310386876)]:
            self.js("B.set({bps: arguments[0]});", bps)
            self.frames(400)
            d = self.dbg()
            n0, credit0 = d["spawned"], d["credit"]
            d = self.frames(200)  # 10 s
            # Every credit became a streak, at the rate asked.
            due = credit0 + per_s * 10 - d["credit"]
            self.assertAlmostEqual(d["spawned"] - n0, due, places=6)
            self.assertLess(d["credit"], 1)
            newest = min(d["streaks"], key=lambda s: s["p"])
            lane_len = d["lanes"][newest["lane"]]["len"]
            after = [s for s in self.frames(1)["streaks"] if s["id"] == newest["id"]][0]["p"]
            self.assertAlmostEqual((after - newest["p"]) * lane_len, 0.05 * px * 1.0, places=3)
        # The chart's caption with the peak.
        self.frames(11)
        self.assertEqual(self.dbg()["caption"], "Tốc độ 60 giây qua · đỉnh 30.0 MB/s")
        self.assertEqual(len(self.dbg()["hist"]), 240)
        self.shot("board-live")

        # Not live: no new streaks, the ones on the way at 500 px/s; the figure turns to the
        # average (or "—"); the chart falls to 0.
        self.js("B.set({live: false, label: 'Đang tạm dừng', avg: 2048});")
        self.assertEqual(self.hud()[0], "2.00 KB/s")
        self.js("B.set({avg: 0});")
        self.assertEqual(self.hud()[0], "—")
        d = self.dbg()
        n0 = d["spawned"]
        one = min(d["streaks"], key=lambda s: s["p"])
        d = self.frames(1)
        moved = [s for s in d["streaks"] if s["id"] == one["id"]][0]
        self.assertAlmostEqual((moved["p"] - one["p"]) * d["lanes"][one["lane"]]["len"], 25, places=3)
        d = self.frames(100)
        self.assertEqual((d["spawned"], d["streaks"]), (n0, []))
        self.assertEqual(d["hist"][-1], 0)
        self.shot("board-paused")

    def test_figures_rings_and_names(self):
        self.mount()
        cases = [({"tot": 0, "ld": 1536}, "0%", "1.50 KB"),
                 ({"tot": 2048, "ld": 512}, "25%", "512 B / 2.00 KB"),
                 ({"tot": 0, "ld": 0, "pct": 42.25}, "42.3%", "0 B"),
                 ({"tot": 100, "ld": 250}, "100%", "250 B / 100 B")]
        for rec, bar, moved in cases:
            got = self.js("B.set(arguments[0]); return [B.el.querySelector('.pp-bar i').style.width, B.el.querySelector('[data-h=\"d\"]').textContent];", rec)
            self.assertEqual(got, [bar, moved], rec)
        # A time no estimate can be (negative, endless) shows as none.
        for eta, want in [(3725, "1 giờ 2 phút"), (725, "12 phút 5 giây"), (125, "2 phút 5 giây"), ("—", "—"),
                          (-1, "—"), ("inf", "—")]:
            self.js("B.set({eta: arguments[0] === 'inf' ? Infinity : arguments[0], thr: '3 / 8'});", eta)
            self.assertEqual(self.hud()[2:], [want, "3 / 8"])
        # Arrivals: at most 3 rings, following each other; they live about 0.71 s.
        self.js("B.arrive(5);")
        self.assertEqual([g["age"] for g in self.dbg()["rings"]], [0, -0.25, -0.5])
        self.assertEqual({g["port"] for g in self.dbg()["rings"]}, {"b"})
        self.assertTrue(self.js("return B.el.querySelector('[data-s=\"b\"]').classList.contains('hit');"))
        self.assertEqual(len(self.frames(14)["rings"]), 3)  # 0.7 s: the first is at 0.98
        self.assertEqual(len(self.frames(1)["rings"]), 2)
        self.frames(20)
        self.js("B.set({dir: 'down'}); B.arrive();")
        self.assertEqual([(g["age"], g["port"]) for g in self.dbg()["rings"]], [(0, "a")])
        # Names: shortened with "…" to the space, never below 4 characters; one that would
        # overlap a name already written is left out.
        self.js("B.set({dir: 'up', live: false});")
        long = "một tên tệp rất rất dài của chuyến đi Đà Lạt tháng mười hai năm hai nghìn.jpg"
        # Streaks on one lane follow each other closely: their names would overlap.
        self.js("B.set({live: true, bps: 30 * 1048576, cc: 1, names: [arguments[0]]});", long)
        self.frames(12)
        self.js("B.set({live: false});")
        for _ in range(400):
            d = self.dbg()
            inside = [s for s in d["streaks"] if 0.28 < s["p"] < 0.84]
            if len(inside) >= 2:
                break
            self.frames(1, 10)
        written = d["written"]
        self.assertTrue(written, d["streaks"])
        for w in written:
            self.assertTrue(w["text"].endswith("…"), w["text"])
            self.assertGreaterEqual(len(w["text"]), 5)
            self.assertTrue(long.startswith(w["text"][:-1]))
        # Written names never overlap when their baselines are closer than 15 px.
        for i, a in enumerate(written):
            for b in written[i + 1:]:
                if abs(a["y"] - b["y"]) < 15:
                    self.assertFalse(a["x0"] - 8 < b["x1"] + 8 and a["x1"] + 8 > b["x0"] - 8, (a, b))
        self.assertLess(len(written), len(inside))

    def test_hidden_host_detach_and_reduced_motion(self):
        self.open(fake_timers=True)
        # A hidden host: nothing until the resize observer reports a size.
        self.js("""const h = document.createElement('div'); h.id = 'hid'; h.hidden = true;
            h.style.cssText = 'position:fixed;left:0;top:0;width:900px'; document.body.appendChild(h);
            window.B = PIPE.mount(h, {});""")
        self.assertEqual(self.dbg()["W"], 0)
        self.assertEqual(self.dbg()["lanes"], [])
        self.js("document.getElementById('hid').hidden = false;")
        self.wait(lambda: self.dbg()["W"] > 0, what="the observer's size")
        self.assertEqual(len(self.dbg()["lanes"]), 4)
        self.js("B.destroy();")
        self.assertFalse(self.js("return !!document.querySelector('#hid .pp');"))

        # Detached: the loop stops at its next frame and keeps what it holds; attached again it
        # goes on from there.
        self.js(BOARD, False)
        self.js("B.set({live: true, bps: 8 * 1048576});")
        d = self.frames(40)
        self.assertTrue(d["streaks"])
        self.js("B.el.remove();")
        d = self.frames(2)
        self.assertFalse(d["running"])
        self.assertEqual(self.js("return __cbs.length;"), 0)
        self.js("__t += 60000;")  # the time spent detached counts nothing
        self.js("B.attach(document.getElementById('bh'));")
        self.assertEqual(self.dbg()["hist"], d["hist"])
        self.assertEqual(self.dbg()["spawned"], d["spawned"])
        d2 = self.frames(1)
        self.assertTrue(d2["running"])
        self.assertAlmostEqual(d2["clock"] - d["clock"], 0.05)
        self.js("B.destroy(); document.getElementById('bh').remove();")

        # Reduced motion: one step of 0.5 s every 700 ms, on the page's timers, and no pulse.
        self.js(BOARD, True)
        self.js("B.set({live: true, bps: 1048576});")
        h0 = len(self.dbg()["hist"])
        c0 = self.dbg()["clock"]
        self.tick(700 * 4)
        d = self.dbg()
        self.assertEqual(len(d["hist"]) - h0, 4)
        self.assertAlmostEqual(d["clock"] - c0, 2.0)
        self.assertEqual(self.js("return __cbs.length;"), 0)
        self.js("B.arrive(2);")
        self.assertFalse(self.js("return B.el.querySelector('[data-s=\"b\"]').classList.contains('hit');"))
        self.js("B.destroy();")
        self.tick(700 * 2)
        self.assertEqual(self.dbg()["clock"], d["clock"])


if __name__ == "__main__":
    unittest.main()
