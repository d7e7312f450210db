// The page's shared tools: the command call, markup, icons, toasts, the
// failure report, the one dialog and the clipboard. Imports nothing.
//
// Markup rule: every text that comes from a command, the user or a server
// reaches markup only through the `h` template tag, which escapes each
// interpolated value; `raw()` marks trusted markup (icons, other `h` results).
// Attributes are always double-quoted. `setHTML` refuses anything else. Ids
// of remote items stay in arrays; data attributes carry only indices or the
// page's own constant keys.

export const T = window.__BRIMVALE__;

function callProgram(cmd, args) {
  if (!T || !T.core) return Promise.reject('Chương trình chưa sẵn sàng');
  return T.core.invoke(cmd, args || {});
}

let invoker = callProgram;

export function inv(cmd, args) {
  return invoker(cmd, args);
}

// The test hook: the page tests answer commands of their own choosing and pass
// the rest on. `fn` takes the place of the call in use (null puts the
// program's own back); the call it replaces is returned.
export function setInvoker(fn) {
  const was = invoker;
  invoker = typeof fn === 'function' ? fn : callProgram;
  return was;
}

export const $ = (sel, root) => (root || document).querySelector(sel);
export const $$ = (sel, root) => [...(root || document).querySelectorAll(sel)];

export function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

class Raw {
  constructor(s) { this.s = s; }
  toString() { return this.s; }
}
export const raw = (s) => new Raw(String(s));
const part = (v) => (v instanceof Raw ? v.s : Array.isArray(v) ? v.map(part).join('') : esc(v));

// h`<b title="${a}">${b}</b>`: markup with every value escaped (lists joined).
export function h(strings, ...vals) {
  let out = strings[0];
  for (let i = 0; i < vals.length; i++) out += part(vals[i]) + strings[i + 1];
  return new Raw(out);
}

export function setHTML(el, markup) {
  if (!(markup instanceof Raw)) throw new TypeError('markup must come from h``');
  el.innerHTML = markup.s;
  return el;
}

// The text of a rejected command (or of a thrown error).
export function errText(e) {
  if (e !== null && typeof e === 'object' && 'message' in e) return String(e.message);
  return String(e);
}

