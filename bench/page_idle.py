"""The page's CPU use in the real web view: the automation tool against the
fakes (as the page suites start them, ui-tests/harness.py), signed in, real
timers. Reads the CPU time (utime + stime in /proc/<pid>/stat) of the tool's
web process, and of the tool itself, over a window of seconds:

  - on the tasks screen during one running upload to the fake Drive (every
    file's request held a little, so that the upload lasts the window);
  - then, with that task finished, idle on each screen of the navigation
    (after its first 5 s, which are shown apart: the screen's loading).

Prints one table, in percent of one core. Run it through its launcher,
build/bench/bench_page_idle [seconds] (default 10), which sets the tools'
paths and gives it an X server of its own. Goal: at most 2 % idle on every
screen."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ui-tests"))

from harness import children_of  # noqa: E402
from test_transfer import ME, TransferBase  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
GOAL = 2.0
FILES = 80  # of 64 KiB, each request held HOLD_MS: about 16 s at 4 threads
HOLD_MS = 800
THREADS = "4"
ENTERING = 5  # seconds after a screen is chosen, apart from its idle time


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
        stat = f.read()
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


class PageIdle(TransferBase):

    def suite_env(self):
        env = TransferBase.suite_env(self)
        for i in range(FILES):
            with open(os.path.join(self.src, f"ảnh {i:03}.jpg"), "wb") as f:
                f.write(os.urandom(65536))
        return env

    def processes(self):
        """(web process, tool) ids: the web process is the tool's child."""
        tool = self.log.pids()[-1]
        web = [pid for pid, comm in children_of(tool) if comm.startswith("WebKitWebProc")]
        if len(web) != 1:
            self.fail(f"the tool's web processes: {web}")
        return web[0], tool

    def measure(self, seconds):
        pids = self.processes()
        before = [cpu_seconds(p) for p in pids]
        t0 = time.monotonic()
        time.sleep(seconds)
        after = [cpu_seconds(p) for p in pids]
        wall = time.monotonic() - t0
        return [100 * (a - b) / wall for a, b in zip(after, before)]

    def state(self, tid):
        return self.js("const t = S.tasks.find((x) => x.id === arguments[0]); return t ? t.st : null;", tid)

    def run_bench(self, seconds):
        self.enter({"auto_compress": False})
        # Real timers from here on: the page loaded afresh keeps the session.
        self.open()
        self.wait(lambda: self.visible("#app"), what="the application")
        rows = []
        self.google.ask({"fail": {"method": "POST", "glob": "/upload/drive/v3/files", "status": 0,
                                  "delay_ms": HOLD_MS, "times": FILES}})
        self.view("up")
        self.add_paths([self.src])
        self.select("#o_thr", THREADS)
        _, tid = self.started()
        self.view("tasks")
        self.wait(lambda: self.state(tid) == "running", what="the upload running")
        time.sleep(1)  # past the first poll's repaint
        web, tool = self.measure(seconds)
        st = self.state(tid)
        rows.append(("Tác vụ, one upload running", web, tool, "—" if st == "running" else f"— (the task was {st} at the end)"))
        self.google.ask({"end_delays": None})
        self.wait(lambda: self.state(tid) in ("done", "failed", "cancelled"), timeout=120, what="the upload's end")
        self.assertEqual(self.state(tid), "done")
        for key in self.js("return [...document.querySelectorAll('#nav button[data-v]')].map((b) => b.dataset.v);"):
            self.view(key)
            # The screen's own loading and first paint, then the screen left alone.
            entering, _ = self.measure(ENTERING)
            web, tool = self.measure(seconds)
            name = self.text(f'#nav button[data-v="{key}"] span')
            rows.append((f"{name}, idle" + (" (the upload finished)" if key == "tasks" else ""), web, tool,
                         f"{entering:.1f}" + ("" if web <= GOAL else f", above the goal of {GOAL:g} %")))
        return rows


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    PageIdle.setUpClass()
    try:
        bench = PageIdle("run_bench")
        bench.setUp()
        rows = bench.run_bench(seconds)
    finally:
        PageIdle.tearDownClass()
    print(f"CPU time over {seconds:g} s, % of one core (load average {os.getloadavg()[0]:.1f})")
    print(f"| screen | web process | tool | web process, the first {ENTERING} s on the screen |")
    print("|---|---:|---:|---|")
    for name, web, tool, note in rows:
        print(f"| {name} | {web:.1f} | {tool:.1f} | {note} |")
    idle = [web for name, web, _, _ in rows[1:]]
    return 0 if idle and max(idle) <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
