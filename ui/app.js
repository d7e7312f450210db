// Brimvale page script: the shared helpers, the frame (start-up, sign-in,
// navigation, drops, the quit question) and the screens.
//
// Markup rule: every text that comes from a command, the user or a server
// reaches markup only through the `h` template tag, which escapes each
// interpolated value; `raw()` marks trusted markup (icons, other `h` results).
// Attributes are always double-quoted. `setHTML` refuses anything else. Ids
// of remote items stay in arrays; data attributes carry only indices or the
// page's own constant keys.
'use strict';

// ==== shared helpers ==========================================================

const T = window.__BRIMVALE__;

function inv(cmd, args) {
  if (!T || !T.core) return Promise.reject('Chương trình chưa sẵn sàng');
  return T.core.invoke(cmd, args || {});
}

const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => [...(root || document).querySelectorAll(sel)];

function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

class Raw {
  constructor(s) { this.s = s; }
  toString() { return this.s; }
}
const raw = (s) => new Raw(String(s));
const part = (v) => (v instanceof Raw ? v.s : Array.isArray(v) ? v.map(part).join('') : esc(v));

// h`<b title="${a}">${b}</b>`: markup with every value escaped (lists joined).
function h(strings, ...vals) {
  let out = strings[0];
  for (let i = 0; i < vals.length; i++) out += part(vals[i]) + strings[i + 1];
  return new Raw(out);
}

function setHTML(el, markup) {
  if (!(markup instanceof Raw)) throw new TypeError('markup must come from h``');
  el.innerHTML = markup.s;
  return el;
}

// The text of a rejected command (or of a thrown error).
function errText(e) {
  if (e !== null && typeof e === 'object' && 'message' in e) return String(e.message);
  return String(e);
}

// Line icons on a 24-unit grid, drawn with the text colour.
const ICONS = {
  up: '<path d="M12 15V4M7.5 8.5 12 4l4.5 4.5"/><path d="M4 14v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4"/>',
  zip: '<path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z"/><path d="M14 3v6h6"/><path d="M10 5h1M9 7h1M10 9h1M9 11h1"/><rect x="8.5" y="13" width="3" height="4" rx="1"/>',
  split: '<rect x="3" y="3" width="8" height="18" rx="2"/><rect x="13" y="3" width="8" height="8" rx="2"/><rect x="13" y="13" width="8" height="8" rx="2"/>',
  down: '<path d="M12 4v11M7.5 10.5 12 15l4.5-4.5"/><path d="M4 14v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4"/>',
  folder: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  sync: '<path d="M20 11a8 8 0 0 0-14.5-4.5L4 8"/><path d="M4 4v4h4"/><path d="M4 13a8 8 0 0 0 14.5 4.5L20 16"/><path d="M20 20v-4h-4"/>',
  list: '<path d="M9 6h11M9 12h11M9 18h11"/><circle cx="4.5" cy="6" r="1"/><circle cx="4.5" cy="12" r="1"/><circle cx="4.5" cy="18" r="1"/>',
  gear: '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>',
  drive: '<path d="M8.5 3h7l6 10.5-3.5 6H6l-3.5-6z"/><path d="M8.5 3 15 14.5h6.5M6 19.5 12.5 8M2.5 13.5h12.5"/>',
  photo: '<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="8.5" cy="9.5" r="1.5"/><path d="m21 16-5-5L5 20"/>',
  nas: '<rect x="3" y="4" width="18" height="7" rx="2"/><rect x="3" y="13" width="18" height="7" rx="2"/><path d="M7 7.5h.01M7 16.5h.01M11 7.5h6M11 16.5h6"/>',
  file: '<path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z"/><path d="M14 3v6h6"/>',
  video: '<rect x="2" y="6" width="14" height="12" rx="2"/><path d="m16 10 6-3.5v11L16 14"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  x: '<path d="M6 6l12 12M18 6 6 18"/>',
  play: '<path d="M7 4.5v15l12-7.5z"/>',
  pause: '<path d="M8 5v14M16 5v14"/>',
  stop: '<rect x="6" y="6" width="12" height="12" rx="2"/>',
  open: '<path d="M14 4h6v6M20 4l-9 9"/><path d="M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4"/>',
  edit: '<path d="M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16z"/><path d="m13.5 6.5 4 4"/>',
  trash: '<path d="M4 7h16M10 11v6M14 11v6"/><path d="M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3"/>',
  back: '<path d="M15 5l-7 7 7 7"/>',
  out: '<path d="M15 4h3a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-3"/><path d="M10 16l-4-4 4-4M6 12h10"/>',
  refresh: '<path d="M20 11a8 8 0 1 0-2.3 5.7"/><path d="M20 4v7h-7"/>',
  copy: '<rect x="9" y="9" width="11" height="11" rx="2"/><path d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1"/>',
  move: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M9 13h6M13 10.5l2.5 2.5-2.5 2.5"/>',
  restore: '<path d="M4 12a8 8 0 1 0 2.3-5.7L4 8.5"/><path d="M4 4v4.5h4.5"/><path d="M12 8v4l3 2"/>',
  search: '<circle cx="11" cy="11" r="7"/><path d="m20 20-4-4"/>',
  share: '<circle cx="18" cy="5" r="3"/><circle cx="6" cy="12" r="3"/><circle cx="18" cy="19" r="3"/><path d="m8.6 13.5 6.8 4M15.4 6.5l-6.8 4"/>',
  link: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>',
  update: '<path d="M12 3v12M7.5 10.5 12 15l4.5-4.5M5 20h14"/>',
  star: '<path d="m12 3 2.8 5.7 6.2.9-4.5 4.4 1 6.2L12 17.3 6.5 20.2l1-6.2L3 9.6l6.2-.9z"/>',
  check: '<path d="m5 12.5 4.5 4.5L19 7"/>',
  alert: '<path d="M10.3 4 2.6 17.5A2 2 0 0 0 4.3 20.5h15.4a2 2 0 0 0 1.7-3L13.7 4a2 2 0 0 0-3.4 0z"/><path d="M12 9v4.5M12 17h.01"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5M12 7.5h.01"/>',
  clock: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3.5 2"/>',
  lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>',
  globe: '<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>',
  users: '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0"/><path d="M16 4.5a3.5 3.5 0 0 1 0 7M18 14a6.5 6.5 0 0 1 3.5 6"/>',
  shield: '<path d="M12 3 4.5 6v6c0 4.5 3.2 7.8 7.5 9 4.3-1.2 7.5-4.5 7.5-9V6z"/>',
  bolt: '<path d="M13 2 4 14h7l-1 8 9-12h-7z"/>',
  layers: '<path d="m12 3 9 5-9 5-9-5z"/><path d="m3 13 9 5 9-5"/>',
  sortup: '<path d="M12 19V5M6.5 10.5 12 5l5.5 5.5"/>',
  sortdn: '<path d="M12 5v14M6.5 13.5 12 19l5.5-5.5"/>',
};

