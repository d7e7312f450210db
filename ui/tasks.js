// The page-wide task poll (badge, end-of-task notices) and the tasks screen
// with its transfer board.

import { $, confirmBox, copyText, fail, h, ic, inv, raw, setHTML, taskToastsEnd, toast } from './dom.js';
import { fmtB, fmtT } from './fmt.js';
import { S, isActive } from './state.js';
import { PIPE } from './pipe.js';
import { taskShare } from './share.js';

const KIND = {
  up: ['up', 'Tải lên'],
  zipup: ['zip', 'Nén và tải lên'],
  split: ['split', 'Chia nhỏ và tải lên'],
  down: ['down', 'Tải xuống'],
  sync: ['sync', 'Đồng bộ'],
};
const STN = { queued: 'Đang chờ', running: 'Đang chạy', paused: 'Tạm dừng', done: 'Xong', failed: 'Lỗi', cancelled: 'Đã huỷ' };

const isLive = (t) => t.st === 'running' || t.st === 'paused';
const num = (v) => Number(v) || 0;

// `mine`: ids of the tasks this page started whose end it has not handled yet;
// the timer polls while it holds one, so a start whose own poll was dropped (one
// was in flight, asked before the task existed) is still followed.
// `watch`: task id → a function given that task at every poll; it returns true
// once it needs no more polls (a task gone from the list ends its watch too).
// `now`: the page's clock in ms (a test brings its own); `seen`: running task
// id → its [time, bytes done] at the polls of the last seconds.
export const TK = { open: {}, busy: false, pp: null, ppId: 0, ppOk: 0, mine: new Set(), watch: new Map(),
  now: () => Date.now(), seen: new Map() };

// The speed the screen shows and estimates the time left from is the bytes
// moved over the last SPEED_WINDOW ms, once the polls span SPEED_MIN ms (the
// thread tuner's samples are as long): files and chunks land in bursts, and the
// program's own figure follows each one for a second or two.
const SPEED_WINDOW = 15000;
const SPEED_MIN = 4000;

function sampleSpeeds(list) {
  const now = TK.now();
  const running = new Set();
  for (const t of list) {
    // Packing moves no bytes yet and a pause none at all: the window starts
    // when the transfer does.
    if (t.st !== 'running' || noWorkers(t)) continue;
    running.add(t.id);
    const done = num(t.done);
    let s = TK.seen.get(t.id);
    if (!s || done < s[s.length - 1][1] || now < s[s.length - 1][0]) TK.seen.set(t.id, (s = []));
    s.push([now, done]);
    // The oldest sample kept is the newest one at least a window old.
    while (s.length > 2 && now - s[1][0] >= SPEED_WINDOW) s.shift();
  }
  for (const id of [...TK.seen.keys()]) if (!running.has(id)) TK.seen.delete(id);
}

// Bytes per second as the screen shows them: over the window when it spans
// long enough, else the program's figure; 0 unless the task is running.
export function taskRate(t) {
  if (t.st !== 'running') return 0;
  const s = TK.seen.get(t.id);
  if (s && s.length > 1) {
    const [t0, d0] = s[0];
    const [t1, d1] = s[s.length - 1];
    if (t1 - t0 >= SPEED_MIN) return ((d1 - d0) * 1000) / (t1 - t0);
  }
  return num(t.bps);
}

// Workers running, as the screen shows them: never above the limit (after the
// limit is lowered the ones above it finish their items first), and none while
// the job packs or cuts parts, which is no work of the workers.
function taskThreads(t) {
  if (noWorkers(t)) return null;
  return [Math.min(num(t.active), num(t.limit)), num(t.limit)];
}

// One poll of the task list. A screen that has just started a task passes its
// id: that task's end gives its notice (and copies its links) even when the
// poll first sees it already ended, which a small upload can be by the time
// its start's reply has come back.
export async function pollTasks(started) {
  if (started !== undefined && started !== null) TK.mine.add(Number(started));
  if (TK.busy || $('#app').hidden) return;
  TK.busy = true;
  const asked = [...TK.mine];
  let list;
  try {
    list = await inv('tasks');
  } catch (e) {
    TK.busy = false;
    return;
  }
  TK.busy = false;
  S.tasks = Array.isArray(list) ? list : [];
  sampleSpeeds(S.tasks);
  const n = S.tasks.filter(isActive).length;
  const bd = $('#tbd');
  if (bd) {
    bd.hidden = n === 0;
    bd.textContent = n ? String(n) : '';
  }
  for (const t of S.tasks) taskEnded(t);
  for (const [id, fn] of [...TK.watch]) {
    const t = S.tasks.find((x) => x.id === id);
    if (!t || fn(t)) TK.watch.delete(id);
  }
  // A task started before this poll was asked and missing from its reply has
  // been removed: nothing is left to wait for.
  for (const id of asked) if (!S.tasks.some((t) => t.id === id)) TK.mine.delete(id);
  S.ready = true;
  paintTasks();
}

