// The three upload screens (plain, pack, pack and split) and the download
// screen. Each keeps its form in S.form while the user moves between screens.

import { $, fail, h, ic, inv, raw, setHTML, toast } from './dom.js';
import { byName, fmtB, lvName } from './fmt.js';
import { S, accLabel, accs } from './state.js';
import { destAlbumMade, destBox, destCheck, destMissText, destOf, destReady, destText, localGone, missingText, newDest,
  volOf } from './dest.js';
import { pollTasks } from './tasks.js';

const UP_KIND = {
  up: { photos: true, go: ['up', 'Bắt đầu tải lên'] },
  zipup: { photos: false, go: ['zip', 'Nén và tải lên'] },
  split: { photos: false, go: ['split', 'Nén, chia nhỏ và tải lên'] },
};
const PART_MB = [100, 250, 500, 1024, 2048, 4096];
const THREADS = [0, 4, 8, 16, 32];

const sel = (on) => (on ? raw(' selected') : '');
const chk = (on) => (on ? raw(' checked') : '');

export function upForm(kind) {
  if (S.form[kind]) return S.form[kind];
  const c = S.cfg || {};
  const level = Number.isFinite(Number(c.level)) ? Number(c.level) : 0;
  S.form[kind] = {
    src: [],
    meas: null,
    dest: newDest(UP_KIND[kind].photos),
    threads: 0,
    pack: kind === 'up' ? !!c.auto_compress : true,
    fmt: c.format || 'zip',
    level: kind === 'split' ? Math.min(level, 3) : level,
    name: '',
    split: kind === 'split',
    split_mb: Number(c.split_mb) || 1024,
    raw: false,
    share: '',
    mgen: 0,
  };
  return S.form[kind];
}

const partLabel = (n) => (n >= 1024 ? n / 1024 + ' GB' : n + ' MB');

function partSel(id, cur) {
  const sizes = PART_MB.includes(cur) ? PART_MB : PART_MB.concat([cur]).sort((a, b) => a - b);
  return h`<select id="${id}">${sizes.map((n) => h`<option value="${n}"${sel(n === cur)}>${partLabel(n)}</option>`)}</select>`;
}

function measText(f) {
  if (!f.src.length) return '';
  if (!f.meas) return 'đang đếm…';
  return f.meas[0] + ' tệp · ' + fmtB(f.meas[1]);
}

