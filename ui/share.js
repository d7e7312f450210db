// The sharing dialog: the link mode, invitations, the people who have access
// and their roles; and the sharing of what a task made.

import { $, $$, closeModal, confirmBox, copyText, errText, fail, h, ic, inv, modal, raw, setHTML, toast } from './dom.js';

const ROLE = {
  reader: 'Người xem', commenter: 'Người nhận xét', writer: 'Người chỉnh sửa', owner: 'Chủ sở hữu',
  organizer: 'Người quản lý', fileOrganizer: 'Người sắp xếp',
};
const ROLES3 = ['reader', 'commenter', 'writer'];
const LINK_MODES = [
  ['', 'lock', 'Hạn chế', 'Chỉ những người được thêm mới mở được'],
  ['reader', 'globe', 'Ai có link đều xem được', 'Không cần đăng nhập đúng tài khoản'],
  ['commenter', 'globe', 'Ai có link đều nhận xét được', 'Xem và để lại nhận xét'],
  ['writer', 'globe', 'Ai có link đều chỉnh sửa được', 'Sửa, xoá, tải lên. Chỉ dùng với người tin tưởng'],
];

export const splitEmails = (t) => String(t || '').split(/[,;\s]+/).filter(Boolean);

// Where `bad` (as the program names it, in lower case) begins among the
// addresses typed in `t`; -1 when it is none of them.
function addressAt(t, bad) {
  for (const m of String(t).matchAll(/[^,;\s]+/g)) if (m[0].toLowerCase() === bad) return m.index;
  return -1;
}