function ic(name, cls) {
  const body = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : '';
  return raw('<svg class="i' + (cls ? ' ' + esc(cls) : '') + '" viewBox="0 0 24 24" aria-hidden="true">' + body + '</svg>');
}

function fmtB(n) {
  let v = Number(n);
  if (!Number.isFinite(v)) v = 0;
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  if (u === 0) return v + ' B';
  return (v < 10 ? v.toFixed(2) : v.toFixed(1)) + ' ' + units[u];
}

function fmtT(x) {
  let s = Math.round(Number(x));
  if (!(s > 0)) s = 0;
  if (s < 60) return s + ' giây';
  if (s < 3600) return Math.floor(s / 60) + ' phút ' + (s % 60) + ' giây';
  return Math.floor(s / 3600) + ' giờ ' + Math.floor((s % 3600) / 60) + ' phút';
}

function ago(t) {
  const at = Number(t);
  if (!at) return 'chưa chạy';
  const d = Date.now() / 1000 - at;
  if (d < 60) return 'vừa xong';
  if (d < 3600) return Math.floor(d / 60) + ' phút trước';
  if (d < 86400) return Math.floor(d / 3600) + ' giờ trước';
  return new Date(at * 1000).toLocaleString('vi-VN');
}

function base(p) {
  const s = String(p);
  const parts = s.split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : s;
}

// `err`: true for an error, 'warn' for a success that needs the user's eye
// (a task that ended with failed items), both staying as long as an error;
// 'info' for work that has begun and not yet succeeded (no success tick).
function toast(msg, err) {
  const el = document.createElement('div');
  if (err === 'info') {
    el.className = 'info';
    setHTML(el, h`${ic('info')}<span>${msg}</span>`);
    $('#toast').appendChild(el);
    setTimeout(() => el.remove(), 3500);
    return;
  }
  el.className = err === 'warn' ? 'warn' : err ? 'err' : 'ok';
  setHTML(el, h`${ic(err ? 'alert' : 'check')}<span>${msg}</span>`);
  $('#toast').appendChild(el);
  setTimeout(() => el.remove(), err ? 7000 : 3500);
}