function upOpts(kind, f) {
  const c = S.cfg || {};
  const photos = f.dest.t === 'photos';
  const drive = f.dest.t === 'drive';
  const rarOk = !!S.rar;
  const fmtSel = h`<select id="o_fmt">
      <option value="zip"${sel(f.fmt === 'zip')}>ZIP</option>
      <option value="7z"${sel(f.fmt === '7z')}>7z (nhỏ hơn)</option>
      <option value="rar"${sel(f.fmt === 'rar')}${rarOk ? '' : raw(' disabled')}>${rarOk ? 'RAR' : S.os === 'linux' ? 'RAR (cần cài rar)' : 'RAR (cần WinRAR)'}</option></select>`;
  const level = h`<span class="mu">Mức nén</span><input type="range" id="o_lv" min="0" max="9" step="1" value="${f.level}"><span id="o_lvn" class="lvn">${lvName(f.level)}</span>`;
  const nameFld = (ph) => h`<input type="text" id="o_name" class="grow" placeholder="${ph}" value="${f.name}">`;
  const rows = [];
  if (kind === 'up') {
    const on = f.pack && !photos;
    rows.push(h`<div class="row"><label class="ck"><input type="checkbox" id="o_pack"${chk(on)}${photos ? raw(' disabled') : ''}><span>Tự động nén trước khi tải</span></label>${on ? h`${fmtSel}${level}` : ''}</div>`);
    if (photos) rows.push(h`<p class="mu sm">Google Photos không nhận tệp nén nên tuỳ chọn nén đã tắt.</p>`);
    else if (on) rows.push(h`<div class="row"><span class="mu">Tên tệp nén</span>${nameFld('để trống = theo tên thư mục')}</div>`);
  } else if (kind === 'zipup') {
    rows.push(h`<div class="row"><span class="mu">Định dạng</span>${fmtSel}${level}</div>`);
    rows.push(h`<div class="row"><span class="mu">Tên tệp nén</span>${nameFld('để trống = theo tên thư mục')}
      <label class="ck"><input type="checkbox" id="o_split"${chk(f.split)}><span>Chia nhỏ mỗi phần</span></label>${f.split ? partSel('o_mb', f.split_mb) : ''}</div>`);
  } else {
    rows.push(h`<div class="row"><label class="ck"><input type="checkbox" id="o_raw"${chk(f.raw)}><span>Chỉ chia nhỏ, không nén lại</span></label><small class="mu">(dùng cho tệp đã nén sẵn hoặc video lớn)</small></div>`);
    rows.push(h`<div class="row"><span class="mu">Định dạng</span>${f.raw ? '' : h`${fmtSel}${level}`}</div>`);
    rows.push(h`<div class="row"><span class="mu">Mỗi phần</span>${partSel('o_mb', f.split_mb)}<span class="mu">Tên</span>${nameFld('theo tên thư mục')}</div>`);
    const linux = S.os === 'linux';
    rows.push(h`<p class="mu sm">${f.fmt === 'rar' && !f.raw ? (linux ? 'RAR chia bằng chính rar (.part1.rar, .part2.rar…).' : 'RAR chia bằng chính WinRAR (.part1.rar, .part2.rar…).')
      : linux ? 'Các phần có đuôi .001, .002… Ghép lại bằng 7-Zip (7z x tên.001) hoặc cat tên.0* > tên.'
        : 'Các phần có đuôi .001, .002… Ghép lại bằng 7-Zip / WinRAR / Keka (mở phần .001).'}</p>`);
  }
  rows.push(h`<div class="row"><span class="mu">Số luồng</span><select id="o_thr">${THREADS.map((n) => h`<option value="${n}"${sel(n === f.threads)}>${n ? n + ' luồng'
    : 'Tự động' + (c.auto_threads ? '' : ' (' + c.threads + ')')}</option>`)}</select>
    <small class="mu">Tự động: tăng luồng khi tốc độ còn tăng, giảm khi mạng nghẽn hoặc Google báo bận.</small></div>`);
  if (drive) {
    const roles = [['', 'Không chia sẻ (chỉ mình tôi)'], ['reader', 'Bật link: ai có link đều xem được'],
      ['commenter', 'Bật link: ai có link đều nhận xét được'], ['writer', 'Bật link: ai có link đều chỉnh sửa được']];
    rows.push(h`<div class="row"><span class="mu">Sau khi tải xong</span><select id="o_share">${roles.map(([v, t]) => h`<option value="${v}"${sel(v === f.share)}>${t}</option>`)}</select>
      ${f.share ? h`<small class="mu">Link tự sao chép khi xong, xem ở mục Tác vụ</small>` : ''}</div>`);
    rows.push(h`<div class="row"><label class="ck"><input type="checkbox" id="o_skip"${chk(c.skip_dup)}><span>Bỏ qua tệp đã có (trùng tên và dung lượng)</span></label>
      <label class="ck"><input type="checkbox" id="o_tree"${chk(c.keep_tree)}><span>Giữ cấu trúc thư mục con</span></label></div>`);
  }
  return h`<div class="opts">${rows}</div>`;
}

