// The page's formatters: sizes, durations, times ago, the last part of a
// path and the name of a compression level; and the one order of names.
// Every figure the page shows goes through these (the transfer board's too),
// so that no two places write the same value two ways. Imports nothing.

export function fmtB(n) {
  let v = Number(n);
  if (!Number.isFinite(v)) v = 0;
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  if (u === 0) return v + ' B';
  return (v < 10 ? v.toFixed(2) : v.toFixed(1)) + ' ' + units[u];
}

export function fmtT(x) {
  let s = Math.round(Number(x));
  if (!(s > 0)) s = 0;
  if (s < 60) return s + ' giây';
  if (s < 3600) return Math.floor(s / 60) + ' phút ' + (s % 60) + ' giây';
  return Math.floor(s / 3600) + ' giờ ' + Math.floor((s % 3600) / 60) + ' phút';
}

export function ago(t) {
  const at = Number(t);
  if (!at) return 'chưa chạy';
  const d = Date.now() / 1000 - at;
  if (d < 60) return 'vừa xong';
  if (d < 3600) return Math.floor(d / 60) + ' phút trước';
  if (d < 86400) return Math.floor(d / 3600) + ' giờ trước';
  return new Date(at * 1000).toLocaleString('vi-VN');
}

export function base(p) {
  const s = String(p);
  const parts = s.split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : s;
}

export function lvName(n) {
  const v = Number(n);
  if (v <= 0) return 'Chỉ gói (nhanh nhất)';
  if (v <= 3) return 'Nhanh';
  if (v <= 6) return 'Cân bằng';
  return 'Nhỏ nhất (chậm)';
}

// Names in the Vietnamese way: letter case and tone marks make no difference
// ("Ảnh" sorts beside "anh", not after "z"), runs of digits compare as numbers.
export const nameColl = new Intl.Collator('vi', { sensitivity: 'base', numeric: true });

// `list` in name order (by `key`, "name" unless told), folders first when
// `isDir` is given; equal names keep their order. A new array.
export function byName(list, isDir, key) {
  const k = key || 'name';
  return (Array.isArray(list) ? list : []).map((x, i) => [x, i])
    .sort((p, q) => (isDir ? isDir(q[0]) - isDir(p[0]) : 0) ||
      nameColl.compare(String(p[0][k] || ''), String(q[0][k] || '')) || p[1] - q[1])
    .map((p) => p[0]);
}
