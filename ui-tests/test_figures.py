"""The tasks screen's figures in the real web view, over scripted task lists
(the same stub as test_tasks): failed items never announced as a success, a
board that asks for frames only while something moves, and figures that agree
between the card and the board (sizes, speeds, threads, the time left)."""

import unittest

from test_tasks import MB, TaskScreen, task


class FailedItems(TaskScreen):
    """Tasks that ended with failed items, as the notices, the cards and the board tell them."""

    def test_failed_items_are_never_announced_as_a_success(self):
        # The runner's final records: 3 of 30 refused ends done with the count in its
        # stage; all 30 refused ends failed with the summary "Xong: 0 tệp"; a job
        # that failed on its own keeps its message.
        self.enter([task(1, "running"), task(2, "running"), task(3, "running"), task(4, "running")])
        part = task(1, "done", title="TaiLieu", files=30, ok=27, err=3, total=30, done=30, secs=5,
                    result="Xong: 27 tệp (1.6 MB)", stage="Xong: 27 tệp (1.6 MB) · 3 lỗi")
        none = task(2, "failed", title="Ảnh", files=30, ok=0, err=30, result="Xong: 0 tệp", stage="Xong: 0 tệp · 30 lỗi")
        own = task(3, "failed", title="Sổ", files=5, ok=0, err=2, result="Hết dung lượng Drive", stage="Lỗi: Hết dung lượng Drive")
        clean = task(4, "done", title="Sạch", files=2, ok=2, result="Xong: 2 tệp (2 KB)", stage="Xong: 2 tệp (2 KB)")
        self.poll([part, none, own, clean])
        self.assertEqual(self.toasts(), [
            ["warn", "Có lỗi: TaiLieu — Xong: 27 tệp (1.6 MB) · 3 tệp lỗi"],
            ["err", "Lỗi: Ảnh — không tệp nào xong · 30 tệp lỗi"],
            ["err", "Lỗi: Sổ — Hết dung lượng Drive"],
            ["ok", "Xong: Sạch — Xong: 2 tệp (2 KB)"],
        ])
        # The warning toast is drawn in the warning colour and stays as long as an error.
        self.assertEqual(self.js("""const w = document.querySelector('#toast > div.warn');
            const probe = document.createElement('i'); probe.style.color = 'var(--warn)'; document.body.appendChild(probe);
            const c = getComputedStyle(probe).color; probe.remove(); return getComputedStyle(w).color === c;"""), True)
        self.tick(3500)
        self.assertEqual([c for c, _ in self.toasts()], ["warn", "err", "err"])
        cards = {tid: self.card(tid) for tid in (1, 2, 3, 4)}
        self.assertEqual([(c["cls"], c["pill"]) for c in cards.values()], [
            ("card task done warn", "Xong · 3 lỗi"), ("card task failed", "Lỗi · 30 lỗi"),
            ("card task failed", "Lỗi · 2 lỗi"), ("card task done", "Xong")])
        self.assertEqual(self.js("return getComputedStyle(document.querySelector('#t1 .pill')).color === "
                                 "getComputedStyle(document.querySelector('#t1 .bar > i')).backgroundColor;"), True)
        self.assertEqual(cards[1]["stage"], "Xong: 27 tệp (1.6 MB) · 3 lỗi")
        # The board over each of them.
        for t, label, tone in [(part, "Hoàn tất, 3 tệp lỗi", "warn"), (none, "Không tệp nào xong, 30 tệp lỗi", "err"),
                               (own, "Có lỗi, xem chi tiết bên dưới", ""), (clean, "Hoàn tất", "")]:
            self.poll([t])
            self.assertEqual(self.js("return [TK.pp._dbg.label, TK.pp._dbg.tone];"), [label, tone], t["title"])
        self.poll([part, none])
        self.shot("tasks-failed-items" + self.dark)