function fail(e) {
  const m = errText(e);
  if (m.startsWith('AUTH:')) {
    toast(m.slice(5), true);
    showLogin();
    return;
  }
  toast(m, true);
}

function modal(markup, wide) {
  const m = $('#modal');
  m.textContent = '';
  const card = document.createElement('div');
  card.className = 'card' + (wide ? ' wide' : '');
  setHTML(card, markup);
  m.appendChild(card);
  m.hidden = false;
  return card;
}

function closeModal() {
  const m = $('#modal');
  m.hidden = true;
  m.textContent = '';
}

function confirmBox(title, msg, ok) {
  return new Promise((resolve) => {
    const card = modal(h`<h3>${title}</h3><p class="mu">${msg}</p>
      <div class="acts"><button class="btn" data-r="0">Huỷ</button><button class="btn pri" data-r="1">${ok || 'Đồng ý'}</button></div>`);
    for (const b of $$('.acts button', card)) {
      b.onclick = () => { closeModal(); resolve(b.dataset.r === '1'); };
    }
  });
}

function promptBox(title, label, init) {
  return new Promise((resolve) => {
    const card = modal(h`<h3>${title}</h3><label class="fld" style="margin-top:12px"><span>${label}</span>
      <input id="pv" type="text" value="${init || ''}"></label>
      <div class="acts"><button class="btn" data-r="0">Huỷ</button><button class="btn pri" data-r="1">Đồng ý</button></div>`);
    const input = $('#pv', card);
    const done = (v) => { closeModal(); resolve(v); };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); done(input.value.trim()); }
      else if (e.key === 'Escape') { e.preventDefault(); done(null); }
    });
    for (const b of $$('.acts button', card)) {
      b.onclick = () => done(b.dataset.r === '1' ? input.value.trim() : null);
    }
    input.focus();
    input.select();
  });
}

function accs(key) {
  const list = (S.me && Array.isArray(S.me.acc)) ? S.me.acc : [];
  return list.filter((a) => !a.off && (!key || a[key]));
}

function accLabel(a) {
  return a.em + (a.lnk ? ' (tài khoản đăng nhập Kelmora)' : '');
}

const S = {
  cfg: {},
  me: null,
  ver: '',
  view: 'up',
  rar: null,
  vols: null,
  form: {},
  tasks: [],
};

const VIEWS = [
  ['up', 'up', 'Tải lên', 'Tải tệp và thư mục lên Google Drive, Google Photos hoặc NAS bằng nhiều luồng'],
  ['zipup', 'zip', 'Nén và tải lên', 'Nén thành một tệp ZIP / 7z / RAR rồi tải lên'],
  ['split', 'split', 'Chia nhỏ file nén tải lên', 'Nén rồi chia thành nhiều phần (.001, .002…) để tải lên ổn định hơn'],
  ['down', 'down', 'Nén và tải xuống', 'Tải từ Google Drive về máy hoặc NAS, gom các tệp nhỏ vào một tệp nén'],
  ['files', 'folder', 'Quản lý tệp', 'Duyệt, tìm, đổi tên, di chuyển, sao chép, xoá và chia sẻ link tệp trên Google Drive'],
  ['sync', 'sync', 'Đồng bộ', 'Giữ thư mục trên máy luôn khớp với Drive, NAS hoặc Google Photos'],
  0,
  ['tasks', 'list', 'Tác vụ', 'Theo dõi tiến độ, tạm dừng, đổi số luồng'],
  ['set', 'gear', 'Cài đặt', 'Tài khoản, số luồng, nén, thư mục tạm'],
];

// ==== start-up, sign-in and navigation ========================================

function showApp() {
  $('#login').hidden = true;
  $('#app').hidden = false;
}

async function start() {
  let b;
  try {
    b = await inv('boot');
  } catch (e) {
    fail(e);
    return;
  }
  S.cfg = (b && b.cfg) || {};
  S.os = b && b.os;
  S.ver = (b && b.ver) || '';
  if (!b || !b.signed) {
    showLogin();
    return;
  }
  await loadMe(true);
}

async function loadMe(first) {
  let me;
  try {
    me = await inv('me');
  } catch (e) {
    const m = errText(e);
    if (m.startsWith('AUTH:')) {
      showLogin(m.slice(5));
      return false;
    }
    if (first) {
      showApp();
      nav();
      go(S.view);
    }
    toast(m, true);
    return false;
  }
  S.me = me;
  showApp();
  paintMe();
  if (first) {
    nav();
    go(S.view);
    if (S.cfg.check_update !== false) setTimeout(() => updCheck(false), 1500);
  }
  return true;
}

