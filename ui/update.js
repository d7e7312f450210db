// The update notice: the check (after start-up and every 6 hours), the notice in
// the side bar and the installation dialog.

import { $, $$, T, confirmBox, errText, fail, h, ic, inv, modal, closeModal, setHTML, toast } from './dom.js';
import { fmtB } from './fmt.js';
import { S, busy } from './state.js';

export function updCheck(manual) {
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

export function updText() {
  const u = S.upd;
  if (!u) return h`Chưa kiểm tra`;
  if (u.newer) return h`Có bản mới <b>${u.v}</b>${u.date ? h` (${u.date})` : ''}`;
  return h`Đang dùng bản mới nhất`;
}

export function updPaint() {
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

export async function updRun() {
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

// The timed checks, from the moment the page knows its settings (the start-up
// snapshot has come), whether anyone is signed in yet or not: the first 1500
// ms later, so a user who signs in through the card afterwards sees the notice
// too; then every 6 hours while someone is signed in. Both read the setting
// when they fall due.
let scheduled = false;

export function updSchedule() {
  if (scheduled) return;
  scheduled = true;
  const on = () => S.cfg && S.cfg.check_update !== false;
  setTimeout(() => { if (on()) updCheck(false); }, 1500);
  setInterval(() => { if (on() && S.me) updCheck(false); }, 6 * 3600 * 1000);
}
