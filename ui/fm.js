// The file manager: the screen (lists, search, sorting, selection, the
// context menu and keys), its actions and the Drive folder picker.

import { $, $$, closeModal, confirmBox, copyText, errText, fail, h, holdTips, ic, inv, modal, promptBox, raw, setHTML, toast } from './dom.js';
import { byName, fmtB, nameColl } from './fmt.js';
import { localGone, missingText } from './dest.js';
import { S, accLabel, accs } from './state.js';
import { onTaskEnd, pollTasks } from './tasks.js';
import { shareBox } from './share.js';

// ==== file-manager screen =====================================================

const DIRM = 'application/vnd.google-apps.folder';
const DRIVE_WEB = 'https://drive.google.com';

const FM_SEC = [
  ['dir', 'drive', 'Drive của tôi'],
  ['recent', 'clock', 'Gần đây'],
  ['starred', 'star', 'Có gắn sao'],
  ['shared', 'users', 'Được chia sẻ với tôi'],
  ['trash', 'trash', 'Thùng rác'],
];

const isDir = (x) => !!x && x.mimeType === DIRM;
const fmRoot = () => ({ id: 'root', name: 'Drive của tôi' });
// The item's own web link, else Drive's open link for its id.
const fmLink = (x) => x.webViewLink || DRIVE_WEB + '/open?id=' + encodeURIComponent(x.id);
function fmSize(x) {
  const n = Number(x && x.size);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// Which part of Drive is listed: the trash or a folder of "Drive của tôi",
// each only while no search text is set.
const fmInTrash = (f) => f.sec === 'trash' && !f.q;
const fmInFolder = (f) => f.sec === 'dir' && !f.q;

let fmQT = 0; // the search field's one debounce timer

function fmFirstAcc() {
  const a = accs('dr')[0] || accs()[0];
  return a ? a.k : '';
}

function fmHome(f) {
  f.stack = [fmRoot()];
  f.sec = 'dir';
  f.q = '';
  f.quota = null;
}

export function fmState() {
  if (!S.fm) {
    S.fm = { k: fmFirstAcc(), sec: 'dir', stack: [fmRoot()], items: null, sel: new Set(), last: -1,
      q: '', sort: 'name', asc: true, quota: null };
  }
  const f = S.fm;
  if (!accs('dr').some((a) => a.k === f.k) && accs().length) {
    const k = fmFirstAcc();
    if (k !== f.k) {
      f.k = k;
      fmHome(f);
    }
  }
  return f;
}

const fmCur = () => S.fm.stack[S.fm.stack.length - 1];
const fmSelItems = () => (S.fm.items || []).filter((x) => S.fm.sel.has(x.id));

function fIcon(x) {
  if (isDir(x)) return ic('folder', 'd');
  const m = String(x.mimeType || '');
  if (m.startsWith('image/')) return ic('photo');
  if (m.startsWith('video/')) return ic('video');
  if (/zip|7z|rar|compressed|tar/.test(m)) return ic('zip');
  return ic('file');
}

function fDate(t) {
  if (!t) return '';
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return '';
  if (d.toDateString() === new Date().toDateString()) {
    return d.toLocaleTimeString('vi-VN', { hour: '2-digit', minute: '2-digit' });
  }
  return d.toLocaleDateString('vi-VN');
}

// Display order: folders first, then the sort key, the reply order on ties.
export function fmOrder(f, items) {
  const dir = f.asc ? 1 : -1;
  let cmp;
  if (f.sort === 'size') cmp = (a, b) => fmSize(a) - fmSize(b);
  else if (f.sort === 'modifiedTime') {
    cmp = (a, b) => {
      const x = String(a.modifiedTime || '');
      const y = String(b.modifiedTime || '');
      return x < y ? -1 : x > y ? 1 : 0;
    };
  } else cmp = (a, b) => nameColl.compare(String(a.name || ''), String(b.name || ''));
  return items.map((x, i) => [x, i])
    .sort((p, q) => (isDir(q[0]) - isDir(p[0])) || dir * cmp(p[0], q[0]) || p[1] - q[1])
    .map((p) => p[0]);
}

export function filesView() {
  const f = fmState();
  const list = accs('dr');
  const V = $('#view');
  if (!list.length) {
    S.dropTo = null;
    setHTML(V, h`<div class="card empty">${ic('drive')}<h3 class="fm-none">Chưa có tài khoản Google Drive</h3>
      <p>Mở Brimvale trên web Kelmora để kết nối tài khoản Google, rồi quay lại đây.</p>
      <p><button id="fweb" class="btn pri">${ic('open')}<span>Mở Brimvale trên web</span></button></p></div>`);
    $('#fweb').onclick = () => inv('open_url', { url: (S.me && S.me.web) || ((S.cfg && S.cfg.server) || '') + '/brimvale' }).catch(fail);
    return;
  }
  setHTML(V, h`<div class="fm-bar">
      <select id="facc" title="Tài khoản Google">${list.map((a) => h`<option value="${a.k}"${a.k === f.k ? raw(' selected') : ''}>${accLabel(a)}</option>`)}</select>
      <div id="fsec" class="seg">${FM_SEC.map((s) => h`<button data-s="${s[0]}" title="${s[2]}">${ic(s[1])}<span>${s[2]}</span></button>`)}</div>
    </div>
    <div class="fm-tool">
      <div id="fcr" class="crumb"></div>
      <label class="fq">${ic('search')}<input id="fq" type="text" placeholder="Tìm trong Drive" value="${f.q}"></label>
      <select id="fsort" title="Sắp xếp"><option value="name">Tên</option><option value="modifiedTime">Ngày sửa</option><option value="size">Dung lượng</option></select>
      <button id="fasc" class="btn ic" title="Đảo thứ tự"></button>
      <button id="fre" class="btn ic" title="Làm mới">${ic('refresh')}</button>
    </div>
    <div id="fact" class="fm-act"></div>
    <div id="flist" class="fm-list" tabindex="0"></div>
    <div class="fm-foot"><span id="fcnt"></span><span id="fquo"></span></div>`);
  $('#fsort').value = f.sort;
  S.dropTo = fmDrop;
  setHTML($('#topr'), h`<span id="fnew"></span>`);
  $('#fnew').onclick = (e) => {
    const b = e.target.closest('[data-n]');
    if (b) fmDo(b.dataset.n);
  };
  $('#facc').onchange = () => {
    f.k = $('#facc').value;
    fmHome(f);
    fmSearchClear();
    fmLoad();
  };
  $('#fsec').onclick = (e) => {
    const b = e.target.closest('button[data-s]');
    if (!b) return;
    f.sec = b.dataset.s;
    fmSearchClear();
    f.q = '';
    if (f.sec === 'dir') f.stack = [fmRoot()];
    fmLoad();
  };
  const q = $('#fq');
  q.oninput = () => {
    clearTimeout(fmQT);
    fmQT = setTimeout(() => {
      fmQT = 0;
      f.q = q.value.trim();
      fmLoad();
    }, 400);
  };
  q.onkeydown = (e) => {
    if (e.key !== 'Escape') return;
    fmSearchClear();
    f.q = '';
    fmLoad();
  };
  $('#fsort').onchange = () => {
    f.sort = $('#fsort').value;
    f.asc = f.sort === 'name';
    fmPaint();
  };
  $('#fasc').onclick = () => {
    f.asc = !f.asc;
    fmPaint();
  };
  $('#fre').onclick = () => {
    f.quota = null;
    fmLoad();
  };
  $('#fcr').onclick = (e) => {
    const b = e.target.closest('button[data-cr]');
    if (!b) return;
    f.stack = f.stack.slice(0, Number(b.dataset.cr) + 1);
    fmLoad();
  };
  $('#fact').onclick = (e) => {
    const b = e.target.closest('[data-a]');
    if (b) fmDo(b.dataset.a);
  };
  fmListEvents($('#flist'));
  fmLoad();
}

// Empties the search field and drops a pending search.
function fmSearchClear() {
  clearTimeout(fmQT);
  fmQT = 0;
  const q = $('#fq');
  if (q) q.value = '';
}

export function fmLoad() {
  const f = S.fm;
  if (!f || S.view !== 'files') return;
  f.items = null;
  f.sel = new Set();
  f.last = -1;
  fmPaint();
  const view = f.q ? 'search' : f.sec;
  const cur = fmCur();
  const k = f.k;
  const tag = [view, cur.id, f.q].join('\n');
  f.tag = tag;
  inv('fm_list', { k, view, id: view === 'dir' ? cur.id : '', q: f.q }).then((r) => {
    if (f.tag !== tag || f.k !== k) return;
    f.items = Array.isArray(r) ? r : [];
    fmPaint();
  }, (e) => {
    // A failure for an account no longer chosen only shows its toast: the
    // list belongs to the new account's load.
    if (f.tag === tag && f.k === k) {
      f.items = [];
      f.err = errText(e);
      fmPaint();
      f.err = undefined;
    }
    fail(e);
  });
  if (f.quota === null) {
    // A quota that arrives after another account was chosen is not that account's.
    inv('drive_quota', { k }).then((r) => {
      if (f.k !== k) return;
      f.quota = Array.isArray(r) ? r : [0, 0];
      fmFoot();
    }, () => {
      if (f.k === k) f.quota = [0, 0];
    });
  }
}

function fmPaint() {
  const f = S.fm;
  const L = $('#flist');
  if (!f || S.view !== 'files' || !L) return;
  for (const b of $$('#fsec button')) b.classList.toggle('on', !f.q && b.dataset.s === f.sec);
  const sec = FM_SEC.find((s) => s[0] === f.sec) || FM_SEC[0];
  setHTML($('#fcr'), f.q ? h`<span class="mu">Kết quả tìm “${f.q}”</span>`
    : f.sec === 'dir' ? h`${f.stack.map((c, i) => h`${i ? h`<span class="sep">›</span>` : ''}<button data-cr="${i}">${c.name}</button>`)}`
      : h`<span class="mu">${sec[2]}</span>`);
  setHTML($('#fasc'), ic(f.asc ? 'sortup' : 'sortdn'));
  $('#fsort').value = f.sort;
  const nw = $('#fnew');
  if (nw) {
    setHTML(nw, fmInTrash(f) ? h`<button class="btn dan" data-n="empty">${ic('trash')}<span>Dọn sạch thùng rác</span></button>`
      : fmInFolder(f) ? h`<div class="fnew"><button class="btn" data-n="mkdir" title="Thư mục mới">${ic('plus')}<span>Thư mục mới</span></button><button class="btn" data-n="upf" title="Tải tệp lên thư mục này">${ic('up')}<span>Tải tệp lên</span></button><button class="btn" data-n="upd" title="Tải thư mục lên thư mục này">${ic('folder')}<span>Tải thư mục lên</span></button></div>`
        : h``);
  }
  f.view = fmOrder(f, f.items || []);
  const arrow = (key) => (f.sort === key ? (f.asc ? ' ↑' : ' ↓') : '');
  const head = h`<div class="fh"><span></span><span data-h="name">Tên${arrow('name')}</span><span data-h="modifiedTime">Sửa lần cuối${arrow('modifiedTime')}</span><span data-h="size">Dung lượng${arrow('size')}</span></div>`;
  let body;
  if (f.items === null) body = h`<div class="wait mu"><span class="spin"></span> Đang tải…</div>`;
  else if (!f.view.length) {
    body = h`<div class="em mu">${f.err ? 'Không tải được danh sách. Bấm Làm mới để thử lại.'
      : f.q ? 'Không tìm thấy tệp nào khớp.' : fmInTrash(f) ? 'Thùng rác trống.'
        : fmInFolder(f) ? 'Thư mục trống. Kéo thả tệp vào đây để tải lên.' : 'Chưa có mục nào.'}</div>`;
  } else {
    body = f.view.map((x, i) => {
      const on = f.sel.has(x.id);
      const size = fmSize(x);
      return h`<div class="fr${on ? ' on' : ''}" data-i="${i}"><input type="checkbox" aria-label="Chọn"${on ? raw(' checked') : ''}>${fIcon(x)}<span class="nm"><span class="t" title="${x.name}">${x.name}</span>${x.starred ? ic('star', 'st') : ''}${x.shared ? h`<span class="sh" title="Đã chia sẻ">${ic('users')}</span>` : ''}</span><span class="dt">${fDate(x.modifiedTime)}</span><span class="sz">${isDir(x) ? '—' : size ? fmtB(size) : ''}</span></div>`;
    });
  }
  setHTML(L, h`${head}${body}`);
  fmActs();
  fmFoot();
}

function fmSelPaint() {
  const f = S.fm;
  for (const r of $$('#flist .fr')) {
    const x = f.view[Number(r.dataset.i)];
    const on = !!x && f.sel.has(x.id);
    r.classList.toggle('on', on);
    $('input', r).checked = on;
  }
  fmActs();
  fmFoot();
}

function fmActs() {
  const f = S.fm;
  const el = $('#fact');
  if (!f || !el) return;
  const sel = fmSelItems();
  const n = sel.length;
  el.classList.toggle('idle', n === 0);
  if (!n) {
    setHTML(el, h`<span class="mu">${fmInTrash(f) ? 'Chọn mục để khôi phục hoặc xoá vĩnh viễn.'
      : 'Chọn tệp để chia sẻ link, tải xuống, di chuyển hoặc xoá. Nhấp đúp để mở, chuột phải để xem thêm.'}</span>`);
    return;
  }
  const one = n === 1 ? sel[0] : null;
  const icb = (a, icon, t) => h`<button class="btn ic" data-a="${a}" title="${t}" aria-label="${t}">${ic(icon)}</button>`;
  const starT = sel.every((x) => x.starred) ? 'Bỏ gắn sao' : 'Gắn sao';
  setHTML(el, h`<b>${n} mục đã chọn</b>${fmInTrash(f)
    ? h`<button class="btn" data-a="restore" title="Khôi phục">${ic('restore')}<span>Khôi phục</span></button><button class="btn dan" data-a="delete" title="Xoá vĩnh viễn">${ic('trash')}<span>Xoá vĩnh viễn</span></button>`
    : h`<button class="btn pri" data-a="share" title="Chia sẻ">${ic('share')}<span>Chia sẻ</span></button><button class="btn" data-a="down" title="Tải xuống">${ic('down')}<span>Tải xuống</span></button><button class="btn" data-a="move" title="Di chuyển">${ic('move')}<span>Di chuyển</span></button><button class="btn dan" data-a="trash" title="Xoá">${ic('trash')}<span>Xoá</span></button><span class="vsep"></span>${one && !isDir(one) ? icb('link', 'link', 'Sao chép link') : ''}${one ? icb('rename', 'edit', 'Đổi tên (F2)') : ''}${icb('copy', 'copy', 'Sao chép tới…')}${icb('star', 'star', starT)}${one ? icb('info', 'info', 'Thông tin') : ''}`}<button class="btn ic ghost end" data-a="clear" title="Bỏ chọn (Esc)" aria-label="Bỏ chọn (Esc)">${ic('x')}</button>`);
}

function fmFoot() {
  const f = S.fm;
  const cnt = $('#fcnt');
  const quo = $('#fquo');
  if (!f || !cnt || !quo) return;
  if (f.items === null) cnt.textContent = '';
  else {
    const sel = fmSelItems();
    const sum = (l) => l.reduce((s, x) => s + fmSize(x), 0);
    cnt.textContent = f.items.length + ' mục · ' + fmtB(sum(f.items)) +
      (sel.length ? ' · đã chọn ' + sel.length + ' (' + fmtB(sum(sel)) + ')' : '');
  }
  const q = f.quota;
  const used = q ? Number(q[0]) || 0 : 0;
  const lim = q ? Number(q[1]) || 0 : 0;
  if (lim) {
    const pct = Math.min(100, (used / lim) * 100).toFixed(1);
    setHTML(quo, h`<span class="qbar"><i style="width:${pct}%"></i></span><span>Đã dùng ${fmtB(used)} / ${fmtB(lim)}</span>`);
  } else if (used) setHTML(quo, h`<span>Đã dùng ${fmtB(used)} (không giới hạn)</span>`);
  else quo.textContent = '';
}

function fmOpen(x) {
  const f = S.fm;
  if (!f || !x || fmInTrash(f)) return;
  if (isDir(x)) {
    if (fmInFolder(f)) f.stack.push({ id: x.id, name: x.name });
    else {
      f.sec = 'dir';
      f.q = '';
      fmSearchClear();
      f.stack = [fmRoot(), { id: x.id, name: x.name }];
    }
    fmLoad();
    return;
  }
  inv('open_url', { url: fmLink(x) }).catch(fail);
}

// Mouse on the list: selection, opening, sorting by a title, the menu.
function fmListEvents(L) {
  const f = S.fm;
  const rowOf = (e) => e.target.closest('.fr');
  L.onclick = (e) => {
    const t = e.target.closest('[data-h]');
    if (t) {
      const key = t.dataset.h;
      if (f.sort === key) f.asc = !f.asc;
      else {
        f.sort = key;
        f.asc = key === 'name';
      }
      fmPaint();
      return;
    }
    const row = rowOf(e);
    if (!row) {
      if (!e.target.closest('.fh, .em, .wait')) {
        f.sel.clear();
        fmSelPaint();
      }
      return;
    }
    const i = Number(row.dataset.i);
    const x = f.view[i];
    if (!x) return;
    if (e.target.matches('input[type=checkbox]') || e.ctrlKey || e.metaKey) {
      if (f.sel.has(x.id)) f.sel.delete(x.id);
      else f.sel.add(x.id);
      f.last = i;
    } else if (e.shiftKey && f.last >= 0) {
      for (let j = Math.min(f.last, i); j <= Math.max(f.last, i); j++) f.sel.add(f.view[j].id);
    } else {
      f.sel = new Set([x.id]);
      f.last = i;
    }
    fmSelPaint();
  };
  L.ondblclick = (e) => {
    const row = rowOf(e);
    if (!row || e.target.matches('input[type=checkbox]')) return;
    fmOpen(f.view[Number(row.dataset.i)]);
  };
  L.oncontextmenu = (e) => {
    e.preventDefault();
    const row = rowOf(e);
    if (row) {
      const i = Number(row.dataset.i);
      const x = f.view[i];
      if (x && !f.sel.has(x.id)) {
        f.sel = new Set([x.id]);
        f.last = i;
        fmSelPaint();
      }
    }
    fmMenu(e.clientX, e.clientY, !!row);
  };
}

function fmMenu(x, y, onItem) {
  const f = S.fm;
  let m = $('#ctx');
  if (!m) {
    m = document.createElement('div');
    m.id = 'ctx';
    m.className = 'ctx';
    m.hidden = true;
    document.body.appendChild(m);
    m.addEventListener('click', (e) => {
      const b = e.target.closest('button[data-a]');
      fmMenuClose();
      if (b) fmDo(b.dataset.a);
    });
    document.addEventListener('mousedown', (e) => {
      if (!m.hidden && !m.contains(e.target)) fmMenuClose();
    }, true);
  }
  const sel = fmSelItems();
  const one = sel.length === 1 ? sel[0] : null;
  let list;
  if (onItem && fmInTrash(f)) list = [['restore', 'restore', 'Khôi phục'], ['delete', 'trash', 'Xoá vĩnh viễn']];
  else if (onItem) {
    list = [
      one && ['open', 'open', isDir(one) ? 'Mở' : 'Mở trên web'],
      ['share', 'share', 'Chia sẻ…'],
      one && !isDir(one) && ['link', 'link', 'Sao chép link'],
      0,
      ['down', 'down', 'Tải xuống…'],
      one && ['rename', 'edit', 'Đổi tên…'],
      ['move', 'move', 'Di chuyển tới…'],
      ['copy', 'copy', 'Sao chép tới…'],
      ['star', 'star', sel.length && sel.every((s) => s.starred) ? 'Bỏ gắn sao' : 'Gắn sao'],
      one && ['info', 'info', 'Thông tin'],
      0,
      ['trash', 'trash', 'Xoá'],
    ].filter((e) => e !== null && e !== false);
  } else if (fmInTrash(f)) list = [['empty', 'trash', 'Dọn sạch thùng rác']];
  else if (fmInFolder(f)) {
    list = [['mkdir', 'plus', 'Thư mục mới…'], ['upf', 'up', 'Tải tệp lên…'], ['upd', 'folder', 'Tải thư mục lên…'], 0,
      ['refresh', 'refresh', 'Làm mới']];
  } else list = [['refresh', 'refresh', 'Làm mới']];
  const danger = new Set(['delete', 'trash', 'empty']);
  setHTML(m, h`${list.map((e) => (e === 0 ? h`<hr>`
    : h`<button data-a="${e[0]}"${danger.has(e[0]) ? raw(' class="dan"') : ''}>${ic(e[1])}<span>${e[2]}</span></button>`))}`);
  if (m.hidden) holdTips(true);
  m.hidden = false;
  m.style.left = Math.min(x, window.innerWidth - m.offsetWidth - 8) + 'px';
  m.style.top = Math.min(y, window.innerHeight - m.offsetHeight - 8) + 'px';
}

function fmMenuClose() {
  const m = $('#ctx');
  if (!m || m.hidden) return;
  m.hidden = true;
  holdTips(false);
}

// Keys of the screen. Registered for the capture phase, so it sees a key
// before the frame's Escape closes a dialog (and then stays out of it).
document.addEventListener('keydown', (e) => {
  const f = S.fm;
  if (S.view !== 'files' || !f || !$('#modal').hidden || $('#app').hidden) return;
  const m = $('#ctx');
  if (e.key === 'Escape' && m && !m.hidden) {
    fmMenuClose();
    return;
  }
  const t = document.activeElement;
  if (t && /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName)) return;
  const mod = e.ctrlKey || e.metaKey;
  const n = fmSelItems().length;
  if (mod && (e.key === 'a' || e.key === 'A')) {
    e.preventDefault();
    f.sel = new Set((f.items || []).map((x) => x.id));
    fmSelPaint();
  } else if (e.key === 'Escape') {
    f.sel.clear();
    fmSelPaint();
  } else if ((e.key === 'Delete' || (e.key === 'Backspace' && mod)) && n) {
    e.preventDefault();
    fmDo(fmInTrash(f) ? 'delete' : 'trash');
  } else if (e.key === 'F2' && n === 1) {
    fmDo('rename');
  } else if (e.key === 'Enter' && n === 1) {
    fmOpen(fmSelItems()[0]);
  } else if (e.key === 'Backspace' && !mod && fmInFolder(f) && f.stack.length > 1) {
    f.stack.pop();
    fmLoad();
  }
}, true);