function paintMe() {
  const m = S.me || {};
  const who = String(m.name || m.email || '?').trim();
  const letter = ([...who][0] || '?').toUpperCase();
  setHTML($('#mebox'), h`<div class="av">${letter}</div>
    <div><b>${m.name || 'Kelmora'}</b><small>${m.email || ''}</small></div>`);
}

// The sign-in poll: one repeating timer; each new attempt and each return to
// the first card starts a new generation, and replies of an older one are dropped.
let pollT = 0;
let loginGen = 0;

function stopPoll() {
  if (pollT) clearInterval(pollT);
  pollT = 0;
  loginGen++;
}

function showLogin(msg) {
  stopPoll();
  $('#app').hidden = true;
  const L = $('#login');
  L.hidden = false;
  setHTML(L, h`<div class="card lbox">
    <img src="logo.png" alt="">
    <h2>Brimvale</h2>
    <p>Tải lên, nén và đồng bộ Google Drive, Google Photos, NAS.<br>Đăng nhập bằng tài khoản Kelmora của bạn.</p>
    ${msg ? h`<div class="note">${ic('alert')}<span>${msg}</span></div>` : ''}
    <div id="lst"><button id="lgo" class="btn pri big">${ic('link')}<span>Đăng nhập bằng tài khoản Kelmora</span></button></div>
    <div class="feat">
      <div>${ic('bolt')}<span>Tải đa luồng, tự chọn số luồng</span></div>
      <div>${ic('zip')}<span>Nén ZIP / 7z / RAR</span></div>
      <div>${ic('layers')}<span>Nhiều tác vụ cùng lúc</span></div>
      <div>${ic('sync')}<span>Đồng bộ máy ⇄ Drive / NAS</span></div>
    </div>
    <p class="mu sm">Phiên bản ${S.ver}</p>
  </div>`);
  $('#lgo').onclick = loginStart;
}

async function loginStart() {
  stopPoll();
  const gen = loginGen;
  const L = $('#lst');
  setHTML(L, h`<div class="row mu"><span class="spin"></span><span>Đang kết nối Kelmora…</span></div>`);
  let p;
  try {
    p = await inv('login_start');
  } catch (e) {
    if (gen !== loginGen) return;
    setHTML(L, h`<div class="note">${ic('alert')}<span>${errText(e)}</span></div>
      <button id="lgo" class="btn pri big" style="margin-top:12px">${ic('refresh')}<span>Thử lại</span></button>`);
    $('#lgo').onclick = loginStart;
    return;
  }
  if (gen !== loginGen) return;
  // The address is always there to copy: the browser may not have opened, or
  // may have opened on another screen.
  const said = p.opened === false
    ? h`<p class="mu">Không mở được trình duyệt. Hãy mở địa chỉ bên dưới trong trình duyệt, kiểm tra mã trùng với mã trên trang rồi bấm <b>Cho phép</b>.</p>`
    : h`<p class="mu">Trình duyệt đã mở trang Kelmora. Kiểm tra mã bên dưới trùng với mã trên trang rồi bấm <b>Cho phép</b>.</p>`;
  setHTML(L, h`${said}
    <div class="code">${p.uc}</div>
    <div class="row lurl"><span id="lurl" class="grow sel-text mono">${p.url}</span><button id="lcp" class="btn ic" title="Sao chép địa chỉ">${ic('copy')}</button></div>
    <p class="mu sm"><span class="spin"></span> Đang chờ bạn bấm Cho phép…</p>
    <div class="row" style="margin-top:12px">
      <button id="lre" class="btn">${ic('open')}<span>${p.opened === false ? 'Thử mở trình duyệt' : 'Mở lại trình duyệt'}</span></button>
      <button id="lcx" class="btn ghost">Huỷ</button>
    </div>`);
  $('#lre').onclick = () => inv('open_url', { url: p.url }).catch(fail);
  $('#lcp').onclick = () => copyText(String(p.url)).then((ok) => toast(ok ? 'Đã sao chép địa chỉ' : 'Không sao chép được', !ok));
  $('#lcx').onclick = () => showLogin();
  const t0 = Date.now();
  // One poll at a time: a tick while the last is unanswered asks nothing.
  let asking = false;
  pollT = setInterval(() => {
    if (gen !== loginGen) return;
    if (Date.now() - t0 > 600000) {
      showLogin('Mã đăng nhập đã hết hạn. Hãy thử lại.');
      return;
    }
    if (asking) return;
    asking = true;
    inv('login_poll', { dc: p.dc }).finally(() => { asking = false; }).then((me) => {
      if (gen !== loginGen || !me) return;
      stopPoll();
      S.me = me;
      showApp();
      paintMe();
      nav();
      go('up');
      toast('Đã đăng nhập: ' + (me.email || ''));
    }, (e) => {
      if (gen !== loginGen) return;
      showLogin(errText(e));
    });
  }, 2000);
}