// Packing an archive and cutting it into parts run to their end once begun:
// a pause asked meanwhile takes effect after them. The step, from the stage
// the job shows: "nén", "chia nhỏ" or empty.
export function packStep(t) {
  const stage = String(t.stage || '');
  if (stage.startsWith('Đang nén ')) return 'nén';
  if (stage.startsWith('Đang chia nhỏ (')) return 'chia nhỏ';
  return '';
}

// The job packs or cuts parts (of the archive, or of large files sent as
// they are): no upload workers run meanwhile.
const noWorkers = (t) => !!packStep(t) || String(t.stage || '').startsWith('Đang chia nhỏ ');

// How an ended task reads when some of its items failed: a task that finished
// with failed items is a warning, never a plain success; one where every item
// failed reads as failed (the runner already marks it so), and never by its
// summary "Xong: 0 tệp". Tasks without failed items keep their own texts.
export function taskOutcome(t) {
  const err = num(t.err);
  if (err === 0 || (t.st !== 'done' && t.st !== 'failed')) return null;
  if (t.st === 'done') {
    return { tone: 'warn', pill: 'Xong · ' + err + ' lỗi', board: 'Hoàn tất, ' + err + ' tệp lỗi',
      notice: 'Có lỗi: ' + t.title + ' — ' + (t.result || t.stage) + ' · ' + err + ' tệp lỗi' };
  }
  // A failure of the job itself keeps its message; failed items with nothing done say so.
  const own = String(t.stage || '').startsWith('Lỗi: ');
  const what = own ? (t.result || t.stage) : 'không tệp nào xong · ' + err + ' tệp lỗi';
  return { tone: 'err', pill: 'Lỗi · ' + err + ' lỗi', board: own ? '' : 'Không tệp nào xong, ' + err + ' tệp lỗi',
    notice: 'Lỗi: ' + t.title + ' — ' + what };
}

// What a screen does when a task ends (done or failed), once per task, after
// its notice.
const endListeners = [];

export function onTaskEnd(fn) {
  endListeners.push(fn);
}

function taskEnded(t) {
  if (t.st === 'done' || t.st === 'failed' || t.st === 'cancelled') taskToastsEnd(t.id);
  if (t.st === 'cancelled') TK.mine.delete(t.id);
  if (t.st !== 'done' && t.st !== 'failed') return;
  if (S.fin.has(t.id)) return;
  S.fin.add(t.id);
  // Tasks that had ended before the page's first poll give no notice, unless
  // the page started them itself.
  const mine = TK.mine.delete(t.id);
  if (S.ready || mine) {
    const o = taskOutcome(t);
    if (o) toast(o.notice, o.tone === 'warn' ? 'warn' : true);
    else toast((t.st === 'done' ? 'Xong: ' : 'Lỗi: ') + t.title + ' — ' + (t.result || t.stage), t.st === 'failed');
    const made = Array.isArray(t.made) ? t.made : [];
    if (t.shared && made.length && made.every((m) => m.link)) {
      const text = made.length > 1 ? made.map((m) => m.name + ': ' + m.link).join('\n') : made[0].link;
      copyText(text).then((ok) => { if (ok) toast('Đã sao chép link chia sẻ của “' + t.title + '”'); });
    }
  }
  for (const fn of endListeners) fn(t);
}

setInterval(() => {
  if (S.view === 'tasks' || S.tasks.some(isActive) || TK.mine.size || TK.watch.size) pollTasks();
}, 800);

export function tasksView() {
  S.dropTo = null;
  setHTML($('#topr'), h`<button id="tclr" class="btn">${ic('trash')}<span>Xoá tác vụ đã xong</span></button>`);
  $('#tclr').onclick = () => inv('tasks_clear').then(() => pollTasks(), () => {});
  $('#view').textContent = '';
  paintTasks();
  pollTasks();
}

// The one-decimal width of a task's bar.
function taskPct(t) {
  const total = num(t.total);
  if (total > 0) return Math.min(100, (num(t.done) / total) * 100);
  return t.st === 'done' ? 100 : 0;
}