// ==== file-manager actions ====================================================

const FM_NEEDS_SEL = new Set(['open', 'share', 'link', 'rename', 'star', 'move', 'copy', 'trash', 'restore', 'delete', 'down', 'info']);

export async function fmDo(a) {
  const f = S.fm;
  if (!f) return;
  const k = f.k;
  const sel = fmSelItems();
  const n = sel.length;
  const first = sel[0];
  const ids = sel.map((x) => x.id);
  if (FM_NEEDS_SEL.has(a) && !n) return;
  // A command with the account added; its toast on success; a reload either way.
  const run = (cmd, args, ok) => inv(cmd, Object.assign({ k }, args)).then((r) => {
    toast(ok(r));
    fmLoad();
  }, (e) => {
    fail(e);
    fmLoad();
  });
  switch (a) {
    case 'clear':
      f.sel.clear();
      fmSelPaint();
      return;
    case 'refresh':
      fmLoad();
      return;
    case 'open':
      fmOpen(first);
      return;
    case 'mkdir': {
      const parent = fmCur().id;
      const name = await promptBox('Thư mục mới', 'Tên thư mục', '');
      if (!name) return;
      run('drive_mkdir', { parent, name }, () => 'Đã tạo thư mục “' + name + '”');
      return;
    }
    case 'upf':
    case 'upd': {
      const files = a === 'upf';
      let paths;
      try {
        paths = await inv('pick', { kind: files ? 'files' : 'folders',
          title: (files ? 'Chọn tệp tải lên ' : 'Chọn thư mục tải lên ') + fmCur().name });
      } catch (e) {
        fail(e);
        return;
      }
      fmUpload(paths);
      return;
    }
    case 'empty':
      if (!(await confirmBox('Dọn sạch thùng rác?',
        'Mọi tệp trong thùng rác của tài khoản này sẽ bị xoá vĩnh viễn, không khôi phục được.', 'Xoá vĩnh viễn'))) return;
      run('fm_empty_trash', {}, () => 'Đã dọn sạch thùng rác');
      return;
    case 'share':
      shareBox(k, sel.map((x) => ({ id: x.id, name: x.name, dir: isDir(x) })), () => fmLoad());
      return;
    case 'link':
      if (await copyText(fmLink(first))) toast('Đã sao chép link. Người nhận cần có quyền mới mở được — bấm Chia sẻ để đổi quyền.');
      else toast('Không sao chép được', true);
      return;
    case 'rename': {
      const name = await promptBox('Đổi tên', 'Tên mới', first.name);
      if (!name || name === first.name) return;
      run('fm_rename', { id: first.id, name }, () => 'Đã đổi tên thành “' + name + '”');
      return;
    }
    case 'star': {
      const on = !sel.every((x) => x.starred);
      run('fm_star', { ids, on }, () => (on ? 'Đã gắn sao' : 'Đã bỏ gắn sao'));
      return;
    }
    case 'move':
    case 'copy': {
      const mv = a === 'move';
      const to = await folderPick(k, (mv ? 'Di chuyển ' : 'Sao chép ') + n + ' mục tới', mv ? 'Chuyển vào đây' : 'Chép vào đây');
      if (!to) return;
      const busy = toast(mv ? 'Đang di chuyển…' : 'Đang sao chép… (thư mục lớn có thể mất vài phút)', 'info');
      run(mv ? 'fm_move' : 'fm_copy', { ids, to: to.id },
        (c) => (mv ? 'Đã chuyển ' : 'Đã chép ') + c + ' mục vào “' + to.name + '”').finally(busy);
      return;
    }
    case 'trash':
      if (!(await confirmBox('Chuyển vào thùng rác?', (n === 1 ? '“' + first.name + '”' : n + ' mục') +
        ' sẽ vào thùng rác. Khôi phục được trong 30 ngày.', 'Chuyển vào thùng rác'))) return;
      run('fm_trash', { ids }, (c) => 'Đã chuyển ' + c + ' mục vào thùng rác');
      return;
    case 'restore':
      run('fm_restore', { ids }, (c) => 'Đã khôi phục ' + c + ' mục');
      return;
    case 'delete':
      if (!(await confirmBox('Xoá vĩnh viễn?', n + ' mục sẽ bị xoá hẳn khỏi Google Drive, không khôi phục được.', 'Xoá vĩnh viễn'))) return;
      run('fm_delete', { ids }, (c) => 'Đã xoá vĩnh viễn ' + c + ' mục');
      return;
    case 'down':
      fmDown(k, sel);
      return;
    case 'info':
      fmInfo(first);
      return;
    default:
  }
}