function nav() {
  setHTML($('#nav'), h`${VIEWS.map((v) => (v === 0 ? h`<div class="sep"></div>`
    : h`<button data-v="${v[0]}">${ic(v[1])}<span>${v[2]}</span>${v[0] === 'tasks' ? h`<b id="tbd" class="bd" hidden></b>` : ''}</button>`))}`);
}

// Painters by screen key; each sets S.dropTo when it takes dropped paths.
const PAINT = {
  up: () => upView('up'),
  zipup: () => upView('zipup'),
  split: () => upView('split'),
  down: () => downView(),
  files: () => filesView(),
  sync: () => syncView(),
  tasks: () => tasksView(),
  set: () => setView(),
};

function go(v) {
  S.view = v;
  for (const b of $$('#nav button')) b.classList.toggle('on', b.dataset.v === v);
  const e = VIEWS.find((x) => x && x[0] === v) || ['', '', '', ''];
  $('#vt').textContent = e[2];
  $('#vs').textContent = e[3];
  $('#topr').textContent = '';
  const view = $('#view');
  view.scrollTop = 0;
  view.classList.toggle('full', v === 'files');
  view.onclick = view.onchange = view.onkeydown = null;
  S.dropTo = null;
  if (PAINT[v]) PAINT[v]();
}

function onDrop(payload) {
  const zone = $('#drop');
  if (zone) zone.classList.remove('over');
  const paths = payload && Array.isArray(payload.paths) ? payload.paths : [];
  if (!paths.length) return;
  if (S.dropTo) {
    S.dropTo(paths);
    return;
  }
  if (!$('#app').hidden) {
    S.view = 'up';
    go('up');
    if (S.dropTo) S.dropTo(paths);
  }
}

function askQuit() {
  confirmBox('Thoát Brimvale?',
    'Đang có tác vụ chạy. Thoát bây giờ sẽ dừng các tác vụ (tệp đã tải xong vẫn được giữ).', 'Thoát')
    .then((ok) => { if (ok) inv('quit').catch(() => {}); });
}

if (T && T.event) {
  T.event.listen('drag-enter', () => { const z = $('#drop'); if (z) z.classList.add('over'); });
  T.event.listen('drag-leave', () => { const z = $('#drop'); if (z) z.classList.remove('over'); });
  T.event.listen('drag-drop', (e) => onDrop(e && e.payload));
  T.event.listen('ask-quit', askQuit);
}

$('#nav').addEventListener('click', (e) => {
  const b = e.target.closest('button[data-v]');
  if (b) go(b.dataset.v);
});
$('#mebox').addEventListener('click', () => go('set'));

// ==== update notice ===========================================================

function updCheck(manual) {
  return inv('upd_check').then((u) => {
    S.upd = u;
    updPaint();
    if (manual) {
      toast(!u.newer ? 'Bạn đang dùng bản mới nhất (' + u.cur + ').'
        : u.url ? 'Có bản mới ' + u.v + '. Bấm Cập nhật để cài.' : 'Có bản mới ' + u.v + '. Bấm Mở trang tải để tải về.');
    }
  }, (e) => {
    if (manual) toast('Chưa kiểm tra được bản mới: ' + errText(e), true);
  }).then(() => {
    const st = $('#s_updst');
    if (st) setHTML(st, updText());
  });
}

function updText() {
  const u = S.upd;
  if (!u) return h`Chưa kiểm tra`;
  if (u.newer) return h`Có bản mới <b>${u.v}</b>${u.date ? h` (${u.date})` : ''}`;
  return h`Đang dùng bản mới nhất`;
}

function updPaint() {
  const el = $('#upd');
  if (!el) return;
  const u = S.upd;
  if (!u || !u.newer) {
    el.hidden = true;
    return;
  }
  setHTML(el, h`<div class="row" style="margin:0;gap:8px">${ic('update')}<div>Có bản mới <b>${u.v}</b><br><small>Bạn đang dùng ${u.cur}</small></div></div>
    <button id="updgo" class="btn pri">${u.url ? 'Cập nhật ngay' : 'Mở trang tải'}</button>`);
  el.hidden = false;
  $('#updgo').onclick = updRun;
}

