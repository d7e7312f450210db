// The destination picker (a Drive folder, Google Photos or a folder on the
// machine / NAS), drawn into an element its owner gives. The picker record is
// the owner's; the widget changes it in place.

import { $, fail, h, ic, inv, raw, setHTML, toast } from './dom.js';
import { base, byName } from './fmt.js';
import { S, accLabel, accs, isActive } from './state.js';
import { loadMe } from './signin.js';
import { TK } from './tasks.js';

export function newDest(allowPhotos) {
  const a = accs('dr')[0] || accs()[0];
  return { t: 'drive', photos: !!allowPhotos, k: a ? a.k : '', stack: [{ id: 'root', name: 'Drive của tôi' }],
    items: null, album: '', title: '', albums: null, nas: '', nitems: null, nmiss: '', want: null };
}

const destAccs = (d) => accs(d.t === 'photos' ? 'ph' : 'dr');

// Ready when a folder is chosen, or the account chosen may be used for the
// tab shown (a Photos-only account never takes a Drive upload).
export function destReady(d) {
  if (d.t === 'nas') return !!d.nas && d.nmiss !== d.nas;
  return destAccs(d).some((a) => a.k === d.k);
}

export function destOf(d) {
  if (d.t === 'nas') return { t: 'nas', path: d.nas || '' };
  if (d.t === 'photos') {
    return { t: 'photos', k: d.k, album: d.album && d.album !== '+' ? d.album : '', title: d.album === '+' ? d.title : '' };
  }
  const last = d.stack[d.stack.length - 1];
  return { t: 'drive', k: d.k, id: last.id, path: d.stack.slice(1).map((c) => c.name).join('/') };
}

export function destText(d) {
  if (d.t === 'nas') return d.nas ? 'NAS / máy › ' + d.nas : 'Chưa chọn thư mục';
  if (d.t === 'photos') {
    if (d.album === '+') return 'Google Photos › album mới “' + (d.title || '…') + '”';
    if (d.album) {
      const al = (d.albums || []).find((x) => x.id === d.album);
      return 'Google Photos › album “' + (al ? al.title : '') + '”';
    }
    return 'Google Photos › thư viện';
  }
  return 'Google Drive › ' + d.stack.map((c) => c.name).join(' › ');
}

// Resets what belongs to the account: its folders, albums and path.
function destNewAccount(d) {
  d.items = null;
  d.albums = null;
  d.album = '';
  d.stack = [{ id: 'root', name: 'Drive của tôi' }];
}

// The index in `vols` of the volume holding `path`: the longest volume path it
// begins with (on a separator), so that "/" does not claim every folder on a
// system whose volumes are mounted inside one another; -1 with none.
export function volOf(vols, path) {
  let best = -1;
  (Array.isArray(vols) ? vols : []).forEach((v, i) => {
    const p = String(v.path || '');
    if (!p || !path) return;
    const inside = path === p || path.startsWith(/[\\/]$/.test(p) ? p : p + '/') || path.startsWith(p + '\\');
    if (inside && (best < 0 || p.length > vols[best].path.length)) best = i;
  });
  return best;
}

// What the picker says of a chosen local folder found missing: the texts the
// sync pairs' check gives, by whether the folder lies on a network volume.
export function missingText(path) {
  const i = volOf(S.vols, path);
  return i >= 0 && S.vols[i].net ? 'Thư mục NAS không tồn tại hoặc chưa kết nối' : 'Thư mục trên máy không tồn tại';
}

// The text of a NAS choice whose folder was found missing, else empty.
export const destMissText = (d) => (d.t === 'nas' && d.nas && d.nmiss === d.nas ? missingText(d.nas) : '');

// The folder above a local path ("/" above "/a", "D:\" above "D:\a"), null at a root.
function localParent(p) {
  const s = String(p).replace(/(.)[\\/]+$/, '$1');
  const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  if (i < 0 || i === s.length - 1) return null;
  if (i === 0) return s.slice(0, 1);
  const up = s.slice(0, i);
  return /^[A-Za-z]:$/.test(up) ? up + '\\' : up;
}