function taskCard(t) {
  const k = KIND[t.kind] || ['up', t.kind];
  const live = isLive(t);
  const limit = num(t.limit);
  const made = Array.isArray(t.made) ? t.made : [];
  const allLinked = made.length > 0 && made.every((m) => m.link);
  const ended = t.st === 'done' || t.st === 'failed' || t.st === 'cancelled';
  const pct = taskPct(t);
  const total = num(t.total);
  const done = num(t.done);
  const bps = taskRate(t);
  const running = t.st === 'running';
  const out = taskOutcome(t);
  const thrN = taskThreads(t);
  const thr = live ? h`<select data-k="thr" title="Số luồng">${[0, 2, 4, 8, 16, 32].map((n) => {
    const on = t.auto ? n === 0 : !!n && n === limit;
    return h`<option value="${n}"${on ? raw(' selected') : ''}>${n ? n + ' luồng' : 'Tự động (' + limit + ')'}</option>`;
  })}</select>` : '';
  const figs = [];
  if (total > 0) figs.push(h`<span><b>${fmtB(done)}</b> / ${fmtB(total)} (${Math.round(pct)}%)</span>`);
  if (running && bps > 0) figs.push(h`<span>Tốc độ <b>${fmtB(bps) + '/s'}</b></span>`);
  if (running && bps > 0 && total > done) figs.push(h`<span>Còn khoảng <b>${fmtT((total - done) / bps)}</b></span>`);
  if (num(t.files) > 0) {
    figs.push(h`<span>Tệp: <b>${num(t.ok)}</b>/${num(t.files)}${num(t.skip) > 0 ? ' · bỏ qua ' + num(t.skip) : ''}${num(t.err) > 0 ? h` · <b class="er">${num(t.err) + ' lỗi'}</b>` : ''}</span>`);
  }
  if (live && thrN) figs.push(h`<span>Luồng đang chạy <b>${thrN[0]}</b>/${thrN[1]}</span>`);
  if (num(t.secs) > 0) figs.push(h`<span>${'Thời gian ' + fmtT(t.secs)}</span>`);
  const link = t.shared ? made.find((m) => m.link) : null;
  const fails = Array.isArray(t.fails) ? t.fails : [];
  const log = Array.isArray(t.log) ? t.log : [];
  return h`<div class="thead">${ic(k[0], 'tk')}<div class="grow"><b>${t.title}</b><div class="mu sm">${k[1]} → ${t.dest}</div></div>
    <span class="pill ${t.st}${out && out.tone === 'warn' ? ' warn' : ''}">${out ? out.pill : t.st === 'paused' && packStep(t) ? 'Tạm dừng sau khi ' + packStep(t) + ' xong' : STN[t.st] || t.st}</span>
    <div class="row tacts">${thr}
      ${live ? (t.st === 'paused'
        ? h`<button class="btn ic" data-k="resume" title="Tiếp tục">${ic('play')}</button>`
        : h`<button class="btn ic" data-k="pause" title="Tạm dừng">${ic('pause')}</button>`) : ''}
      ${live || t.st === 'queued' ? h`<button class="btn ic dan" data-k="cancel" title="Huỷ">${ic('stop')}</button>` : ''}
      ${t.kind !== 'down' && t.kind !== 'sync' && num(t.made_n) > 0 && ended ? h`${t.shared && allLinked
        ? h`<button class="btn" data-k="copy">${ic('link')}<span>Sao chép link</span></button>` : ''}<button class="btn" data-k="share">${ic('share')}<span>Chia sẻ…</span></button>` : ''}
      ${t.kind === 'down' && t.st === 'done' ? h`<button class="btn" data-k="reveal">${ic('open')}<span>Mở thư mục</span></button>` : ''}
      <button class="btn ic ghost" data-k="info" title="Chi tiết">${ic('list')}</button></div></div>
    <div class="bar"><i style="width:${pct.toFixed(1)}%"></i></div>
    <div class="mu sm tstage">${t.stage}</div>
    <div class="tfig sm">${figs}</div>
    ${link ? h`<div class="tlink sm">${ic('link')}<span class="sel-text">${link.link}</span>${num(t.made_n) > 1 ? h`<span class="mu">${'và ' + (num(t.made_n) - 1) + ' link khác'}</span>` : ''}</div>` : ''}
    ${TK.open[t.id] ? h`<div class="log">${fails.map((f) => h`<div class="er">${'✕ ' + f}</div>`)}${log.map((l) => h`<div>${l}</div>`)}</div>` : ''}`;
}