// An upload started here reloads the list when it ends, while the list is shown.
onTaskEnd((t) => {
  if (!S.fmWait[t.id]) return;
  delete S.fmWait[t.id];
  if (S.view === 'files') fmLoad();
});

function fmDrop(paths) {
  if (!fmInFolder(S.fm)) {
    toast('Hãy mở một thư mục trong “Drive của tôi” để thả tệp vào', true);
    return;
  }
  fmUpload(paths);
}

function fmUpload(paths) {
  const f = S.fm;
  if (!f || !Array.isArray(paths) || !paths.length) return;
  const cur = fmCur();
  const dest = { t: 'drive', k: f.k, id: cur.id, path: f.stack.slice(1).map((c) => c.name).join('/') };
  inv('start_upload', { rq: { paths, dest, pack: null, share: '' }, kind: 'up', threads: 0 }).then((id) => {
    toast('Đang tải lên “' + cur.name + '” (tác vụ #' + id + '). Danh sách tự làm mới khi xong.', 'info', id);
    S.fmWait[id] = 1;
    pollTasks(id);
  }, fail);
}

async function fmDown(k, sel) {
  let out;
  try {
    out = await inv('pick', { kind: 'folder', title: 'Chọn nơi lưu trên máy' });
  } catch (e) {
    fail(e);
    return;
  }
  if (!Array.isArray(out) || !out[0]) return;
  // A folder typed into the dialog that is not there: the job would make it.
  if (await localGone(out[0])) {
    toast(missingText(out[0]) + ': ' + out[0], true);
    return;
  }
  const c = S.cfg || {};
  const rq = { k, items: sel.map((x) => ({ id: x.id, name: x.name, mime: x.mimeType })), out: out[0], mode: 'none',
    fmt: 'zip', level: c.level, small_mb: Number(c.small_mb) || 20, name: '' };
  inv('start_download', { rq, threads: 0 }).then((id) => {
    toast('Đã thêm tác vụ tải xuống #' + id, false, id);
    pollTasks(id);
  }, fail);
}

