// Brimvale's page: the entry module. It hands the screens to the navigation,
// listens to the program's events (drops, the quit question), registers the
// frame's global handlers and starts the page. The shared tools are in
// dom.js, the state record in state.js, each screen in a module of its own.

import { $, T, closeModal, confirmBox, inv } from './dom.js';
import { go, onDrop, setScreens } from './nav.js';
import { start } from './signin.js';
import { setView } from './settings.js';
import { downView, upView } from './transfer.js';
import { filesView } from './fm.js';
import { syncView } from './sync.js';
import { tasksView } from './tasks.js';

setScreens({
  up: () => upView('up'),
  zipup: () => upView('zipup'),
  split: () => upView('split'),
  down: () => downView(),
  files: () => filesView(),
  sync: () => syncView(),
  tasks: () => tasksView(),
  set: () => setView(),
});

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
// ==== global handlers =========================================================

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && !$('#modal').hidden) closeModal();
});
$('#modal').addEventListener('mousedown', (e) => {
  if (e.target === e.currentTarget) closeModal();
});

start();