// Brings the children of `el` in line with those of `next`, keeping every node
// whose place, kind and key stay the same: only texts and attributes change,
// and a control whose role changes (pause becoming resume) is replaced.
function morphKids(el, next) {
  const had = [...el.childNodes];
  const want = [...next.childNodes];
  want.forEach((n, i) => {
    const o = had[i];
    if (!o) {
      el.appendChild(n);
    } else if (o.nodeType !== n.nodeType || o.nodeName !== n.nodeName ||
        (o.nodeType === 1 && o.getAttribute('data-k') !== n.getAttribute('data-k'))) {
      el.replaceChild(n, o);
    } else if (o.nodeType !== 1) {
      if (o.nodeValue !== n.nodeValue) o.nodeValue = n.nodeValue;
    } else {
      morphEl(o, n);
    }
  });
  for (const o of had.slice(want.length)) o.remove();
}

function morphEl(o, n) {
  for (const a of [...o.attributes]) if (!n.hasAttribute(a.name)) o.removeAttribute(a.name);
  for (const a of [...n.attributes]) if (o.getAttribute(a.name) !== a.value) o.setAttribute(a.name, a.value);
  if (o.tagName !== 'SELECT') {
    morphKids(o, n);
    return;
  }
  // A selector the user has in hand (opened, not yet chosen) keeps its list.
  if (o.tkHeld && document.activeElement === o) return;
  morphKids(o, n);
  o.selectedIndex = Math.max(0, [...n.options].findIndex((x) => x.hasAttribute('selected')));
}

export function paintTasks() {
  if (S.view !== 'tasks') return;
  const V = $('#view');
  const list = S.tasks;
  if (!list.length) {
    // Painted once: every poll would otherwise lay the screen out and paint it afresh.
    if (V.children.length === 1 && V.firstElementChild.matches('.card.empty')) return;
    setHTML(V, h`<div class="card empty">${ic('list')}<h3>Chưa có tác vụ nào</h3><p>Các lượt tải lên, tải xuống và đồng bộ sẽ hiện ở đây.</p></div>`);
    return;
  }
  const keep = new Set();
  for (const t of list) {
    const id = 't' + t.id;
    keep.add(id);
    let card = document.getElementById(id);
    if (!card || card.parentNode !== V) {
      card = document.createElement('div');
      card.id = id;
      V.appendChild(card);
    }
    const markup = taskCard(t);
    if (card.tkMarkup !== markup.s) {
      // A live task's figures change at every poll: the card is brought up to
      // date in place, so the thread selector the user may be holding stays.
      if (card.tkMarkup === undefined) setHTML(card, markup);
      else morphKids(card, setHTML(document.createElement('div'), markup));
      card.tkMarkup = markup.s;
    }
    const out = taskOutcome(t);
    const cls = 'card task ' + t.st + (out && out.tone === 'warn' ? ' warn' : '');
    if (card.className !== cls) card.className = cls;
  }
  for (const c of [...V.children]) {
    if (c.id === 'tpipe') continue;
    if (!keep.has(c.id)) c.remove();
  }
  paintPipe(V, list);
  list.forEach((t, i) => {
    const card = document.getElementById('t' + t.id);
    if (V.children[i + 1] !== card) V.insertBefore(card, V.children[i + 1] || null);
  });
}