class FailedItemsDark(FailedItems):
    """The same in the dark palette (the page follows a dark GTK theme)."""

    dark = "-dark"

    def suite_env(self):
        return {"GTK_THEME": "Adwaita:dark"}

    def test_failed_items_are_never_announced_as_a_success(self):
        super().test_failed_items_are_never_announced_as_a_success()
        self.assertTrue(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"))


class QuietBoard(TaskScreen):
    """The board asks for frames only while something on it moves, in the window
    shown, on the tasks screen."""

    def asked(self, n=0):
        """[frames asked so far, frames pending] after firing `n` frames 50 ms apart."""
        return self.js("frames(arguments[0], 50); return [__asked, __cbs.length];", n)

    def hide(self, hidden):
        self.js("""if (arguments[0]) Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'hidden'});
            else delete document.visibilityState;
            document.dispatchEvent(new Event('visibilitychange'));""", hidden)

    def test_the_board_asks_for_frames_only_while_something_moves(self):
        view = dict(title="Ảnh Tết", total=100 * MB, files=50, limit=8)
        running = lambda tid, ok: task(tid, "running", active=8, bps=3 * MB, done=10 * MB, secs=5, ok=ok, cur=["Tết/a.jpg"], **view)
        done = task(1, "done", done=100 * MB, secs=40, ok=50, stage="Xong", **view)
        self.enter([running(1, 3)])
        n, pending = self.asked(40)
        self.assertEqual(pending, 1)
        self.assertGreater(self.js("return TK.pp._dbg.spawned;"), 0)
        # Every task finished: the streaks land, the rings fade, the chart falls to 0, and
        # then no frame is asked for, whatever the polls bring.
        self.poll([done, task(2, "cancelled"), task(3, "failed", stage="Lỗi mạng")])
        self.assertEqual(self.js("return TK.pp._dbg.rings.length;"), 3)
        n, pending = self.asked(100)
        self.assertEqual(pending, 0)
        d = self.js("return TK.pp._dbg;")
        self.assertEqual((d["streaks"], d["rings"], d["hist"][-1], d["running"]), ([], [], 0, False))
        for _ in range(3):
            self.poll()
            self.assertEqual(self.asked(20), [n, 0])
        # Still, it shows the finished task.
        self.assertEqual((d["label"], self.board()["hud"][2]), ("Hoàn tất", "Xong"))
        self.shot("tasks-board-still" + self.dark)
        # Polls that bring the same list change nothing on the screen: no node, text or attribute
        # written, no drawing; nor do those of an empty list once its card is there.
        self.js(QUIET)
        changes = lambda: self.js("const c = [__changes, __drawn]; __changes = []; __drawn = 0; return c;")
        for _ in range(2):
            self.poll()
            self.assertEqual(changes(), [[], 0])
        self.poll([])  # the empty card in place of the board and the cards
        changes()
        for _ in range(2):
            self.poll([])
            self.assertEqual(changes(), [[], 0])
        self.assertEqual(self.text("#view .empty h3"), "Chưa có tác vụ nào")
        self.poll([done])
        # A moving task starts it again.
        self.poll([running(4, 0), done])
        self.assertEqual(self.asked(), [n + 1, 1])
        self.assertEqual(self.asked(10), [n + 11, 1])
        # The window hidden: the frame pending is the last; shown again, it goes on.
        self.hide(True)
        n, pending = self.asked(1)
        self.assertEqual(pending, 0)
        self.poll()
        self.assertEqual(self.asked(20), [n, 0])
        self.hide(False)
        self.assertEqual(self.asked(5), [n + 6, 1])
        # The screen left while the task runs: none while away (the polls go on); back, it goes on.
        self.js("go('set');")
        self.settle()
        n, pending = self.asked(1)
        self.assertEqual(pending, 0)
        self.poll()
        self.assertEqual(self.asked(20), [n, 0])
        self.js("go('tasks');")
        self.settle()
        self.assertEqual(self.asked(5), [n + 6, 1])
        # Files that arrive after the end: the rings alone run the frames, until they fade.
        self.poll([done])
        n, pending = self.asked(100)
        self.assertEqual(pending, 0)
        self.js("TK.pp.arrive(2);")
        self.assertEqual(self.asked(), [n + 1, 1])
        n, pending = self.asked(100)
        self.assertEqual((pending, self.asked(20)), (0, [n, 0]))


# What the tasks screen writes and draws: the mutations of #view, the canvas
# clearings (one per drawing).
QUIET = """
window.__changes = []; window.__drawn = 0;
new MutationObserver((ms) => ms.forEach((m) => __changes.push(m.type + ' ' + (m.target.className || m.target.nodeName))))
  .observe(document.getElementById('view'), {subtree: true, childList: true, attributes: true, characterData: true});
const clear = CanvasRenderingContext2D.prototype.clearRect;
CanvasRenderingContext2D.prototype.clearRect = function (...a) { __drawn++; return clear.apply(this, a); };
"""


class QuietBoardDark(QuietBoard):
    """The same in the dark palette."""

    dark = "-dark"

    def suite_env(self):
        return {"GTK_THEME": "Adwaita:dark"}

    def test_the_board_asks_for_frames_only_while_something_moves(self):
        super().test_the_board_asks_for_frames_only_while_something_moves()
        self.assertTrue(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"))


class Figures(TaskScreen):
    """The card and the board of one task never contradict each other: each
    size, speed, time and thread count is written one way, the time left is an
    estimate only while the task runs, and it comes from the speed over the last
    seconds rather than from the last burst."""

    def enter(self, tasks=(), view="tasks"):
        super().enter(tasks, view)
        self.assertEqual(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"), bool(self.dark))

    def figures(self, tid):
        """The card's figures, and the board's four (speed, moved, left, threads)."""
        return self.card(tid)["figs"], self.board()["hud"]

    def test_sizes_speeds_and_times_read_the_same_on_the_card_and_the_board(self):
        self.enter([])
        self.assertTrue(self.js("return PIPE.fmtB === fmtB && PIPE.fmtT === fmtT;"))
        cases = [
            # done, total, speed; the sizes, the speed and the time left both show
            (int(1.43 * MB), 250 * MB, 2 * MB, "1.43 MB", "250.0 MB", "2.00 MB/s", "2 phút 4 giây", 1),
            (1536, 1000 * MB, int(1.25 * MB), "1.50 KB", "1000.0 MB", "1.25 MB/s", "13 phút 20 giây", 0),
            (5 * 1024 * MB, 6 * 1024 * MB, 300 * 1024, "5.00 GB", "6.00 GB", "300.0 KB/s", "58 phút 15 giây", 83),
        ]
        for tid, (done, total, bps, a, b, speed, left, pct) in enumerate(cases, 1):
            self.poll([task(tid, "running", done=done, total=total, bps=bps, active=3, limit=8)])
            figs, hud = self.figures(tid)
            self.assertEqual(figs, [f"{a} / {b} ({pct}%)", f"Tốc độ {speed}", f"Còn khoảng {left}", "Luồng đang chạy 3/8"])
            self.assertEqual(hud, [speed, f"{a} / {b}", left, "3 / 8"])
        # Ended, nothing is left to estimate: a finished task says it is done there, the
        # others show nothing; the time it took stays on the card, under its own name.
        for st, done, left in [("done", 100 * MB, "Xong"), ("failed", 40 * MB, "—"), ("cancelled", 40 * MB, "—")]:
            self.poll([task(9, st, total=100 * MB, done=done, secs=40, stage="Xong" if st == "done" else "Lỗi mạng")])
            figs, hud = self.figures(9)
            self.assertEqual((hud[2], figs[-1]), (left, "Thời gian 40 giây"), st)
        self.shot("tasks-figures" + self.dark)

    def test_threads_are_the_workers_running_within_the_limit(self):
        self.enter([])
        cases = [
            # running, limit, stage; the card's figure (none when left out) and the board's
            (3, 8, "Đang tải lên", "Luồng đang chạy 3/8", "3 / 8"),
            # The limit was just lowered: the workers above it finish their files.
            (7, 2, "Đang tải lên", "Luồng đang chạy 2/2", "2 / 2"),
            # Packing and cutting into parts use no upload workers.
            (0, 4, "Đang nén 3 tệp (1.5 KB) thành .zip…", None, "—"),
            (0, 4, "Đang chia nhỏ (1.5 GB · mỗi phần 100.0 MB)…", None, "—"),
        ]
        for active, limit, stage, card, board in cases:
            self.poll([task(1, "running", active=active, limit=limit, stage=stage)])
            figs, hud = self.figures(1)
            self.assertEqual([f for f in figs if f.startswith("Luồng")], [card] if card else [], stage)
            self.assertEqual(hud[3], board, stage)
        # Paused, the figure stays: nothing runs.
        self.poll([task(1, "paused", active=0, limit=4)])
        self.assertEqual(self.card(1)["figs"], ["Luồng đang chạy 0/4"])

    def test_the_time_left_comes_from_the_speed_over_the_last_seconds(self):
        self.enter([])
        self.js("window.__now = 0; TK.now = () => __now;")

        def at(sec, done, bps, st="running"):
            self.js("__now = arguments[0];", sec * 1000)
            self.poll([task(1, st, total=100 * MB, done=done, bps=bps, limit=4, active=4 if st == "running" else 0)])
            return self.figures(1)

        # The first seconds: the speed the program reports.
        at(0, 0, 0)
        figs, hud = at(1, 2 * MB, 2 * MB)
        self.assertEqual((figs[1:3], hud[0], hud[2]), (["Tốc độ 2.00 MB/s", "Còn khoảng 49 giây"], "2.00 MB/s", "49 giây"))
        # 2 MB/s, in chunks that land unevenly: the program's speed jumps with each one.
        for sec in range(2, 10):
            at(sec, 2 * MB * sec, 6 * MB if sec % 2 else MB // 2)
        figs, hud = at(10, 20 * MB, 6 * MB)
        self.assertEqual(figs[:3], ["20.0 MB / 100.0 MB (20%)", "Tốc độ 2.00 MB/s", "Còn khoảng 40 giây"])
        self.assertEqual(hud, ["2.00 MB/s", "20.0 MB / 100.0 MB", "40 giây", "4 / 4"])
        # Faster from then on: the window moves with the transfer.
        for sec in range(11, 26):
            figs, hud = at(sec, 20 * MB + 4 * MB * (sec - 10), 6 * MB)
        self.assertEqual((figs[1:3], hud[2]), (["Tốc độ 4.00 MB/s", "Còn khoảng 5 giây"], "5 giây"))
        # A pause is no part of the speed: after it, the window starts again.
        at(26, 80 * MB, 0, "paused")
        figs, hud = at(27, 80 * MB, MB)
        self.assertEqual((figs[1:3], hud[0]), (["Tốc độ 1.00 MB/s", "Còn khoảng 20 giây"], "1.00 MB/s"))
        self.shot("tasks-time-left" + self.dark)


class FiguresDark(Figures):
    """The same in the dark palette."""

    dark = "-dark"

    def suite_env(self):
        return {"GTK_THEME": "Adwaita:dark"}


if __name__ == "__main__":
    unittest.main()