function fmInfo(x) {
  const size = fmSize(x);
  const d = x.modifiedTime ? new Date(x.modifiedTime) : null;
  const when = d && !Number.isNaN(d.getTime()) ? d.toLocaleString('vi-VN') : '';
  const card = modal(h`<h3 class="row">${fIcon(x)}<span>${x.name}</span></h3>
    <div class="kv">
      <span>Loại</span><span>${isDir(x) ? 'Thư mục' : x.mimeType}</span>
      ${isDir(x) ? '' : h`<span>Dung lượng</span><span>${fmtB(size)} (${size.toLocaleString('vi-VN')} byte)</span>`}
      <span>Sửa lần cuối</span><span>${when}</span>
      <span>Chia sẻ</span><span>${x.shared ? 'Đã chia sẻ' : 'Chỉ mình bạn'}</span>
      ${x.md5Checksum ? h`<span>MD5</span><span class="mono sel-text">${x.md5Checksum}</span>` : ''}
      <span>Mã tệp</span><span class="mono sel-text">${x.id}</span>
    </div>
    <div class="acts"><button class="btn" data-r="web">${ic('open')}<span>Mở trên web</span></button><button class="btn pri" data-r="close">Đóng</button></div>`);
  for (const b of $$('.acts button', card)) {
    b.onclick = () => {
      closeModal();
      if (b.dataset.r === 'web') fmOpen(x);
    };
  }
}