const busy = () => S.tasks.some((t) => t.st === 'queued' || t.st === 'running' || t.st === 'paused');

let updUn = null;

function updProgress(e) {
  const bar = $('#upb');
  const text = $('#upt');
  if (!bar || !text) return;
  const p = (e && e.payload) || [];
  if (p[0] === 'install') {
    bar.style.width = '100%';
    text.textContent = 'Đã kiểm tra bộ cài. Đang cài đặt, Brimvale sẽ tự mở lại…';
    return;
  }
  const done = Number(p[0]) || 0;
  const total = Number(p[1]) || 0;
  const pct = total ? (done * 100) / total : 0;
  bar.style.width = pct.toFixed(1) + '%';
  text.textContent = 'Đang tải bộ cài ' + fmtB(done) + (total ? ' / ' + fmtB(total) : '');
}

async function updRun() {
  const i = S.upd;
  if (!i) return;
  // No installer for this system on the download page: nothing can be
  // installed here, so only the page is offered.
  if (!i.url) {
    const note = (i.notes ? i.notes + '\n\n' : '') + 'Trang tải chưa có bộ cài tự động cho hệ điều hành này. Hãy tải bản mới từ trang tải rồi cài như lần đầu.';
    if (await confirmBox('Có bản mới Brimvale ' + i.v, note, 'Mở trang tải')) inv('open_url', { url: i.page }).catch(fail);
    return;
  }
  const msg = (i.notes ? i.notes + '\n\n' : '') + 'Brimvale sẽ tải bản mới' + (i.size ? ' (' + fmtB(i.size) + ')' : '') +
    ', tự cài rồi mở lại.' + (busy() ? ' Các tác vụ đang chạy sẽ dừng (tệp đã xong vẫn giữ).' : '');
  if (!(await confirmBox('Cập nhật Brimvale ' + i.v + '?', msg, 'Tải và cài đặt'))) return;
  modal(h`<h3 class="row" style="gap:8px">${ic('update')}<span>Đang cập nhật lên ${i.v}</span></h3>
    <div class="bar" style="margin:14px 0 8px"><i id="upb" style="width:0"></i></div>
    <p id="upt" class="mu sm">Đang tải bộ cài…</p>
    <div id="upa" class="acts" hidden><button class="btn" data-k="page">${ic('open')}<span>Mở trang tải</span></button><button class="btn pri" data-k="close">Đóng</button></div>`);
  if (T && T.event && !updUn) updUn = await T.event.listen('upd-prog', updProgress);
  try {
    await inv('upd_install');
  } catch (e) {
    const text = $('#upt');
    const acts = $('#upa');
    if (!text || !acts) return;
    text.textContent = 'Chưa cập nhật được: ' + errText(e);
    acts.hidden = false;
    for (const b of $$('button', acts)) {
      b.onclick = () => {
        closeModal();
        if (b.dataset.k === 'page') inv('open_url', { url: i.page }).catch(fail);
      };
    }
  }
}

setInterval(() => {
  if (S.cfg && S.cfg.check_update !== false && S.me) updCheck(false);
}, 6 * 3600 * 1000);

// ==== settings screen =========================================================

function lvName(n) {
  const v = Number(n);
  if (v <= 0) return 'Chỉ gói (nhanh nhất)';
  if (v <= 3) return 'Nhanh';
  if (v <= 6) return 'Cân bằng';
  return 'Nhỏ nhất (chậm)';
}

// A selection of [value, text] choices; a stored value that is none of them
// is offered too, so a store of another control keeps it.
function choice(id, list, cur) {
  const all = list.some(([v]) => String(v) === String(cur)) ? list : list.concat([[cur, String(cur)]]);
  return h`<select id="${id}">${all.map(([v, t]) => h`<option value="${v}"${String(v) === String(cur) ? raw(' selected') : ''}>${t}</option>`)}</select>`;
}

function toggle(id, on) {
  return h`<label class="tog"><input type="checkbox" id="${id}"${on ? raw(' checked') : ''}><span></span></label>`;
}

function setLine(label, sub, control) {
  return h`<div class="row set"><div class="grow">${label}${sub ? h`<small>${sub}</small>` : ''}</div><div class="row">${control}</div></div>`;
}

function setRar() {
  return inv('rar_found').then((p) => {
    S.rar = p || '';
    const st = $('#s_rarst');
    if (st) st.textContent = S.rar ? 'Đã tìm thấy: ' + S.rar : (S.os === 'linux' ? 'Chưa tìm thấy — cài rar để nén RAR' : 'Chưa tìm thấy — cài WinRAR để nén RAR');
  }, () => {});
}