// True when the local folder `path` does not exist: a dialog takes a typed
// name as it is, and the jobs would make the folder wherever the typing led.
// Told by the folder listing alone: the folder's own (skipped when `failed`
// says it already failed), then those above it up to the first that lists,
// which must lack the next name. A folder that is there but cannot be listed
// (no access) is not called missing.
export async function localGone(path, failed) {
  if (!failed) {
    try {
      await inv('local_ls', { path });
      return false;
    } catch (e) {
      // Looked for from above.
    }
  }
  let child = String(path);
  for (let up = localParent(child); up !== null; child = up, up = localParent(up)) {
    let list;
    try {
      list = await inv('local_ls', { path: up });
    } catch (e) {
      continue;
    }
    const name = base(child);
    return !(Array.isArray(list) && list.some((x) => x.name === name));
  }
  return false;
}

// Checks a NAS choice before a start: '' when it may go, else the text to
// show; a missing folder is marked, so that its picker says so.
export async function destCheck(d) {
  if (d.t !== 'nas' || !d.nas) return '';
  const at = d.nas;
  if (!(await localGone(at))) return '';
  if (d.nas === at) {
    d.nmiss = at;
    d.nitems = [];
    const b = DEST_BOX.get(d);
    if (b && b.el.isConnected) b.paint();
  }
  return missingText(at);
}

// The up step of a local path: the folder above, a bare drive keeping its "\".
export function destUp(p) {
  const s = String(p).replace(/[\\/]+$/, '');
  const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  if (i <= 0) return p;
  const up = s.slice(0, i);
  return /^[A-Za-z]:$/.test(up) ? up + '\\' : up;
}

// The painter of the picker last drawn for each picker record.
const DEST_BOX = new WeakMap();

// Reloads the albums of a picker record; its picker, when on screen, shows them.
function destAlbums(d) {
  d.gen = (d.gen || 0) + 1;
  d.albums = null;
  const b = DEST_BOX.get(d);
  if (b && b.el.isConnected) b.paint();
}

// After a start into a new album: the album the task makes is looked for at
// each step of the task (and at its end) and selected once it exists, so that
// the next start goes into it instead of making a second album of that name.
export function destAlbumMade(d, taskId) {
  const title = String(d.title).trim();
  d.want = { title, known: (Array.isArray(d.albums) ? d.albums : []).map((a) => a.id), task: taskId };
  let stage = null;
  TK.watch.set(Number(taskId), (t) => {
    if (d.want === null || d.want.task !== taskId) return true;
    const ended = !isActive(t);
    if (ended || t.stage !== stage) {
      stage = t.stage;
      destAlbums(d);
    }
    // The reload asked at the end may still find the album: its reply, not
    // this step, lets the wish go.
    if (ended) d.want.ended = true;
    return ended;
  });
  destAlbums(d);
}