export function shareBox(k, items, after) {
  const one = items.length === 1 ? items[0] : null;
  // One item starts from its own link state (read below): restricted until it
  // is known, so that inviting people never publishes the item by the way.
  const st = { link: one ? '' : 'reader', restrict: false, info: null, role: 'reader', notify: true, links: null };
  const card = modal(h`<h3 class="row">${ic('share')}<span>${one ? h`Chia sẻ “${one.name}”` : h`Chia sẻ ${items.length} mục`}</span></h3>
    <div id="shb"><div class="wait mu"><span class="spin"></span></div></div>`, true);
  const alive = () => card.isConnected;
  const perms = () => (one && st.info && Array.isArray(st.info.perms) ? st.info.perms : []);
  const opt = (v, label, on) => h`<option value="${v}"${on ? raw(' selected') : ''}>${label}</option>`;

  const permRow = (p, i) => {
    const who = p.displayName || p.emailAddress || p.domain || '';
    const letter = ([...String(who || '?')][0] || '?').toUpperCase();
    const other = p.role !== 'owner' && !ROLES3.includes(p.role);
    return h`<div class="pr"><div class="g">${letter}</div><div class="grow"><b>${who}</b><small>${p.type === 'domain' ? 'Mọi người trong ' + (p.domain || '') : (p.emailAddress || '')}</small></div>${p.role === 'owner' ? h`<span class="mu">Chủ sở hữu</span>`
      : h`<select data-p="${i}">${other ? h`<option value="${p.role}" selected disabled>${ROLE[p.role] || p.role}</option>` : ''}${ROLES3.map((r) => opt(r, ROLE[r], p.role === r))}<option value="">Gỡ quyền</option></select>`}</div>`;
  };

  // `typed`: what goes back into the address field and the message area
  // ({em, msg}), and the address to mark (`bad`); without it both start empty.
  const paint = (typed) => {
    if (!alive()) return;
    const em = (typed && typed.em) || '';
    const msg = (typed && typed.msg) || '';
    const cant = !!one && !!st.info && st.info.can_share === false;
    const list = perms();
    // Once saved, the choices above the links are what was applied: they are
    // shown but no longer taken (closing with "Xong" applies nothing more).
    const off = st.links ? raw(' disabled') : '';
    setHTML($('#shb', card), h`${cant ? h`<div class="note">${ic('alert')}<span>Tài khoản này không có quyền chia sẻ mục này.</span></div>` : ''}
      <div class="fld"><span>Quyền truy cập chung</span><div class="lmodes">${LINK_MODES.map((m) => h`<label class="lmode${st.link === m[0] ? ' on' : ''}${st.links ? ' off' : ''}"><input type="radio" name="lm" value="${m[0]}"${st.link === m[0] ? raw(' checked') : ''}${off} hidden>${ic(m[1])}<div><b>${m[2]}</b><small>${m[3]}</small></div></label>`)}</div></div>
      <div class="fld"><span>Thêm người (email, cách nhau bởi dấu phẩy)</span>
        <div class="row"><input id="shem" type="text" class="grow" autocomplete="off" placeholder="vd: lan@gmail.com, minh@congty.vn" value="${em}"${off}><select id="shro"${off}>${ROLES3.map((r) => opt(r, ROLE[r], st.role === r))}</select></div>
        <label class="ck"><input type="checkbox" id="shnt"${st.notify ? raw(' checked') : ''}${off}><span>Gửi email báo cho người được thêm</span></label>
        ${st.notify ? h`<textarea id="shmsg" rows="2" placeholder="Lời nhắn kèm email (không bắt buộc)"${off}>${msg}</textarea>` : ''}
      </div>
      <label class="ck"><input type="checkbox" id="shrs"${st.restrict ? raw(' checked') : ''}${off}><span>Người xem và người nhận xét không được tải xuống, in, sao chép</span></label>
      ${list.length ? h`<div class="fld"><span>Những người có quyền</span>${list.map((p, i) => (p.type === 'anyone' ? '' : permRow(p, i)))}</div>` : ''}
      ${st.links ? h`<div class="fld"><span>Link chia sẻ</span><textarea id="shl" class="mono" readonly rows="${Math.max(1, Math.min(6, st.links.length))}">${st.links.join('\n')}</textarea></div>` : ''}
      <div class="acts">${st.links
        ? h`<button class="btn" data-b="copy">${ic('link')}<span>Sao chép link</span></button><button class="btn pri" data-b="done">Xong</button>`
        : h`<button class="btn" data-b="cancel">Huỷ</button><button class="btn pri" data-b="save"${cant ? raw(' disabled') : ''}>${ic('link')}<span>Lưu và sao chép link</span></button>`}</div>`);
    const at = typed && typed.bad ? addressAt(em, typed.bad) : -1;
    if (at >= 0) {
      const input = $('#shem', card);
      input.classList.add('bad');
      input.setAttribute('aria-invalid', 'true');
      input.focus();
      input.setSelectionRange(at, at + typed.bad.length);
    }
  };

  const reopen = () => shareBox(k, items, after);

  const changePerm = async (p, role) => {
    if (role) {
      try {
        st.info = await inv('share_perm', { k, id: one.id, pid: p.id, role });
        toast('Đã đổi quyền');
      } catch (e) {
        fail(e);
      }
      paint();
      return;
    }
    if (!(await confirmBox('Gỡ quyền?', 'Người này sẽ không mở được mục này nữa.', 'Gỡ quyền'))) {
      reopen();
      return;
    }
    try {
      await inv('share_perm', { k, id: one.id, pid: p.id, role: '' });
      toast('Đã gỡ quyền');
    } catch (e) {
      fail(e);
    }
    reopen();
  };

  const save = async (btn) => {
    const typed = $('#shem', card).value;
    const emails = splitEmails(typed);
    const area = $('#shmsg', card);
    const msg = st.notify && area ? area.value : '';
    btn.disabled = true;
    setHTML(btn, h`<span class="spin"></span> Đang lưu…`);
    let res;
    try {
      res = await inv('share_set', { k, ids: items.map((x) => x.id),
        rq: { link: st.link, emails, role: st.role, notify: st.notify, msg, restrict: st.restrict } });
    } catch (e) {
      fail(e);
      // Nothing was applied: what was typed stays, the refused address marked.
      const m = /^Email không hợp lệ: (.+)$/.exec(errText(e));
      paint({ em: typed, msg, bad: m ? m[1] : '' });
      return;
    }
    const list = Array.isArray(res) ? res : [];
    const linked = list.filter((r) => r && r.link);
    const nameOf = (id) => (items.find((x) => x.id === id) || {}).name || '';
    st.links = linked.map((r) => (one ? r.link : nameOf(r.id) + ': ' + r.link));
    const copied = await copyText(linked.map((r) => r.link).join('\n'));
    toast((st.link ? 'Đã bật link chia sẻ' : 'Đã đặt chế độ hạn chế') +
      (emails.length ? ', đã thêm ' + emails.length + ' người' : '') + (copied ? '. Link đã được sao chép.' : '.'));
    const bad = list.filter((r) => r && r.err);
    if (bad.length) toast(bad.length + ' mục không chia sẻ được: ' + bad[0].err, true);
    if (one) {
      try {
        st.info = await inv('share_info', { k, id: one.id });
      } catch (e) {
        // the state shown before the save stays
      }
    }
    paint();
  };

  card.onchange = (e) => {
    const t = e.target;
    if (t.name === 'lm') {
      st.link = t.value;
      for (const l of $$('.lmode', card)) l.classList.toggle('on', $('input', l).value === st.link);
    } else if (t.id === 'shro') st.role = t.value;
    else if (t.id === 'shrs') st.restrict = t.checked;
    else if (t.id === 'shnt') {
      st.notify = t.checked;
      paint({ em: $('#shem', card).value });
    } else if (t.dataset.p !== undefined) {
      const p = perms()[Number(t.dataset.p)];
      if (p) changePerm(p, t.value);
    }
  };
  card.oninput = (e) => {
    if (e.target.id !== 'shem' || !e.target.classList.contains('bad')) return;
    e.target.classList.remove('bad');
    e.target.removeAttribute('aria-invalid');
  };
  card.onclick = async (e) => {
    const b = e.target.closest('[data-b]');
    if (!b) return;
    const what = b.dataset.b;
    if (what === 'save') save(b);
    else if (what === 'copy') {
      if (await copyText(st.links.join('\n'))) toast('Đã sao chép link');
      else toast('Không sao chép được', true);
    } else {
      closeModal();
      if (after) after();
    }
  };

  if (!one) {
    paint();
    return;
  }
  inv('share_info', { k, id: one.id }).then((r) => {
    st.info = r;
    st.link = (r && r.anyone) || '';
    st.restrict = !!(r && r.restrict);
  }, fail).then(() => paint());
}

export async function taskShare(id, copyOnly) {
  let made;
  try {
    made = await inv('task_made', { id });
  } catch (e) {
    fail(e);
    return;
  }
  const list = Array.isArray(made) ? made : [];
  if (!list.length) {
    toast('Tác vụ này chưa tạo mục nào trên Google Drive', true);
    return;
  }
  if (copyOnly && list.every((x) => x.link)) {
    const text = list.length === 1 ? list[0].link : list.map((x) => x.name + ': ' + x.link).join('\n');
    if (await copyText(text)) toast('Đã sao chép link');
    else toast('Không sao chép được', true);
    return;
  }
  if (list.length > 200) {
    toast('Có ' + list.length + ' mục, quá nhiều để chia sẻ từng mục. Hãy chia sẻ thư mục chứa chúng trong Quản lý tệp.', true);
    return;
  }
  shareBox(list[0].k, list.map((x) => ({ id: x.id, name: x.name })));
}
