// The settings screen: the accounts, the speed, packing and update settings,
// each stored as soon as it changes.

import { $, confirmBox, fail, h, ic, inv, raw, setHTML, toast } from './dom.js';
import { lvName } from './fmt.js';
import { S, busy } from './state.js';
import { loadMe, showLogin } from './signin.js';
import { updCheck, updRun, updText } from './update.js';

// A selection of [value, text] choices; a stored value that is none of them
// is offered too, so a store of another control keeps it.
function choice(id, list, cur) {
  const all = list.some(([v]) => String(v) === String(cur)) ? list : list.concat([[cur, String(cur)]]);
  return h`<select id="${id}">${all.map(([v, t]) => h`<option value="${v}"${String(v) === String(cur) ? raw(' selected') : ''}>${t}</option>`)}</select>`;
}

function toggle(id, on) {
  return h`<label class="tog"><input type="checkbox" id="${id}"${on ? raw(' checked') : ''}><span></span></label>`;
}

// `path`: the control is a path field, which takes the row's free width.
function setLine(label, sub, control, path) {
  return h`<div class="row set${path ? ' path' : ''}"><div class="grow">${label}${sub ? h`<small>${sub}</small>` : ''}</div><div class="row">${control}</div></div>`;
}

function setRar() {
  return inv('rar_found').then((p) => {
    S.rar = p || '';
    const st = $('#s_rarst');
    if (st) st.textContent = S.rar ? 'Đã tìm thấy: ' + S.rar : (S.os === 'linux' ? 'Chưa tìm thấy — cài rar để nén RAR' : 'Chưa tìm thấy — cài WinRAR để nén RAR');
  }, () => {});
}

export function setView() {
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
        ${setLine('WinRAR / rar', h`<span id="s_rarst">đang tìm…</span>`, h`<input type="text" id="s_rar" placeholder="tự tìm" value="${c.rar_path || ''}">`, true)}
        ${setLine('Thư mục tạm', 'Nơi tạo tệp nén trước khi tải lên', h`<input type="text" id="s_tmp" readonly placeholder="mặc định của hệ thống" value="${c.temp_dir || ''}"><button id="s_tmpk" class="btn ic">${ic('folder')}</button>`, true)}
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

export function setSave() {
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