function paintPipe(V, list) {
  let host = $('#tpipe', V);
  if (!host) {
    host = document.createElement('div');
    host.id = 'tpipe';
    V.insertBefore(host, V.firstChild);
  } else if (V.firstChild !== host) {
    V.insertBefore(host, V.firstChild);
  }
  const t = list.find((x) => x.st === 'running') || list.find((x) => x.st === 'paused') ||
    list.find((x) => x.st === 'queued') || list[0];
  if (!t) {
    host.hidden = true;
    return;
  }
  host.hidden = false;
  if (!TK.pp) TK.pp = PIPE.mount(null, {});
  if (TK.pp.el.parentNode !== host) TK.pp.attach(host);
  if (TK.ppId !== t.id) {
    TK.ppId = t.id;
    TK.ppOk = num(t.ok);
  }
  const down = t.kind === 'down';
  const live = t.st === 'running';
  const files = num(t.files);
  const ok = num(t.ok);
  const left = Math.max(0, files - ok - num(t.err) - num(t.skip));
  const dest = String(t.dest || '');
  const dk = dest.startsWith('Google Photos › ') ? 'photos' : dest.startsWith('NAS') ? 'nas' : 'drive';
  const dkName = { photos: 'Google Photos', nas: 'NAS / thư mục', drive: 'Google Drive' }[dk];
  const prefix = ['Drive › ', 'Google Photos › ', 'NAS › '].find((p) => dest.startsWith(p));
  const destText = prefix ? dest.slice(prefix.length) : dest;
  const total = num(t.total);
  const done = num(t.done);
  const bps = taskRate(t);
  const secs = num(t.secs);
  const count = files > 0 ? files + ' tệp' : t.stage;
  const labels = { paused: 'Đang tạm dừng', queued: 'Đang chờ tới lượt', done: 'Hoàn tất', failed: 'Có lỗi, xem chi tiết bên dưới', cancelled: 'Đã huỷ' };
  // The time left while there is some; a finished task has none left (the
  // time it took is on its card).
  let eta = '—';
  if (live && bps > 0 && total > done) eta = (total - done) / bps;
  else if (t.st === 'done') eta = 'Xong';
  const thrN = taskThreads(t);
  const out = taskOutcome(t);
  TK.pp.set({
    dir: down ? 'down' : 'up',
    live,
    tone: out && out.board ? out.tone : '',
    bps,
    cc: num(t.limit),
    names: Array.isArray(t.cur) ? t.cur : [],
    ld: done,
    tot: total,
    avg: secs > 0 ? done / secs : 0,
    label: (out && out.board) || (t.st === 'paused' && packStep(t) ? 'Đang ' + packStep(t) + ', sẽ tạm dừng khi ' + packStep(t) + ' xong' : labels[t.st]) || '',
    eta,
    thr: live && thrN ? thrN[0] + ' / ' + thrN[1] + (t.auto ? ' · tự động' : '') : '—',
    a: { ic: 'pc', k: 'Điểm A · máy này', name: down ? 'Thư mục tải về' : t.title, sub: down ? dest : count,
      ck: down ? 'Đã nhận' : 'Còn chờ gửi', cnt: down ? ok : left },
    b: { ic: down ? 'drive' : { photos: 'photo', nas: 'nas', drive: 'drive' }[dk], k: down ? 'Điểm B · Google Drive' : 'Điểm B · nơi nhận',
      name: down ? t.title : dkName, sub: down ? count : destText, ck: down ? 'Còn chờ gửi' : 'Đã nhận', cnt: down ? left : ok },
  });
  if (ok > TK.ppOk) {
    TK.pp.arrive(ok - TK.ppOk);
    TK.ppOk = ok;
  }
}

const taskOf = (el) => {
  const c = el.closest('.card.task');
  return c ? S.tasks.find((t) => 't' + t.id === c.id) : null;
};

$('#view').addEventListener('click', async (e) => {
  if (S.view !== 'tasks') return;
  const b = e.target.closest('button[data-k]');
  const t = b && taskOf(b);
  if (!t) return;
  const what = b.dataset.k;
  try {
    if (what === 'pause' || what === 'resume') {
      await inv('task_pause', { id: t.id, on: what === 'pause' });
      if (what === 'pause' && packStep(t)) toast('Tác vụ sẽ tạm dừng khi ' + packStep(t) + ' xong: việc ' + packStep(t) + ' đang chạy không dừng giữa chừng.');
    } else if (what === 'cancel') {
      if (!(await confirmBox('Huỷ tác vụ?', 'Các tệp đã tải xong vẫn được giữ.', 'Huỷ tác vụ'))) return;
      await inv('task_cancel', { id: t.id });
    } else if (what === 'info') {
      TK.open[t.id] = !TK.open[t.id];
    } else if (what === 'reveal') {
      inv('reveal', { path: t.dest }).catch(fail);
    } else if (what === 'share') {
      taskShare(t.id);
      return;
    } else if (what === 'copy') {
      taskShare(t.id, true);
      return;
    }
  } catch (err) {
    return;
  }
  pollTasks();
});

for (const [ev, held] of [['focusin', true], ['focusout', false]]) {
  $('#view').addEventListener(ev, (e) => {
    if (e.target.matches && e.target.matches('select[data-k="thr"]')) e.target.tkHeld = held;
  });
}

$('#view').addEventListener('change', (e) => {
  if (S.view !== 'tasks') return;
  const s = e.target.closest('select[data-k="thr"]');
  if (s) s.tkHeld = false;
  const t = s && taskOf(s);
  if (!t) return;
  const n = Number(s.value);
  inv('task_threads', { id: t.id, n: n === 0 ? 8 : n, auto: n === 0 }).then(() => pollTasks(), () => {});
});
