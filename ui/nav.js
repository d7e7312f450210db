// The frame's navigation: the list of screens, the navigation buttons, the
// screen switch and where dropped paths go. The screens' painters are handed
// in by the page's entry (app.js), so no screen is imported here.

import { $, $$, h, ic, setHTML } from './dom.js';
import { S } from './state.js';

export const VIEWS = [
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

export function showApp() {
  $('#login').hidden = true;
  $('#app').hidden = false;
}

export function nav() {
  setHTML($('#nav'), h`${VIEWS.map((v) => (v === 0 ? h`<div class="sep"></div>`
    : h`<button data-v="${v[0]}">${ic(v[1])}<span>${v[2]}</span>${v[0] === 'tasks' ? h`<b id="tbd" class="bd" hidden></b>` : ''}</button>`))}`);
}

// Painters by screen key; each sets S.dropTo when it takes dropped paths.
let painters = {};

export function setScreens(table) {
  painters = table;
}

export function go(v) {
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
  if (painters[v]) painters[v]();
}

export function onDrop(payload) {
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
