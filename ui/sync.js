// The sync screen: the pair list, its refresh while a run is in progress, and
// the pair editor.

import { $, closeModal, confirmBox, fail, h, ic, inv, modal, raw, setHTML, toast } from './dom.js';
import { ago, base } from './fmt.js';
import { S } from './state.js';
import { go } from './nav.js';
import { destBox, destMissText, destOf, destReady, newDest } from './dest.js';
import { pollTasks } from './tasks.js';

const MODE = [
  ['up', 'Máy → nơi lưu', 'Chỉ đẩy thay đổi từ máy lên'],
  ['down', 'Nơi lưu → máy', 'Chỉ kéo thay đổi về máy'],
  ['two', 'Hai chiều', 'Tệp mới hơn thắng, giữ hai bên giống nhau'],
];
const EVERY = [[0, 'Chỉ chạy tay'], [5, 'Mỗi 5 phút'], [15, 'Mỗi 15 phút'], [30, 'Mỗi 30 phút'], [60, 'Mỗi giờ'],
  [360, 'Mỗi 6 giờ'], [1440, 'Mỗi ngày']];

// The interval choices; a stored interval that is none of them is offered too,
// so that saving the pair keeps it.
export function everyChoices(n) {
  return EVERY.some((c) => c[0] === n) ? EVERY : EVERY.concat([[n, 'Mỗi ' + n + ' phút']]);
}

export async function syncView() {
  S.dropTo = null;
  setHTML($('#topr'), h`<button id="sadd" class="btn pri">${ic('plus')}<span>Thêm cặp đồng bộ</span></button>`);
  $('#sadd').onclick = () => pairEdit();
  let pairs;
  try {
    pairs = await inv('sync_list');
  } catch (e) {
    fail(e);
    return;
  }
  if (S.view !== 'sync') return;
  const list = Array.isArray(pairs) ? pairs : [];
  const V = $('#view');
  clearTimeout(S.syncT);
  S.syncT = 0;
  if (!list.length) {
    setHTML(V, h`<div class="card empty">${ic('sync')}<h3>Chưa có cặp đồng bộ nào</h3>
      <p>Chọn một thư mục trên máy và nơi lưu (Google Drive, NAS hoặc Google Photos).<br>Brimvale sẽ giữ hai bên luôn khớp nhau, tự chạy theo lịch bạn chọn.</p>
      <p><button id="sadd2" class="btn pri">${ic('plus')}<span>Thêm cặp đồng bộ</span></button></p></div>`);
    V.onclick = (e) => { if (e.target.closest('#sadd2')) pairEdit(); };
    V.onchange = null;
    return;
  }
  const modeLine = (p) => {
    const m = MODE.find((x) => x[0] === p.mode);
    return (m ? m[1] : p.mode) + (p.del ? ' · đồng bộ cả xoá' : '') + ' · ' +
      (!p.on ? 'đang tắt, không tự chạy' : Number(p.every) > 0 ? 'tự chạy mỗi ' + p.every + ' phút' : 'chỉ chạy tay');
  };
  const destIcon = (p) => {
    const t = p.dest && p.dest.t;
    return ic(t === 'nas' ? 'nas' : t === 'photos' ? 'photo' : 'drive');
  };
  setHTML(V, h`${list.map((p, i) => h`<div class="card pair" data-i="${i}">
      <label class="tog" title="${p.on ? 'Đang bật' : 'Đang tắt'}"><input type="checkbox" data-k="on"${p.on ? raw(' checked') : ''}><span></span></label>
      <div class="grow plines">
        <b>${p.name}</b>
        <div class="pl">${ic('folder')}<span>${p.local}</span></div>
        <div class="pl">${ic('sync')}<span data-k="mode">${modeLine(p)}</span></div>
        <div class="pl">${destIcon(p)}<span>${p.label}</span></div>
        <div class="mu sm">Lần chạy: ${ago(p.last)}${p.msg ? ' · ' + p.msg : ''}</div>
      </div>
      <div class="row pacts">${p.task !== null && p.task !== undefined
        ? h`<button class="btn" data-k="tasks"><span class="spin"></span><span>Đang chạy</span></button>`
        : h`<button class="btn" data-k="run">${ic('play')}<span>Chạy ngay</span></button>`}
        <button class="btn ic" data-k="edit" title="Sửa">${ic('edit')}</button>
        <button class="btn ic dan" data-k="del" title="Xoá">${ic('trash')}</button></div>
    </div>`)}
    <p class="mu sm">Tệp bị xoá khi đồng bộ được chuyển vào Thùng rác của Drive, hoặc thư mục <b>.brimvale_thung_rac</b> trên máy / NAS, để có thể lấy lại.</p>`);
  const pairOf = (el) => {
    const c = el.closest('.pair');
    return c ? list[Number(c.dataset.i)] : null;
  };
  V.onclick = async (e) => {
    const b = e.target.closest('button[data-k]');
    const p = b && pairOf(b);
    if (!p) return;
    const what = b.dataset.k;
    if (what === 'run') {
      let tid;
      try {
        tid = await inv('sync_run', { id: p.id });
      } catch (err) {
        fail(err);
        return;
      }
      toast('Đã bắt đầu đồng bộ', false, tid);
      pollTasks(tid);
      setTimeout(() => { if (S.view === 'sync') syncView(); }, 400);
    } else if (what === 'tasks') go('tasks');
    else if (what === 'edit') pairEdit(p);
    else if (what === 'del') {
      if (!(await confirmBox('Xoá cặp đồng bộ?', 'Chỉ xoá thiết lập đồng bộ, không xoá tệp ở hai bên.', 'Xoá'))) return;
      // A refused deletion shows its text; the list stays as it is.
      try {
        await inv('sync_del', { id: p.id });
      } catch (err) {
        fail(err);
        return;
      }
      syncView();
    }
  };
  V.onchange = (e) => {
    const t = e.target.closest('input[data-k="on"]');
    const p = t && pairOf(t);
    if (!p) return;
    t.closest('.tog').title = t.checked ? 'Đang bật' : 'Đang tắt';
    p.on = t.checked;
    $('[data-k="mode"]', t.closest('.pair')).textContent = modeLine(p);
    inv('sync_toggle', { id: p.id, on: t.checked }).catch(() => {});
  };
  if (list.some((p) => p.task !== null && p.task !== undefined)) {
    S.syncT = setTimeout(() => {
      S.syncT = 0;
      if (S.view === 'sync' && $('#modal').hidden) syncView();
    }, 2000);
  }
}