// Line icons on a 24-unit grid, drawn with the text colour.
export const ICONS = {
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

export function ic(name, cls) {
  const body = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : '';
  return raw('<svg class="i' + (cls ? ' ' + esc(cls) : '') + '" viewBox="0 0 24 24" aria-hidden="true">' + body + '</svg>');
}

// Toasts that tell of a task under way, by task id: they leave when the task
// ends, so its notice of the end is not shown beside a stale "in progress".
const taskToasts = new Map();

// `err`: true for an error, 'warn' for a success that needs the user's eye
// (a task that ended with failed items), both staying as long as an error;
// 'info' for work that has begun and not yet succeeded (no success tick).
// `task`: the id of the task the toast tells of (see above). Returns a
// function that takes the toast away at once (for work that ends sooner than
// the toast would).
export function toast(msg, err, task) {
  const el = document.createElement('div');
  if (err === 'info') {
    el.className = 'info';
    setHTML(el, h`${ic('info')}<span>${msg}</span>`);
  } else {
    el.className = err === 'warn' ? 'warn' : err ? 'err' : 'ok';
    setHTML(el, h`${ic(err ? 'alert' : 'check')}<span>${msg}</span>`);
  }
  $('#toast').appendChild(el);
  const id = task === undefined || task === null ? null : Number(task);
  const gone = () => {
    el.remove();
    const mine = taskToasts.get(id);
    if (mine && mine.delete(gone) && !mine.size) taskToasts.delete(id);
  };
  setTimeout(gone, err && err !== 'info' ? 7000 : 3500);
  if (id !== null) {
    if (!taskToasts.has(id)) taskToasts.set(id, new Set());
    taskToasts.get(id).add(gone);
  }
  return gone;
}

// Task `id` has ended: the toasts that told of it under way leave.
export function taskToastsEnd(id) {
  for (const gone of [...(taskToasts.get(Number(id)) || [])]) gone();
}

// What a lost sign-in leads to (the sign-in card), set by the frame.
let authLost = () => {};
export function onAuthLost(fn) {
  authLost = fn;
}

export function fail(e) {
  const m = errText(e);
  if (m.startsWith('AUTH:')) {
    toast(m.slice(5), true);
    authLost();
    return;
  }
  toast(m, true);
}

// Where the keyboard focus was before the dialog opened: it goes back there
// when the dialog closes.
let focusBack = null;
let trapped = false;

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';

// The controls of the dialog that Tab moves between, in document order.
function dialogStops(card) {
  return $$(FOCUSABLE, card).filter((e) => !e.disabled && e.getClientRects().length > 0);
}

// Tab and Shift+Tab go round the dialog's controls and never leave it; focus
// that lands outside it (a click on the backdrop's edge, a script) is brought
// back.
function trapFocus(m) {
  m.addEventListener('keydown', (e) => {
    // With Shift the system's key is "left tab", which some web views name
    // only by its position.
    if ((e.key !== 'Tab' && e.code !== 'Tab') || m.hidden) return;
    const card = m.firstElementChild;
    if (!card) return;
    const stops = dialogStops(card);
    e.preventDefault();
    if (!stops.length) {
      card.focus();
      return;
    }
    const at = stops.indexOf(document.activeElement);
    const next = at < 0 ? (e.shiftKey ? stops.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length;
    stops[next].focus();
  });
  document.addEventListener('focusin', (e) => {
    const card = m.firstElementChild;
    if (m.hidden || !card || card.contains(e.target)) return;
    (dialogStops(card)[0] || card).focus();
  });
}

// Tooltips (title attributes) held back while a menu lies over the page: the
// system draws a tooltip above the whole window, so the one of a row the
// pointer crosses would cover the menu. `hold` false gives them back.
export function holdTips(hold) {
  if (hold) {
    for (const e of $$('[title]')) {
      if (e.closest('.ctx')) continue;
      e.dataset.tip = e.title;
      e.removeAttribute('title');
    }
    return;
  }
  for (const e of $$('[data-tip]')) {
    if (!e.hasAttribute('title')) e.title = e.dataset.tip;
    delete e.dataset.tip;
  }
}

export function modal(markup, wide) {
  const m = $('#modal');
  if (!trapped) {
    trapped = true;
    trapFocus(m);
  }
  if (m.hidden) {
    const was = document.activeElement;
    focusBack = was && was !== document.body ? was : null;
  }
  m.textContent = '';
  const card = document.createElement('div');
  card.className = 'card' + (wide ? ' wide' : '');
  // The card itself takes the focus when the caller gives it to nothing
  // inside, so the keys reach the dialog and not the screen behind it.
  card.tabIndex = -1;
  setHTML(card, markup);
  m.appendChild(card);
  m.hidden = false;
  card.focus();
  return card;
}

export function closeModal() {
  const m = $('#modal');
  m.hidden = true;
  m.textContent = '';
  const back = focusBack;
  focusBack = null;
  if (back && back.isConnected && !back.closest('[hidden]')) back.focus();
}

// The focus starts on the safe answer ("Huỷ"): Enter right away declines.
export function confirmBox(title, msg, ok) {
  return new Promise((resolve) => {
    const card = modal(h`<h3>${title}</h3><p class="mu">${msg}</p>
      <div class="acts"><button class="btn" data-r="0">Huỷ</button><button class="btn pri" data-r="1">${ok || 'Đồng ý'}</button></div>`);
    for (const b of $$('.acts button', card)) {
      b.onclick = () => { closeModal(); resolve(b.dataset.r === '1'); };
    }
    $('button[data-r="0"]', card).focus();
  });
}

export function promptBox(title, label, init) {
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

// The clipboard: the asynchronous interface, else the document's copy command
// on a transparent text area.
export async function copyText(t) {
  try {
    await navigator.clipboard.writeText(t);
    return true;
  } catch (e) {
    // no clipboard interface, or it refused: the copy command below
  }
  const ta = document.createElement('textarea');
  ta.value = t;
  ta.setAttribute('readonly', '');
  ta.style.cssText = 'position:fixed;left:0;top:0;opacity:0';
  document.body.appendChild(ta);
  ta.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch (e) {
    ok = false;
  }
  ta.remove();
  return !!ok;
}