export function upView(kind) {
  const f = upForm(kind);
  const K = UP_KIND[kind];
  const V = $('#view');
  setHTML(V, h`<div class="grid2">
      <div class="card"><h3><span class="n">1</span>Chọn tệp hoặc thư mục trên máy<span class="r" id="meas"></span></h3>
        <div id="drop" class="drop">${ic('up')}<div>Kéo thả tệp / thư mục vào đây</div><small class="mu">hoặc</small>
          <div class="row"><button id="upick_d" class="btn">${ic('folder')}<span>Chọn thư mục</span></button><button id="upick_f" class="btn">${ic('file')}<span>Chọn tệp</span></button></div></div>
        <div id="plist" class="plist"></div></div>
      <div class="card"><h3><span class="n">2</span>Nơi lưu</h3><div id="dest"></div></div>
    </div>
    <div class="card"><h3><span class="n">3</span>Tuỳ chọn</h3><div id="opts"></div></div>
    <div class="foot"><span id="sum" class="grow"></span><button id="go" class="btn pri big">${ic(K.go[0])}<span>${K.go[1]}</span></button></div>`);
  const shown = () => S.view === kind && $('#plist');
  const paintSum = () => {
    if (!shown()) return;
    const ready = destReady(f.dest);
    let text;
    if (!f.src.length) text = 'Chọn tệp hoặc thư mục để bắt đầu';
    else if (!ready) text = destMissText(f.dest) || 'Chọn nơi lưu';
    else text = (f.meas ? f.meas[0] + ' tệp · ' + fmtB(f.meas[1]) : f.src.length + ' mục') + ' → ' + destText(f.dest);
    $('#sum').textContent = text;
    $('#go').disabled = !f.src.length || !ready || !!f.sending;
  };
  const paintList = () => {
    if (!shown()) return;
    setHTML($('#plist'), h`${f.src.map((p, i) => h`<div class="pi">${ic('folder')}<span class="p" dir="rtl" title="${p}">${'\u200e' + p}</span><button class="x" data-i="${i}" title="Bỏ">${ic('x')}</button></div>`)}`);
    $('#meas').textContent = measText(f);
    paintSum();
  };
  const paintOpts = () => {
    if (!shown()) return;
    setHTML($('#opts'), upOpts(kind, f));
    paintSum();
  };
  const remeasure = () => {
    f.meas = null;
    const gen = ++f.mgen;
    paintList();
    if (!f.src.length) return;
    inv('measure', { paths: f.src.slice() }).then((m) => {
      if (gen !== f.mgen) return; // the list changed meanwhile
      f.meas = Array.isArray(m) ? m : [0, 0];
      paintList();
    }, () => {});
  };
  const add = (paths) => {
    for (const p of Array.isArray(paths) ? paths : []) if (typeof p === 'string' && !f.src.includes(p)) f.src.push(p);
    remeasure();
  };
  const pick = (kindArg, title) => inv('pick', { kind: kindArg, title }).then(add, fail);
  $('#upick_d').onclick = () => pick('folders', 'Chọn thư mục cần tải lên');
  $('#upick_f').onclick = () => pick('files', 'Chọn tệp cần tải lên');
  $('#plist').onclick = (e) => {
    const x = e.target.closest('.x');
    if (!x) return;
    f.src.splice(Number(x.dataset.i), 1);
    remeasure();
  };
  destBox($('#dest'), f.dest, paintOpts);
  const O = $('#opts');
  O.onchange = (e) => {
    const t = e.target;
    switch (t.id) {
      case 'o_pack':
        f.pack = t.checked;
        if (f.pack && f.fmt === 'rar' && !S.rar) f.fmt = 'zip';
        paintOpts();
        break;
      case 'o_fmt': f.fmt = t.value; paintOpts(); break;
      case 'o_split': f.split = t.checked; paintOpts(); break;
      case 'o_raw': f.raw = t.checked; paintOpts(); break;
      case 'o_mb': f.split_mb = Number(t.value); break;
      case 'o_thr': f.threads = Number(t.value); break;
      case 'o_share': f.share = t.value; paintOpts(); break;
      case 'o_skip':
      case 'o_tree':
        S.cfg = Object.assign({}, S.cfg, { skip_dup: $('#o_skip').checked, keep_tree: $('#o_tree').checked });
        inv('cfg_set', { cfg: S.cfg }).then((r) => { if (r) S.cfg = r; }, () => {});
        break;
      default:
    }
    paintSum();
  };
  O.oninput = (e) => {
    if (e.target.id === 'o_lv') {
      f.level = Number(e.target.value);
      $('#o_lvn').textContent = lvName(f.level);
    } else if (e.target.id === 'o_name') f.name = e.target.value;
  };
  $('#go').onclick = () => upStart(kind, f, paintList);
  S.dropTo = add;
  paintOpts();
  paintList();
  if (S.rar === null) {
    inv('rar_found').then((p) => {
      S.rar = p || '';
      paintOpts();
    }, () => {});
  }
}