function setView() {
  S.dropTo = null;
  const c = S.cfg || {};
  const me = S.me || {};
  const list = Array.isArray(me.acc) ? me.acc : [];
  const n = (v) => [v, String(v)];
  setHTML($('#view'), h`<div class="grid2">
    <div>
      <div class="card set">
        <h3>${ic('shield')}Tài khoản Kelmora</h3>
        <div class="row acc"><div class="g">${([...String(me.name || '')][0] || '?').toUpperCase()}</div>
          <div class="grow"><b>${me.name || ''}</b><small>${me.email || ''}</small></div>
          <button id="lout" class="btn dan">${ic('out')}<span>Đăng xuất</span></button></div>
        <p class="mu sm">Máy này đã được cấp quyền dùng Brimvale. Bạn có thể gỡ quyền bất kỳ lúc nào trong Brimvale trên web › Cài đặt.</p>
      </div>
      <div class="card set">
        <h3>${ic('drive')}Tài khoản Google<span class="r"><button id="gre" class="btn ghost">${ic('refresh')}<span>Tải lại</span></button></span></h3>
        ${list.length ? list.map((a) => h`<div class="row acc"><div class="g">G</div><div class="grow"><b class="sm">${a.em}</b>
          <div class="row tags">${a.dr ? h`<span class="tag ok">Drive</span>` : ''}${a.ph ? h`<span class="tag ok">Photos</span>` : ''}${a.lim ? h`<span class="tag">chỉ thư mục Kelmora tạo</span>` : ''}${a.off ? h`<span class="tag">đang tắt</span>` : ''}${a.err ? h`<span class="tag er">${a.err}</span>` : ''}</div></div></div>`)
          : h`<p class="mu">Chưa có tài khoản Google nào.</p>`}
        <div class="row"><button id="gweb" class="btn">${ic('open')}<span>Kết nối / quản lý trên web</span></button></div>
        <p class="mu sm">Brimvale trên máy dùng chung các tài khoản Google đã kết nối trong Brimvale trên web. Mật khẩu và mã làm mới của Google không lưu trên máy này.</p>
      </div>
    </div>
    <div>
      <div class="card set">
        <h3>${ic('bolt')}Tốc độ</h3>
        ${setLine('Tự động chọn số luồng', 'Tăng khi tốc độ còn tăng, giảm khi nghẽn', toggle('s_auto', c.auto_threads))}
        ${setLine('Số luồng mỗi tác vụ', 'Dùng khi tắt tự động', choice('s_thr', [4, 8, 16, 32].map(n), c.threads))}
        ${setLine('Số tác vụ chạy cùng lúc', 'Các tác vụ khác xếp hàng chờ', choice('s_max', [1, 2, 3, 4, 6, 8].map(n), c.max_tasks))}
        ${setLine('Khối tải tệp lớn', 'Lớn hơn = nhanh hơn với mạng ổn định', choice('s_chk', [8, 16, 32, 64, 128].map((v) => [v, v + ' MB']), c.chunk_mb))}
        ${setLine('Bỏ qua tệp đã có', 'Trùng tên và dung lượng ở nơi lưu', toggle('s_skip', c.skip_dup))}
        ${setLine('Giữ cấu trúc thư mục con', '', toggle('s_tree', c.keep_tree))}
      </div>
      <div class="card set">
        <h3>${ic('zip')}Nén</h3>
        ${setLine('Tự động nén khi tải lên', 'Bật sẵn ô “Tự động nén” ở mục Tải lên', toggle('s_ac', c.auto_compress))}
        ${setLine('Tự động nén khi tải xuống', 'Gom tệp nhỏ vào một tệp nén', toggle('s_ap', c.auto_pack_download))}
        ${setLine('Định dạng mặc định', '', choice('s_fmt', [['zip', 'ZIP'], ['7z', '7z'], ['rar', 'RAR']], c.format))}
        ${setLine('Mức nén', '0 = chỉ gói, 9 = nhỏ nhất', h`<input type="range" id="s_lv" min="0" max="9" step="1" value="${c.level}"><span id="s_lvt" style="width:110px">${lvName(c.level)}</span>`)}
        ${setLine('Chia nhỏ mỗi phần', '', choice('s_sp', [[100, '100 MB'], [250, '250 MB'], [500, '500 MB'], [1024, '1 GB'], [2048, '2 GB'], [4096, '4 GB']], c.split_mb))}
        ${setLine('Gom tệp nhỏ hơn', 'Khi nén và tải xuống', h`<input type="number" id="s_sm" min="1" max="2048" value="${c.small_mb}" style="width:90px"><span> MB</span>`)}
        ${setLine('WinRAR / rar', h`<span id="s_rarst">đang tìm…</span>`, h`<input type="text" id="s_rar" placeholder="tự tìm" value="${c.rar_path || ''}" style="width:160px">`)}
        ${setLine('Thư mục tạm', 'Nơi tạo tệp nén trước khi tải lên', h`<input type="text" id="s_tmp" readonly placeholder="mặc định của hệ thống" value="${c.temp_dir || ''}" style="width:160px"><button id="s_tmpk" class="btn ic">${ic('folder')}</button>`)}
      </div>
      <div class="card set">
        <h3>${ic('update')}Cập nhật</h3>
        ${setLine('Phiên bản ' + S.ver, h`<span id="s_updst">${updText()}</span>`, h`<button id="s_updck" class="btn">${ic('refresh')}<span>Kiểm tra ngay</span></button>${S.upd && S.upd.newer ? h`<button id="s_updgo" class="btn pri">${S.upd.url ? 'Cập nhật' : 'Mở trang tải'}</button>` : ''}`)}
        ${setLine('Tự kiểm tra bản mới', 'Khi mở app và mỗi 6 giờ, từ trang tải Kelmora', toggle('s_upd', c.check_update !== false))}
      </div>
    </div>
  </div>
  <p class="mu sm">Brimvale ${S.ver} · máy chủ ${c.server}</p>`);
  const V = $('#view');
  V.onclick = null;
  V.onchange = (e) => { if (e.target.id && e.target.id.startsWith('s_')) setSave(); };
  V.onkeydown = (e) => { if (e.key === 'Enter' && e.target.id && e.target.id.startsWith('s_') && e.target.tagName === 'INPUT') e.target.blur(); };
  $('#s_lv').oninput = () => { $('#s_lvt').textContent = lvName($('#s_lv').value); };
  $('#s_tmpk').onclick = () => inv('pick', { kind: 'folder', title: 'Chọn thư mục tạm' }).then((p) => {
    if (p && p[0]) {
      $('#s_tmp').value = p[0];
      setSave();
    }
  }, () => {});
  $('#s_updck').onclick = async () => {
    setHTML($('#s_updst'), h`<span class="spin"></span> Đang kiểm tra…`);
    await updCheck(true);
    if (S.view === 'set') setView();
  };
  if ($('#s_updgo')) $('#s_updgo').onclick = updRun;
  $('#gweb').onclick = () => inv('open_url', { url: me.web || (c.server + '/brimvale') }).catch(fail);
  $('#gre').onclick = async () => {
    const ok = await loadMe();
    if (S.view === 'set' && !$('#app').hidden) setView();
    if (ok) toast('Đã tải lại danh sách tài khoản');
  };
  $('#lout').onclick = async () => {
    const text = busy() ? 'Các tác vụ đang chạy sẽ bị dừng.'
      : 'Máy này sẽ không còn dùng được tài khoản Google của bạn cho tới khi đăng nhập lại.';
    if (!(await confirmBox('Đăng xuất?', text, 'Đăng xuất'))) return;
    await inv('logout').catch(() => {});
    S.me = null;
    S.form = {};
    showLogin();
  };
  setRar();
}