// Resolves null once `card` leaves the page without a choice (Escape, a
// press beside it, or another dialog taking its place).
function whenGone(card, resolve) {
  const ob = new MutationObserver(() => {
    if (!card.isConnected) {
      ob.disconnect();
      resolve(null);
    }
  });
  ob.observe($('#modal'), { childList: true });
}

export function folderPick(k, title, okText) {
  return new Promise((resolve) => {
    let path = [fmRoot()];
    let list = null;
    const card = modal(h`<h3>${title}</h3><div id="pkc" class="crumb"></div><div id="pkl" class="fl"></div>
      <div class="acts"><button class="btn" data-p="new" style="margin-right:auto">${ic('plus')}<span>Thư mục mới</span></button><button class="btn" data-p="no">Huỷ</button><button class="btn pri" data-p="ok">${okText}</button></div>`, true);
    whenGone(card, resolve);
    const last = () => path[path.length - 1];
    const paint = () => {
      if (!card.isConnected) return;
      setHTML($('#pkc', card), h`${path.map((c, i) => h`${i ? h`<span class="sep">›</span>` : ''}<button data-cr="${i}">${c.name}</button>`)}`);
      setHTML($('#pkl', card), list === null ? h`<div class="wait mu"><span class="spin"></span> Đang tải…</div>`
        : list.length ? h`${list.map((x, i) => h`<div class="it" data-i="${i}">${ic('folder', 'd')}<span class="grow">${x.name}</span><span class="mu sm">mở ›</span></div>`)}`
          : h`<div class="em mu">Không có thư mục con. Bấm “${okText}” để chọn thư mục này.</div>`);
    };
    const load = () => {
      list = null;
      paint();
      const at = last();
      inv('drive_ls', { k, id: at.id, dirs: true }).then((r) => {
        if (last() !== at) return;
        list = byName(r);
        paint();
      }, (e) => {
        list = [];
        fail(e);
        paint();
      });
    };
    const make = () => {
      const input = $('#pknm', card);
      const name = input ? input.value.trim() : '';
      if (!name) return;
      inv('drive_mkdir', { k, parent: last().id, name }).then((id) => {
        const row = $('#pknr', card);
        if (row) row.remove();
        path.push({ id, name });
        load();
      }, fail);
    };
    const finish = (v) => {
      closeModal();
      resolve(v);
    };
    card.onclick = (e) => {
      const cr = e.target.closest('[data-cr]');
      const it = e.target.closest('.it');
      const p = e.target.closest('[data-p]');
      if (cr) {
        path = path.slice(0, Number(cr.dataset.cr) + 1);
        load();
      } else if (it) {
        const x = list && list[Number(it.dataset.i)];
        if (!x) return;
        path.push({ id: x.id, name: x.name });
        load();
      } else if (p && p.dataset.p === 'new') {
        if (!$('#pknr', card)) {
          const row = document.createElement('div');
          row.id = 'pknr';
          row.className = 'row pknr';
          setHTML(row, h`<input id="pknm" type="text" class="grow" placeholder="Tên thư mục mới"><button class="btn" data-p="mk">Tạo</button>`);
          $('#pkl', card).before(row);
          $('#pknm', row).onkeydown = (ev) => {
            if (ev.key === 'Enter') {
              ev.preventDefault();
              make();
            }
          };
        }
        $('#pknm', card).focus();
      } else if (p && p.dataset.p === 'mk') make();
      else if (p && p.dataset.p === 'no') finish(null);
      else if (p && p.dataset.p === 'ok') finish({ id: last().id, name: last().name });
    };
    load();
  });
}