function upPack(kind, f) {
  const photos = f.dest.t === 'photos';
  if (kind === 'up') return f.pack && !photos ? { fmt: f.fmt, level: f.level, split_mb: 0, name: f.name, raw: false } : null;
  if (kind === 'zipup') return { fmt: f.fmt, level: f.level, split_mb: f.split ? f.split_mb : 0, name: f.name, raw: false };
  return { fmt: f.raw ? 'zip' : f.fmt, level: f.level, split_mb: f.split_mb, name: f.name, raw: f.raw };
}

export function upStart(kind, f, repaint) {
  if (!f.src.length || !destReady(f.dest) || f.sending) return;
  const d = f.dest;
  if (d.t === 'photos' && d.album === '+' && !String(d.title).trim()) {
    toast('Hãy nhập tên album mới', true);
    return;
  }
  if (d.t === 'photos' && d.album === '+' && d.want && d.want.title === String(d.title).trim()) {
    toast('Album “' + d.want.title + '” đang được tạo (tác vụ #' + d.want.task + '). Hãy đợi album hiện trong danh sách rồi chọn nó.', true);
    return;
  }
  const rq = { paths: f.src.slice(), dest: destOf(d), pack: upPack(kind, f), share: d.t === 'drive' ? f.share : '' };
  const newAlbum = d.t === 'photos' && d.album === '+';
  const check = () => destCheck(d).then((text) => text && text + ': ' + rq.dest.path);
  sendStart(f, 'start_upload', { rq, kind, threads: f.threads }, repaint, (id) => {
    f.src = [];
    f.meas = null;
    f.mgen++;
    if (newAlbum) destAlbumMade(d, id);
  }, check);
}

// Sends a start command, one at a time per form: on success the new task's
// toast, the caller's reset and a poll of the task list; on failure the text.
// `check`, when given, first answers what stands in the way (a text, shown
// instead of starting) or nothing.
async function sendStart(f, cmd, args, repaint, reset, check) {
  f.sending = true;
  repaint();
  const refused = check ? await check().catch(() => '') : '';
  if (refused) {
    f.sending = false;
    repaint();
    toast(refused, true);
    return;
  }
  inv(cmd, args).then((id) => {
    f.sending = false;
    toast('Đã thêm tác vụ #' + id + '. Xem tiến độ ở mục Tác vụ.', false, id);
    reset(id);
    repaint();
    pollTasks(id);
  }, (e) => {
    f.sending = false;
    repaint();
    fail(e);
  });
}

// ==== download screen =========================================================

let volsAsked = false; // the volume list is being asked for the download screen

const DIR_MIME = 'application/vnd.google-apps.folder';
const ROOT_CRUMB = () => [{ id: 'root', name: 'Drive của tôi' }];

export function downForm() {
  if (S.form.down) return S.form.down;
  const c = S.cfg || {};
  const a = accs('dr')[0] || accs()[0];
  S.form.down = {
    k: a ? a.k : '', stack: ROOT_CRUMB(), items: null, sel: new Map(), out: '', pack: !!c.auto_pack_download,
    mode: 'small', fmt: 'zip', small_mb: Number(c.small_mb) || 20, name: '', threads: 0,
    level: Number.isFinite(Number(c.level)) ? Number(c.level) : 0, outMiss: '',
  };
  return S.form.down;
}

