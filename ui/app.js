// Start page: asks the program for its start-up snapshot and shows the version.
'use strict';
const T = window.__BRIMVALE__;
const $ = (s) => document.querySelector(s);
const inv = (cmd, args) => T.core.invoke(cmd, args || {});

function confirmQuit() {
  const m = $('#modal');
  m.innerHTML = '<div class="card"><h3>Thoát Brimvale?</h3>' +
    '<p class="mu">Đang có tác vụ chạy. Thoát bây giờ sẽ dừng các tác vụ (tệp đã tải xong vẫn được giữ).</p>' +
    '<div class="row"><button id="no">Huỷ</button><button id="yes" class="pri">Thoát</button></div></div>';
  m.hidden = false;
  $('#no').onclick = () => { m.hidden = true; m.innerHTML = ''; };
  $('#yes').onclick = () => { inv('quit').catch(() => {}); };
}

if (T && T.event) T.event.listen('ask-quit', confirmQuit);
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') { $('#modal').hidden = true; $('#modal').innerHTML = ''; }
});

inv('boot').then(
  (b) => { $('#ver').textContent = 'Phiên bản ' + (b && b.ver ? b.ver : '?'); },
  (e) => { $('#ver').textContent = String(e); });