export function destBox(el, d, onChange) {
  // The name of a new folder is asked in a row of the picker itself (the
  // picker may live inside a dialog that a prompt box would replace): null
  // while no such row is open, else the text typed so far.
  let mk = null;
  let mkFocus = false; // the name field has the focus: a repaint gives it back
  const changed = () => {
    paint();
    if (onChange) onChange();
  };

  const load = () => {
    if (d.t === 'drive' && d.k && d.items === null) {
      const k = d.k;
      const at = d.stack[d.stack.length - 1];
      inv('drive_ls', { k, id: at.id, dirs: true }).then((r) => {
        if (d.k !== k || d.stack[d.stack.length - 1] !== at) return;
        d.items = byName(r);
        paint();
      }, (e) => {
        // A failure of a listing no longer shown is still told; only its list is dropped.
        fail(e);
        if (d.k !== k || d.stack[d.stack.length - 1] !== at) return;
        d.items = [];
        paint();
      });
    }
    if (d.t === 'photos' && d.k && d.albums === null) {
      const k = d.k;
      const gen = d.gen;
      d.albums = undefined; // asked: one request at a time
      inv('albums', { k }).then((r) => {
        if (d.k !== k) return;
        d.albums = Array.isArray(r) ? r : [];
        const w = d.want;
        const made = w && d.albums.find((a) => a.title === w.title && !w.known.includes(a.id));
        // After the task's end only the newest reload can tell that no album came.
        if (!made && w && w.ended && gen === d.gen) d.want = null;
        if (made) {
          d.want = null;
          if (d.album === '+' && String(d.title).trim() === w.title) {
            d.album = made.id;
            d.title = '';
            changed();
            return;
          }
        }
        paint();
      }, (e) => {
        fail(e);
        if (d.k !== k) return;
        d.albums = [];
        paint();
      });
    }
    if (d.t === 'nas' && S.vols === null) {
      S.vols = undefined;
      inv('volumes').then((r) => {
        S.vols = Array.isArray(r) ? r : [];
        paint();
      }, () => {
        S.vols = [];
        paint();
      });
    }
    if (d.t === 'nas' && d.nas && d.nitems === null) {
      const at = d.nas;
      d.nitems = undefined;
      d.nmiss = ''; // looked for afresh: it may have been made since
      inv('local_ls', { path: at }).then((r) => {
        if (d.nas !== at) return;
        d.nitems = byName(r, (x) => !!x.dir);
        paint();
      }, async (e) => {
        // A folder that is not there is said in the picker; other failures are told.
        const gone = await localGone(at, true);
        if (!gone) fail(e);
        if (d.nas !== at) return;
        d.nitems = [];
        if (gone) d.nmiss = at;
        paint();
        if (gone && onChange) onChange();
      });
    }
  };

  const spin = h`<span class="spin"></span>`;

  const mkRow = () => (mk === null ? '' : h`<div class="row pknr"><input type="text" data-d="mkname" class="grow" placeholder="Tên thư mục mới" value="${mk}"><button class="btn pri" data-d="mkok">Tạo</button><button class="btn" data-d="mkno">Huỷ</button></div>`);

  const googleBody = (list) => {
    if (!list.length) {
      return h`<div class="note">${ic('alert')}<span>Chưa có tài khoản Google nào ${d.t === 'photos' ? 'được cấp quyền Google Photos' : 'được kết nối'}. Hãy mở Brimvale trên web Kelmora để kết nối, rồi bấm Tải lại.</span></div>
        <div class="row"><button class="btn" data-d="web">${ic('open')}<span>Mở Brimvale trên web</span></button><button class="btn ghost" data-d="reload">${ic('refresh')}<span>Tải lại</span></button></div>`;
    }
    const shown = list.find((a) => a.k === d.k) || list[0];
    const acc = h`<div class="row"><span class="mu">Tài khoản</span><select data-d="acc">${list.map((a) => h`<option value="${a.k}"${a.k === d.k ? raw(' selected') : ''}>${accLabel(a)}</option>`)}</select></div>`;
    if (d.t === 'photos') {
      const albums = Array.isArray(d.albums) ? d.albums : [];
      return h`${acc}<div class="row"><span class="mu">Album</span><select data-d="album">
          <option value=""${!d.album ? raw(' selected') : ''}>Chỉ thư viện (không vào album)</option>
          <option value="+"${d.album === '+' ? raw(' selected') : ''}>+ Tạo album mới…</option>
          ${albums.map((a) => h`<option value="${a.id}"${a.id === d.album ? raw(' selected') : ''}>${a.title} (${Number(a.mediaItemsCount) || 0})</option>`)}
        </select>${Array.isArray(d.albums) ? '' : spin}</div>
        ${d.album === '+' ? h`<div class="row"><span class="mu">Tên album</span><input type="text" data-d="title" class="grow" placeholder="vd: Khách hàng tháng 12" value="${d.title}"></div>` : ''}
        <p class="mu sm">Google Photos chỉ nhận ảnh và video (JPG, PNG, HEIC, RAW, MP4, MOV…). Các tệp khác sẽ được bỏ qua. Chỉ thấy album do Brimvale tạo.</p>`;
    }
    return h`${acc}${shown.lim ? h`<div class="note">${ic('alert')}<span>Tài khoản đăng nhập Kelmora chỉ thấy các thư mục do Kelmora / Brimvale tạo. Muốn chọn mọi thư mục, hãy bấm “Mở toàn quyền” trong Brimvale trên web.</span></div>` : ''}
      <div class="row"><div class="crumb grow">${d.stack.map((c, i) => h`${i ? h`<span class="sep">›</span>` : ''}<button data-cr="${i}">${c.name}</button>`)}</div>
        <button class="btn" data-d="mkdir">${ic('plus')}<span>Thư mục mới</span></button></div>
      ${mkRow()}<div class="fl">${d.items === null ? h`<div class="wait mu">${spin}</div>`
        : d.items.length ? d.items.map((x, i) => h`<div class="it" data-i="${i}">${ic('folder', 'd')}<span class="grow">${x.name}</span></div>`)
          : h`<div class="em mu">Không có thư mục con. Tệp sẽ được lưu ngay trong thư mục này.</div>`}</div>`;
  };

  const nasBody = () => {
    const vols = S.vols;
    const dirs = Array.isArray(d.nitems) ? d.nitems.filter((x) => x.dir) : null;
    return h`<div class="row"><div class="chips">${!Array.isArray(vols) ? spin
        : vols.length ? vols.map((v, i) => h`<button class="chip${i === volOf(vols, d.nas) ? ' on' : ''}" data-v="${i}">${ic(v.net ? 'nas' : 'folder')}<span>${v.name}</span></button>`)
          : h`<span class="mu">Chưa thấy NAS / ổ mạng nào đang kết nối.</span>`}</div>
        <button class="btn" data-d="pick">${ic('folder')}<span>Chọn thư mục…</span></button><button class="btn ic" data-d="vols" title="Tìm lại ổ">${ic('refresh')}</button></div>
      <p class="mu sm">${S.os === 'linux'
        ? 'Gắn thư mục chia sẻ của NAS vào máy trước (trình quản lý tệp › Khác › Kết nối máy chủ, gõ smb://…; hoặc gắn bằng mount / /etc/fstab), rồi chọn ở đây.'
        : 'Kết nối NAS vào máy trước (macOS: Finder › Đi › Kết nối máy chủ, smb://…; Windows: Ánh xạ ổ mạng), rồi chọn ở đây.'}</p>
      ${d.nas ? h`<div class="row"><button class="btn ic" data-d="up">${ic('back')}</button><span class="grow sel-text mono">${d.nas}</span><button class="btn" data-d="nmkdir">${ic('plus')}<span>Thư mục mới</span></button></div>
        ${mkRow()}<div class="fl">${destMissText(d) ? h`<div class="note">${ic('alert')}<span>${destMissText(d)}</span></div>`
          : dirs === null ? h`<div class="wait mu">${spin}</div>`
          : dirs.length ? dirs.map((x) => h`<div class="it" data-n="${d.nitems.indexOf(x)}">${ic('folder', 'd')}<span class="grow">${x.name}</span></div>`)
            : h`<div class="em mu">Không có thư mục con.</div>`}</div>` : ''}`;
  };

  const targetLine = () => h`${ic(d.t === 'nas' ? 'nas' : d.t === 'photos' ? 'photo' : 'drive')}<span>Lưu vào: <b>${destText(d)}</b></span>`;

  function paint() {
    const refocus = mkFocus;
    const list = destAccs(d);
    if (d.t !== 'nas' && list.length && !list.some((a) => a.k === d.k)) {
      d.k = list[0].k;
      destNewAccount(d);
    }
    const tabs = [['drive', 'drive', 'Drive'], d.photos && ['photos', 'photo', 'Photos'], ['nas', 'nas', 'NAS']].filter(Boolean);
    setHTML(el, h`<div class="dest"><div class="seg">${tabs.map((t) => h`<button data-t="${t[0]}"${d.t === t[0] ? raw(' class="on"') : ''}>${ic(t[1])}<span>${t[2]}</span></button>`)}</div>
      <div class="dbody">${d.t === 'nas' ? nasBody() : googleBody(list)}</div>
      <div class="target">${targetLine()}</div></div>`);
    const name = $('input[data-d="mkname"]', el);
    if (name && refocus) {
      mkFocus = true;
      name.focus();
      name.setSelectionRange(name.value.length, name.value.length);
    }
    load();
  }

  const make = () => {
    const name = String(mk || '').trim();
    if (!name) return;
    if (d.t === 'nas') {
      inv('local_mkdir', { parent: d.nas, name }).then((p) => {
        mk = null;
        d.nas = p;
        d.nitems = null;
        changed();
      }, fail);
      return;
    }
    const parent = d.stack[d.stack.length - 1].id;
    inv('drive_mkdir', { k: d.k, parent, name }).then((id) => {
      mk = null;
      d.stack.push({ id, name });
      d.items = null;
      changed();
      toast('Đã tạo thư mục “' + name + '”');
    }, fail);
  };

  el.onclick = async (e) => {
    mkFocus = false;
    const t = e.target.closest('[data-t]');
    const cr = e.target.closest('[data-cr]');
    const it = e.target.closest('.it');
    const chip = e.target.closest('[data-v]');
    const b = e.target.closest('button[data-d]');
    if (t) {
      if (t.dataset.t === d.t) return;
      d.t = t.dataset.t;
      mk = null;
      changed();
    } else if (cr) {
      d.stack = d.stack.slice(0, Number(cr.dataset.cr) + 1);
      d.items = null;
      changed();
    } else if (it && it.dataset.i !== undefined) {
      const x = d.items && d.items[Number(it.dataset.i)];
      if (!x) return;
      d.stack.push({ id: x.id, name: x.name });
      d.items = null;
      changed();
    } else if (it && it.dataset.n !== undefined) {
      const x = d.nitems && d.nitems[Number(it.dataset.n)];
      if (!x) return;
      d.nas = x.path;
      d.nitems = null;
      changed();
    } else if (chip) {
      const v = S.vols && S.vols[Number(chip.dataset.v)];
      if (!v) return;
      d.nas = v.path;
      d.nitems = null;
      changed();
    } else if (b) {
      const what = b.dataset.d;
      if (what === 'web') {
        inv('open_url', { url: (S.me && S.me.web) || ((S.cfg && S.cfg.server) || '') + '/brimvale' }).catch(fail);
      } else if (what === 'reload') {
        await loadMe();
        changed();
      } else if (what === 'mkdir' || what === 'nmkdir') {
        if (mk === null) mk = '';
        mkFocus = true;
        paint();
      } else if (what === 'mkok') {
        make();
      } else if (what === 'mkno') {
        mk = null;
        paint();
      } else if (what === 'pick') {
        inv('pick', { kind: 'folder', title: 'Chọn thư mục lưu trên NAS / máy' }).then((p) => {
          if (!Array.isArray(p) || !p[0]) return;
          d.nas = p[0];
          d.nitems = null;
          changed();
        }, fail);
      } else if (what === 'vols') {
        S.vols = null;
        paint();
      } else if (what === 'up') {
        const up = destUp(d.nas);
        if (up === d.nas) return;
        d.nas = up;
        d.nitems = null;
        changed();
      }
    }
  };
  el.onchange = (e) => {
    const s = e.target.closest('select[data-d]');
    if (!s) return;
    if (s.dataset.d === 'acc') {
      d.k = s.value;
      destNewAccount(d);
    } else if (s.dataset.d === 'album') d.album = s.value;
    changed();
  };
  el.oninput = (e) => {
    if (e.target.matches('input[data-d="mkname"]')) {
      mk = e.target.value;
      return;
    }
    const f = e.target.closest('input[data-d="title"]');
    if (!f) return;
    d.title = f.value;
    const b = $('.target b', el);
    if (b) b.textContent = destText(d);
    if (onChange) onChange();
  };
  // Enter makes the folder; Escape closes the row only, never the dialog around it.
  el.onkeydown = (e) => {
    if (!e.target.matches('input[data-d="mkname"]')) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      make();
    } else if (e.key === 'Escape') {
      e.stopPropagation();
      mk = null;
      paint();
    }
  };
  el.addEventListener('focusin', (e) => { if (e.target.matches('input[data-d="mkname"]')) mkFocus = true; });
  el.addEventListener('focusout', (e) => { if (e.target.matches('input[data-d="mkname"]')) mkFocus = false; });
  DEST_BOX.set(d, { el, paint });
  paint();
  return { paint };
}