export function pairEdit(pair) {
  const p = pair || null;
  const d = newDest(true);
  const form = p ? { id: p.id, name: p.name, local: p.local, mode: p.mode, del: !!p.del, every: Number(p.every) }
    : { id: '', name: '', local: '', mode: 'two', del: false, every: 30 };
  const pd = (p && p.dest) || {};
  if (p && pd.t === 'drive') {
    d.t = 'drive';
    d.k = pd.k || '';
    if (pd.id && pd.id !== 'root') d.stack.push({ id: pd.id, name: pd.path || 'thư mục đã chọn' });
  } else if (p && pd.t === 'photos') {
    d.t = 'photos';
    d.k = pd.k || '';
    d.album = pd.album || (pd.title ? '+' : '');
    d.title = pd.title || '';
  } else if (p && pd.t === 'nas') {
    d.t = 'nas';
    d.nas = pd.path || '';
  }
  const card = modal(h`<h3 class="row">${ic('sync')}<span>${p ? 'Sửa' : 'Thêm'} cặp đồng bộ</span></h3>
    <div class="pedit">
      <label class="fld"><span>Tên</span><input id="pe_name" type="text" placeholder="vd: Ảnh khách tháng 12" value="${form.name}"></label>
      <div class="fld"><span>Thư mục trên máy</span><div class="row"><input id="pe_local" type="text" class="grow" readonly placeholder="Chọn thư mục" value="${form.local}"><button id="pe_pick" class="btn">${ic('folder')}<span>Chọn…</span></button></div></div>
      <div class="fld"><span>Đồng bộ với</span><div id="pe_dest"></div></div>
      <div class="row"><span class="mu">Chiều</span><select id="pe_mode">${MODE.map((m) => h`<option value="${m[0]}"${m[0] === form.mode ? raw(' selected') : ''}>${m[1]} — ${m[2]}</option>`)}</select></div>
      <label class="ck"><input id="pe_del" type="checkbox"${form.del ? raw(' checked') : ''}><span>Đồng bộ cả việc xoá tệp</span></label>
      <div class="row"><span class="mu">Tự chạy</span><select id="pe_every">${everyChoices(form.every).map((c) => h`<option value="${c[0]}"${c[0] === form.every ? raw(' selected') : ''}>${c[1]}</option>`)}</select></div>
    </div>
    <div class="acts"><button class="btn" data-r="0">Huỷ</button><button class="btn pri" data-r="1">${ic('check')}<span>Lưu</span></button></div>`, true);
  // The Photos lock: a Photos pair only sends, and deletes nothing.
  const lock = () => {
    const photos = d.t === 'photos';
    const mode = $('#pe_mode', card);
    const del = $('#pe_del', card);
    if (!mode || !del) return;
    mode.disabled = photos;
    del.disabled = photos;
    if (photos) {
      mode.value = 'up';
      del.checked = false;
    }
  };
  destBox($('#pe_dest', card), d, lock);
  lock();
  $('#pe_pick', card).onclick = () => inv('pick', { kind: 'folder', title: 'Chọn thư mục trên máy' }).then((r) => {
    if (!Array.isArray(r) || !r[0] || !card.isConnected) return;
    $('#pe_local', card).value = r[0];
    const name = $('#pe_name', card);
    if (!name.value) name.value = base(r[0]);
  }, fail);
  $('.acts [data-r="0"]', card).onclick = closeModal;
  $('.acts [data-r="1"]', card).onclick = async () => {
    const local = $('#pe_local', card).value;
    if (!local) {
      toast('Hãy chọn thư mục trên máy', true);
      return;
    }
    // A NAS folder found missing is the pair check's to refuse, in its own words.
    if (!destReady(d) && !destMissText(d)) {
      toast('Hãy chọn nơi đồng bộ', true);
      return;
    }
    if (d.t === 'photos' && d.album === '+' && !d.title.trim()) {
      toast('Hãy nhập tên album mới', true);
      return;
    }
    const out = {
      id: form.id,
      name: $('#pe_name', card).value.trim(),
      local,
      dest: destOf(d),
      mode: $('#pe_mode', card).value,
      del: $('#pe_del', card).checked,
      every: Number($('#pe_every', card).value),
      on: p ? p.on : true,
      last: p ? p.last : 0,
      msg: p ? p.msg : '',
    };
    try {
      await inv('sync_save', { pair: out });
    } catch (e) {
      fail(e);
      return;
    }
    if (card.isConnected) closeModal();
    toast('Đã lưu cặp đồng bộ');
    if (S.view === 'sync') syncView();
  };
}
