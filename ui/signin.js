// Start-up and sign-in: the start routine, the user's box, the sign-in card
// and its device-code poll.

import { $, copyText, errText, fail, h, ic, inv, onAuthLost, setHTML, toast } from './dom.js';
import { S } from './state.js';
import { go, nav, showApp } from './nav.js';
import { updSchedule } from './update.js';

export async function start() {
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
  updSchedule();
  if (!b || !b.signed) {
    showLogin();
    return;
  }
  await loadMe(true);
}

export async function loadMe(first) {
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
  }
  return true;
}

export function paintMe() {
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

export function stopPoll() {
  if (pollT) clearInterval(pollT);
  pollT = 0;
  loginGen++;
}

export function showLogin(msg) {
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

export async function loginStart() {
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

// A command that finds the sign-in lost shows the card.
onAuthLost(() => showLogin());