export function downView() {
  S.dropTo = null;
  const f = downForm();
  const list = accs('dr');
  const V = $('#view');
  setHTML(V, h`<div class="grid2">
      <div class="card"><h3><span class="n">1</span>Chọn trên Google Drive<span class="r" id="nsel"></span></h3><div id="dbr"></div></div>
      <div>
        <div class="card"><h3><span class="n">2</span>Lưu về</h3>
          <div class="row"><input type="text" id="dout" class="grow" readonly placeholder="Chọn thư mục trên máy hoặc NAS"><button id="dpick" class="btn">${ic('folder')}<span>Chọn…</span></button></div>
          <div id="dmiss" class="note" hidden></div>
          <div id="dvol" class="chips dvol"></div></div>
        <div class="card"><h3><span class="n">3</span>Nén khi tải</h3><div id="dopt"></div></div>
      </div>
    </div>
    <div class="foot"><span id="dsum" class="grow"></span><button id="dgo" class="btn pri big">${ic('down')}<span>Bắt đầu tải xuống</span></button></div>`);
  const shown = () => S.view === 'down' && $('#dbr');
  const isDirItem = (x) => x.mimeType === DIR_MIME;

  // The archive's name when the name field is left empty: the one item's own
  // name; for several, "Brimvale-" and the local time (the start's, to the minute).
  const nameHint = () => {
    if (f.sel.size === 1) return [...f.sel.values()][0].name || 'tep';
    if (!f.sel.size) return 'theo mục đầu tiên';
    const d = new Date();
    const two = (v) => String(v).padStart(2, '0');
    return 'Brimvale-' + d.getFullYear() + two(d.getMonth() + 1) + two(d.getDate()) + '-' + two(d.getHours()) + two(d.getMinutes());
  };

  const paintSum = () => {
    if (!shown()) return;
    const n = f.sel.size;
    const name = $('#d_name');
    if (name) name.placeholder = nameHint();
    $('#nsel').textContent = n ? 'đã chọn ' + n + ' mục' : '';
    const miss = outMissing();
    $('#dsum').textContent = !n ? 'Chọn tệp hoặc thư mục trên Drive' : !f.out ? 'Chọn nơi lưu trên máy' : miss || n + ' mục → ' + f.out;
    $('#dgo').disabled = !n || !f.out || !!miss || !!f.sending;
  };

  // The output folder found missing: the text to show, else empty.
  const outMissing = () => (f.out && f.outMiss === f.out ? missingText(f.out) : '');

  // Looks for the output folder chosen; one that is not there is said under it.
  const checkOut = () => {
    const at = f.out;
    f.outMiss = '';
    if (!at) return;
    localGone(at).then((gone) => {
      if (!gone || f.out !== at) return;
      f.outMiss = at;
      paintOut();
    }, () => {});
  };

  const paintOut = () => {
    if (!shown()) return;
    const miss = $('#dmiss');
    setHTML(miss, outMissing() ? h`${ic('alert')}<span>${outMissing()}</span>` : h``);
    miss.hidden = !outMissing();
    const out = $('#dout');
    out.value = f.out;
    out.title = f.out;
    out.scrollLeft = out.scrollWidth; // the end of a long path is what tells folders apart
    const vols = Array.isArray(S.vols) ? S.vols : [];
    setHTML($('#dvol'), h`${vols.map((v, i) => h`<button class="chip${i === volOf(vols, f.out) ? ' on' : ''}" data-v="${i}">${ic(v.net ? 'nas' : 'folder')}<span>${v.name}</span></button>`)}`);
    paintSum();
  };

  const paintList = () => {
    if (!shown()) return;
    const B = $('#dbr');
    if (!list.length) {
      setHTML(B, h`<div class="note">${ic('alert')}<span>Chưa có tài khoản Google nào được kết nối. Hãy mở Brimvale trên web Kelmora để kết nối.</span></div>`);
      paintSum();
      return;
    }
    if (!list.some((a) => a.k === f.k)) {
      f.k = list[0].k;
      f.sel = new Map();
      f.items = null;
      f.stack = ROOT_CRUMB();
    }
    const items = f.items;
    setHTML(B, h`<div class="row"><select id="dacc" class="grow">${list.map((a) => h`<option value="${a.k}"${sel(a.k === f.k)}>${accLabel(a)}</option>`)}</select></div>
      <div class="row"><div class="crumb grow">${f.stack.map((c, i) => h`${i ? h`<span class="sep">›</span>` : ''}<button data-cr="${i}">${c.name}</button>`)}</div>
        ${Array.isArray(items) && items.length ? h`<button id="dall" class="btn ghost">Chọn tất cả</button>` : ''}</div>
      <div class="fl dfl">${items === null ? h`<div class="wait mu"><span class="spin"></span></div>`
        : !items.length ? h`<div class="em mu">Thư mục trống</div>`
          : items.map((x, i) => {
            const on = f.sel.has(x.id);
            const dir = isDirItem(x);
            return h`<div class="it${on ? ' on' : ''}" data-i="${i}"><input type="checkbox"${chk(on)}>${ic(dir ? 'folder' : 'file', dir ? 'd' : '')}<span class="grow">${x.name}</span><span class="mu sm">${dir ? 'mở ›' : Number(x.size) > 0 ? fmtB(x.size) : ''}</span></div>`;
          })}</div>
      <p class="mu sm">Bấm vào ô vuông để chọn, bấm vào tên thư mục để mở. Tệp Google Docs / Sheets / Slides được xuất ra DOCX / XLSX / PPTX.</p>`);
    if (items === null && f.k) {
      const k = f.k;
      const at = f.stack[f.stack.length - 1];
      const still = () => f.k === k && f.stack[f.stack.length - 1] === at;
      inv('drive_ls', { k, id: at.id, dirs: false }).then((r) => {
        if (!still()) return;
        f.items = byName(r, isDirItem);
        paintList();
      }, (e) => {
        fail(e);
        if (!still()) return;
        f.items = [];
        paintList();
      });
    }
    paintSum();
  };

  const paintOpts = () => {
    if (!shown()) return;
    const rows = [h`<label class="ck"><input type="checkbox" id="d_pack"${chk(f.pack)}><span>Tự động nén khi tải xuống</span></label>`];
    if (f.pack) {
      rows.push(h`<div class="dcol">
        <label class="ck"><input type="radio" name="d_mode" value="small"${chk(f.mode === 'small')}><span>Gom các tệp nhỏ vào một tệp nén (khuyên dùng)</span></label>
        ${f.mode === 'small' ? h`<div class="row ind"><span>Tệp nhỏ hơn</span><input type="number" id="d_small" min="1" max="2048" value="${f.small_mb}"><span>MB được gom, tệp lớn tải riêng</span></div>` : ''}
        <label class="ck"><input type="radio" name="d_mode" value="all"${chk(f.mode === 'all')}><span>Nén tất cả thành một tệp</span></label>
        <div class="row"><span class="mu">Định dạng</span><select id="d_fmt"><option value="zip"${sel(f.fmt === 'zip')}>ZIP (ghi trực tiếp, nhanh)</option><option value="7z"${sel(f.fmt === '7z')}>7z (nhỏ hơn)</option></select>
          <span class="mu">Tên</span><input type="text" id="d_name" class="grow" placeholder="${nameHint()}" value="${f.name}"></div></div>`);
    } else {
      rows.push(h`<p class="mu sm">Tải nguyên tệp về, giữ cấu trúc thư mục.</p>`);
    }
    rows.push(h`<div class="row"><span class="mu">Số luồng</span><select id="d_thr">${THREADS.map((n) => h`<option value="${n}"${sel(n === f.threads)}>${n ? n + ' luồng' : 'Tự động'}</option>`)}</select></div>`);
    setHTML($('#dopt'), h`<div class="opts">${rows}</div>`);
  };

  $('#dbr').onclick = (e) => {
    const cr = e.target.closest('[data-cr]');
    const all = e.target.closest('#dall');
    const row = e.target.closest('.it');
    if (cr) {
      f.stack = f.stack.slice(0, Number(cr.dataset.cr) + 1);
      f.items = null;
    } else if (all) {
      const items = f.items || [];
      if (items.every((x) => f.sel.has(x.id))) for (const x of items) f.sel.delete(x.id);
      else for (const x of items) if (!f.sel.has(x.id)) f.sel.set(x.id, { id: x.id, name: x.name, mime: x.mimeType });
    } else if (row) {
      const x = f.items && f.items[Number(row.dataset.i)];
      if (!x) return;
      if (isDirItem(x) && e.target.type !== 'checkbox') {
        f.stack.push({ id: x.id, name: x.name });
        f.items = null;
      } else if (f.sel.has(x.id)) {
        f.sel.delete(x.id);
      } else {
        f.sel.set(x.id, { id: x.id, name: x.name, mime: x.mimeType });
      }
    } else {
      return;
    }
    paintList();
  };
  $('#dbr').onchange = (e) => {
    if (e.target.id !== 'dacc') return;
    f.k = e.target.value;
    f.sel = new Map();
    f.items = null;
    f.stack = ROOT_CRUMB();
    paintList();
  };
  $('#dvol').onclick = (e) => {
    const c = e.target.closest('[data-v]');
    const v = c && Array.isArray(S.vols) && S.vols[Number(c.dataset.v)];
    if (!v) return;
    f.out = v.path;
    checkOut();
    paintOut();
  };
  $('#dpick').onclick = () => inv('pick', { kind: 'folder', title: 'Chọn nơi lưu' }).then((p) => {
    if (!Array.isArray(p) || !p[0]) return;
    f.out = p[0];
    checkOut();
    paintOut();
  }, fail);
  const O = $('#dopt');
  O.onchange = (e) => {
    const t = e.target;
    if (t.id === 'd_pack') {
      f.pack = t.checked;
      paintOpts();
    } else if (t.name === 'd_mode') {
      f.mode = t.value;
      paintOpts();
    } else if (t.id === 'd_fmt') {
      f.fmt = t.value;
    } else if (t.id === 'd_thr') {
      f.threads = Number(t.value);
    }
  };
  O.oninput = (e) => {
    const t = e.target;
    if (t.id === 'd_small') {
      const n = Number(t.value);
      f.small_mb = !n || Number.isNaN(n) ? 20 : n < 1 ? 1 : n;
    } else if (t.id === 'd_name') {
      f.name = t.value;
    }
  };
  $('#dgo').onclick = () => {
    if (!f.sel.size || !f.out || f.sending) return;
    const rq = { k: f.k, items: [...f.sel.values()], out: f.out, mode: f.pack ? f.mode : 'none', fmt: f.fmt,
      level: f.level, small_mb: f.small_mb, name: f.name };
    const check = () => localGone(rq.out).then((gone) => {
      if (!gone) return '';
      f.outMiss = rq.out;
      paintOut();
      return missingText(rq.out) + ': ' + rq.out;
    });
    sendStart(f, 'start_download', { rq, threads: f.threads }, paintList, () => { f.sel = new Map(); }, check);
  };
  paintList();
  paintOut();
  paintOpts();
  // The folder kept from an earlier visit may have gone since.
  if (f.out) checkOut();
  if (S.vols === null && !volsAsked) {
    volsAsked = true;
    inv('volumes').then((r) => {
      volsAsked = false;
      S.vols = Array.isArray(r) ? r : [];
      paintOut();
    }, () => { volsAsked = false; });
  }
}