function setSave() {
  const v = (id) => $('#' + id);
  const on = (id) => v(id).checked;
  const num = (id) => Number(v(id).value);
  const small = num('s_sm');
  const cfg = Object.assign({}, S.cfg, {
    auto_threads: on('s_auto'),
    threads: num('s_thr'),
    max_tasks: num('s_max'),
    chunk_mb: num('s_chk'),
    skip_dup: on('s_skip'),
    keep_tree: on('s_tree'),
    auto_compress: on('s_ac'),
    auto_pack_download: on('s_ap'),
    check_update: on('s_upd'),
    format: v('s_fmt').value,
    level: num('s_lv'),
    split_mb: num('s_sp'),
    small_mb: small && !Number.isNaN(small) ? small : 20,
    rar_path: v('s_rar').value.trim(),
    temp_dir: v('s_tmp').value,
  });
  return inv('cfg_set', { cfg }).then((r) => {
    S.cfg = r;
    S.form = {};
    S.rar = null;
    setRar();
  }, fail);
}

// ==== global handlers =========================================================

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && !$('#modal').hidden) closeModal();
});
$('#modal').addEventListener('mousedown', (e) => {
  if (e.target === e.currentTarget) closeModal();
});

// The screens live in the scripts loaded after this one: start once all have run.
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => start());
else start();
