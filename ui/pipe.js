// The transfer board: two stations (A, this machine; B, the other end) joined
// by lanes on which streaks run from the sender to the receiver, with a speed
// chart of the last 60 s, a progress bar and four figures below. Its sizes
// and times are the page's own formatters, so that the board and the task card
// under it never write one value two ways; the tasks screen mounts one board
// and feeds it with `set`.

import { fmtB, fmtT } from './fmt.js';

export const PIPE = (() => {
  const RM = !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
  const MB = 1048576;

  const esc = (v) => String(v).replace(/[&<>"']/g, (c) => '&#' + c.charCodeAt(0) + ';');

  const base = (name) => { const s = String(name); return s.slice(s.lastIndexOf('/') + 1); };

  const VID = ['.mp4', '.mov', '.m4v', '.avi', '.mkv', '.3gp', '.wmv', '.mpg', '.mpeg', '.webm', '.mts', '.m2ts'];
  const IMG = ['.jpg', '.jpeg', '.png', '.gif', '.webp', '.heic', '.heif', '.bmp', '.tif', '.tiff', '.avif', '.cr2', '.cr3',
    '.nef', '.arw', '.dng', '.raf', '.orf', '.rw2'];
  function kindOf(name) {
    const s = String(name).toLowerCase();
    if (VID.some((e) => s.endsWith(e))) return 'vid';
    if (IMG.some((e) => s.endsWith(e))) return 'img';
    return 'file';
  }

  const IC = {
    pc: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>',
    drive: '<path d="M8.5 3h7l6 10.5-3.5 6H6l-3.5-6z"/><path d="M8.5 3 15 14.5h6.5M6 19.5 12.5 8M2.5 13.5h12.5"/>',
    photo: '<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="8.5" cy="9.5" r="1.5"/><path d="m21 16-5-5L5 20"/>',
    nas: '<rect x="3" y="4" width="18" height="7" rx="2"/><rect x="3" y="13" width="18" height="7" rx="2"/><path d="M7 7.5h.01M7 16.5h.01M11 7.5h6M11 16.5h6"/>',
    folder: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
    img: '<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="9" cy="9" r="2"/><path d="m21 15-4-4L6 21"/>',
    vid: '<rect x="2" y="6" width="14" height="12" rx="2"/><path d="m16 10 6-3.5v11L16 14"/>',
    file: '<path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z"/><path d="M14 3v6h6"/>',
    chk: '<path d="m5 12.5 4.5 4.5L19 7"/>',
    warn: '<path d="M10.3 4 2.6 17.5A2 2 0 0 0 4.3 20.5h15.4a2 2 0 0 0 1.7-3L13.7 4a2 2 0 0 0-3.4 0z"/><path d="M12 9v4.5M12 17h.01"/>',
  };
  const svg = (name) => '<svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + (IC[name] || IC.file) + '</svg>';

  const CSS = `
.pp { display: grid; grid-template-columns: 200px 1fr 200px; gap: 16px; padding: 18px; border-radius: 20px; margin-bottom: 14px;
  color: #eef1f8; font-variant-numeric: tabular-nums; align-items: center;
  background: radial-gradient(rgba(143,162,255,.09) 1px, transparent 1.2px) 0 0 / 18px 18px,
    linear-gradient(160deg, #0b1020, #0e1630 60%, #0b1020); }
.pp-st { display: flex; flex-direction: column; gap: 4px; min-width: 0; }
.pp-st.hit { animation: pp-hit .35s ease-out; }
@keyframes pp-hit { 50% { transform: scale(1.03); } }
.pp-ic { width: 44px; height: 44px; border-radius: 12px; display: flex; align-items: center; justify-content: center;
  background: rgba(143,162,255,.12); color: #8fa2ff; margin-bottom: 4px; }
.pp-ic svg { width: 22px; height: 22px; }
.pp-k, .pp-ck { font-size: 12px; color: #9aa6c2; font-weight: 700; }
.pp-n { font-weight: 700; font-size: 15px; overflow-wrap: anywhere; }
.pp-p { font-size: 13px; color: #9aa6c2; overflow-wrap: anywhere; }
.pp-ck { margin-top: 8px; }
.pp-c { font-size: 22px; font-weight: 700; }
.pp-fig { position: relative; height: 260px; min-width: 0; }
.pp-fig canvas { position: absolute; inset: 0; width: 100%; height: 100%; }
.pp-low { grid-column: 1 / -1; display: flex; flex-direction: column; gap: 10px; }
.pp-spk { position: relative; height: 56px; margin: 0 12px; }
.pp-spk canvas { position: absolute; inset: 0; width: 100%; height: 100%; }
.pp-spk span { position: absolute; left: 0; top: 0; font-size: 12px; color: #9aa6c2; }
.pp-bar { height: 6px; border-radius: 3px; background: rgba(255,255,255,.08); overflow: hidden; margin: 0 12px; }
.pp-bar i { display: block; height: 100%; width: 0; border-radius: 3px; background: linear-gradient(90deg, #1a8cff, #5e5ce6);
  transition: width .4s; }
.pp-hud { display: grid; grid-template-columns: repeat(4, 1fr); gap: 10px; margin: 0 12px; }
.pp-hud div { display: flex; flex-direction: column; gap: 2px; min-width: 0; }
.pp-hud small { font-size: 12px; color: #9aa6c2; }
.pp-hud b { font-size: 18px; overflow-wrap: anywhere; }
.pp-hud b[data-h="s"] { font-size: 26px; color: #8fa2ff; }
@media (max-width: 1100px) { .pp { grid-template-columns: 160px 1fr 160px; } }
@media (max-width: 860px) {
  .pp { grid-template-columns: 1fr; padding: 14px; gap: 12px; }
  .pp-st { flex-direction: row; flex-wrap: wrap; align-items: center; gap: 8px; }
  .pp-ck { margin-top: 0; }
  .pp-c { font-size: 18px; }
  .pp-fig { height: 240px; }
  .pp-hud { grid-template-columns: repeat(2, 1fr); }
  .pp-spk, .pp-bar, .pp-hud { margin: 0 4px; }
}
@media (prefers-reduced-motion: reduce) { .pp-st.hit { animation: none; } .pp-bar i { transition: none; } }
`;

  function css() {
    if (document.getElementById('pp-css')) return;
    const st = document.createElement('style');
    st.id = 'pp-css';
    st.textContent = CSS;
    document.head.appendChild(st);
  }

  const station = (s) => `<div class="pp-st" data-s="${s}"><div class="pp-ic" data-i>${svg('file')}</div>` +
    '<div class="pp-k" data-k></div><div class="pp-n" data-n></div><div class="pp-p" data-p></div>' +
    '<div class="pp-ck" data-ck></div><div class="pp-c" data-c>0</div></div>';
  const hud = (k, t) => `<div><small>${esc(t)}</small><b data-h="${k}">—</b></div>`;

  const smooth = (t) => t * t * (3 - 2 * t);
  const FONT = '"Be Vietnam Pro", system-ui, sans-serif';

  function mount(host, opts) {
    css();
    const o = opts || {};
    // The clock and the frame scheduler; a test may bring its own.
    const clk = o.clock || {};
    const now = clk.now || (() => performance.now());
    const frame = clk.frame || ((cb) => requestAnimationFrame(cb));
    const unframe = clk.unframe || ((id) => cancelAnimationFrame(id));
    const rm = 'rm' in clk ? !!clk.rm : RM;

    const el = document.createElement('section');
    el.className = 'pp';
    el.setAttribute('aria-label', 'Đường truyền từ A tới B');
    el.innerHTML = station('a') +
      '<div class="pp-fig"><canvas role="img" aria-label="Các luồng dữ liệu đang chạy giữa A và B"></canvas></div>' +
      station('b') +
      '<div class="pp-low"><div class="pp-spk"><canvas aria-label="Biểu đồ tốc độ 60 giây gần nhất"></canvas><span></span></div>' +
      '<div class="pp-bar"><i></i></div><div class="pp-hud">' +
      hud('s', 'Tốc độ') + hud('d', 'Đã truyền') + hud('e', 'Còn lại') + hud('t', 'Luồng') + '</div></div>';
    const fig = el.querySelector('.pp-fig');
    const cv = fig.querySelector('canvas');
    const ctx = cv.getContext('2d');
    const skBox = el.querySelector('.pp-spk');
    const sk = skBox.querySelector('canvas');
    const skx = sk.getContext('2d');
    const skCap = skBox.querySelector('span');
    const bar = el.querySelector('.pp-bar i');
    const st = { a: el.querySelector('[data-s="a"]'), b: el.querySelector('[data-s="b"]') };
    const fld = (s, k) => st[s].querySelector('[data-' + k + ']');
    const H_ = (k) => el.querySelector('[data-h="' + k + '"]');
    // The same text written again still costs the web view a new layout and
    // paint: the task list's polls bring mostly the same figures.
    const put = (node, text) => { if (node.textContent !== text) node.textContent = text; };

    let dir = 'up';
    let live = false;
    let label = '';
    let tone = ''; // 'warn' or 'err' colours the caption of an ended transfer
    let bps = 0;
    let sbps = 0;
    let cc = 4;
    let names = [];
    let avg = 0;
    let lanes = [];
    let streaks = [];
    let rings = [];
    const hist = [];
    let credit = 0;
    let clock = 0;
    let since = 0; // seconds of steps since the last history sample
    let skSince = 0; // seconds of frames since the last chart drawing
    let W = 0;
    let H = 0;
    let ratio = 1;
    let skW = -1;
    let raf = 0;
    let timer = 0;
    let last = 0;
    let dead = false;
    let spawned = 0;
    let written = [];

    const laneCount = () => Math.max(1, Math.min(cc, 12));

    function build() {
      const n = laneCount();
      lanes = [];
      if (W > 0) {
        for (let i = 0; i < n; i++) {
          const f = n === 1 ? 0.5 : i / (n - 1);
          const pts = [];
          const cum = [0];
          for (let k = 0; k <= 80; k++) {
            const u = k / 80;
            const e = u < 0.22 ? smooth(u / 0.22) : u > 0.78 ? smooth((1 - u) / 0.22) : 1;
            pts.push([12 + u * (W - 24), H / 2 + (f - 0.5) * 0.84 * H * e]);
            if (k) cum.push(cum[k - 1] + Math.hypot(pts[k][0] - pts[k - 1][0], pts[k][1] - pts[k - 1][1]));
          }
          lanes.push({ pts, cum, len: cum[80] });
        }
      }
      streaks = streaks.filter((s) => s.lane < lanes.length);
    }

    // The point at distance d along a lane (clamped to its ends).
    function at(lane, d) {
      const { pts, cum, len } = lane;
      const x = Math.max(0, Math.min(len, d));
      let lo = 0;
      let hi = 80;
      while (hi - lo > 1) {
        const mid = (lo + hi) >> 1;
        if (cum[mid] <= x) lo = mid; else hi = mid;
      }
      const seg = cum[hi] - cum[lo];
      const t = seg > 0 ? (x - cum[lo]) / seg : 0;
      return [pts[lo][0] + (pts[hi][0] - pts[lo][0]) * t, pts[lo][1] + (pts[hi][1] - pts[lo][1]) * t];
    }

    function geom() {
      const r = fig.getBoundingClientRect();
      W = r.width;
      H = r.height;
      if (!W) return;
      ratio = window.devicePixelRatio || 1;
      cv.width = Math.round(W * ratio);
      cv.height = Math.round(H * ratio);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      build();
    }

    function step(dt) {
      for (const g of rings) g.age += 1.4 * dt;
      rings = rings.filter((g) => g.age < 1);
      sbps += (bps - sbps) * Math.min(1, 2 * dt);
      const mb = live ? sbps / MB : 0;
      since += dt;
      if (since >= 0.25) {
        since = 0;
        hist.push(mb);
        if (hist.length > 240) hist.splice(0, hist.length - 240);
      }
      if (!live) {
        for (const s of streaks) s.p += (dt * 500) / (lanes[s.lane] ? lanes[s.lane].len : 600);
        streaks = streaks.filter((s) => s.p < 1);
        return;
      }
      clock += dt;
      if (laneCount() !== lanes.length) build();
      credit += dt * Math.max(mb / 3, mb > 0 ? 1.2 : 0);
      for (let k = 0; credit >= 1 && k < 6; k++) {
        credit -= 1;
        let best = -1;
        let val = -Infinity;
        for (let i = 0; i < lanes.length; i++) {
          let newest = 9;
          for (const s of streaks) if (s.lane === i && s.p < newest) newest = s.p;
          if (newest > val) { val = newest; best = i; }
        }
        if (best < 0 || val <= 0.05) continue;
        let name = '';
        if (names.length) {
          const pick = names[Math.floor(Math.random() * Math.random() * Math.min(6, names.length))];
          name = base(pick);
        }
        spawned++;
        streaks.push({ id: spawned, lane: best, p: 0, f: 0.9 + 0.2 * Math.random(), name });
      }
      credit = Math.min(credit, 3);
      const px = 60 + 140 * Math.log2(1 + mb);
      for (const s of streaks) s.p += (dt * px * s.f) / (lanes[s.lane] ? lanes[s.lane].len : 600);
      streaks = streaks.filter((s) => s.p < 1);
    }

    // The name shortened from its end until it fits `max` pixels.
    function fit(text, max) {
      let cs = Array.from(text);
      if (ctx.measureText(text).width <= max) return text;
      while (cs.length > 4 && ctx.measureText(cs.join('') + '…').width > max) cs = cs.slice(0, -1);
      return cs.join('') + '…';
    }

    // What the figure was last drawn from, beside the streaks, rings and chart
    // (which only move on frames).
    let drawn = '';
    const drawKey = () => [W, H, dir, live, label, tone, sbps, lanes.length].join('|');

    function draw() {
      drawn = drawKey();
      if (!W) return;
      ctx.clearRect(0, 0, W, H);
      const tl = 50 + 38 * Math.log2(1 + sbps / MB);
      const up = dir !== 'down';
      written = [];
      const order = streaks.slice().sort((x, y) => y.p - x.p);
      for (const s of order) {
        const lane = lanes[s.lane];
        if (!lane) continue;
        const d = s.p * lane.len;
        const pos = (x) => at(lane, up ? x : lane.len - x);
        const tail = d - Math.min(d, tl);
        const head = pos(d);
        const t0 = pos(tail);
        const line = () => {
          ctx.beginPath();
          for (let k = 0; k < 15; k++) {
            const p = pos(tail + ((d - tail) * k) / 14);
            if (k) ctx.lineTo(p[0], p[1]); else ctx.moveTo(p[0], p[1]);
          }
        };
        // One stroke along the piece, its gradient running from the tail to the head.
        const stroke = (width, stops) => {
          const g = ctx.createLinearGradient(t0[0], t0[1], head[0], head[1]);
          for (const [at, colour] of stops) g.addColorStop(at, colour);
          line();
          ctx.strokeStyle = g;
          ctx.lineWidth = width;
          ctx.stroke();
        };
        ctx.lineCap = 'round';
        ctx.lineJoin = 'round';
        stroke(6, [[0, 'rgba(90,160,255,0)'], [1, 'rgba(90,160,255,.35)']]);
        stroke(1.8, [[0, 'rgba(90,160,255,0)'], [0.7, 'rgba(90,160,255,.9)'], [1, '#fff']]);
        ctx.beginPath();
        ctx.arc(head[0], head[1], 2, 0, Math.PI * 2);
        ctx.fillStyle = '#fff';
        ctx.fill();
        if (s.name && s.p > 0.28 && s.p < 0.84) {
          const alpha = Math.min(1, (s.p - 0.28) / 0.06, (0.84 - s.p) / 0.06);
          ctx.font = '500 11.5px ' + FONT;
          const text = fit(s.name, Math.max(60, Math.min(200, 0.28 * W)));
          const w = ctx.measureText(text).width;
          const x0 = up ? head[0] - 10 - w : head[0] + 10;
          const y = head[1] - 6;
          const clash = written.some((n) => Math.abs(n.y - y) < 15 && x0 - 8 < n.x1 + 8 && x0 + w + 8 > n.x0 - 8);
          if (!clash) {
            ctx.globalAlpha = alpha;
            ctx.textAlign = 'left';
            ctx.textBaseline = 'alphabetic';
            ctx.lineWidth = 3;
            ctx.strokeStyle = 'rgba(11,16,32,.85)';
            ctx.strokeText(text, x0, y);
            ctx.fillStyle = 'rgba(226,234,255,.95)';
            ctx.fillText(text, x0, y);
            ctx.globalAlpha = 1;
            written.push({ text, x0, x1: x0 + w, y, alpha });
          }
        }
      }
      const port = (which) => (which === 'a' ? [12, H / 2] : [W - 12, H / 2]);
      for (const g of rings) {
        if (g.age < 0) continue;
        const p = port(g.port);
        ctx.beginPath();
        ctx.arc(p[0], p[1], 8 + 34 * g.age, 0, Math.PI * 2);
        ctx.lineWidth = 2;
        ctx.strokeStyle = 'rgba(62,207,142,' + (0.7 * (1 - g.age)) + ')';
        ctx.stroke();
      }
      const recv = up ? 'b' : 'a';
      for (const [which, u] of [['a', 0], ['b', 1]]) {
        const p = port(which);
        ctx.beginPath();
        ctx.arc(p[0], p[1], 9, 0, Math.PI * 2);
        ctx.fillStyle = '#0b1020';
        ctx.fill();
        ctx.lineWidth = 1.5;
        ctx.strokeStyle = '#1a8cff';
        ctx.stroke();
        ctx.beginPath();
        ctx.arc(p[0], p[1], 3.5 + (live && !rm ? Math.sin(6 * clock + 3 * u) : 0), 0, Math.PI * 2);
        ctx.fillStyle = which === recv ? '#3ecf8e' : '#1a8cff';
        ctx.fill();
        ctx.font = '700 11px ' + FONT;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.fillStyle = 'rgba(200,212,255,.8)';
        ctx.fillText(which.toUpperCase(), p[0], p[1] + 24);
      }
      if (!live && label) {
        ctx.font = '600 14px ' + FONT;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'alphabetic';
        ctx.fillStyle = tone === 'warn' ? '#f0a53a' : tone === 'err' ? '#ff6b6b' : 'rgba(225,232,255,.85)';
        ctx.fillText(label, W / 2, H - 6);
      }
    }

    function drawSk() {
      const r = skBox.getBoundingClientRect();
      const w = r.width;
      const h = r.height;
      if (w !== skW) {
        skW = w;
        const pr = window.devicePixelRatio || 1;
        sk.width = Math.round(w * pr);
        sk.height = Math.round(h * pr);
        skx.setTransform(pr, 0, 0, pr, 0, 0);
      }
      skx.clearRect(0, 0, w, h);
      const peak = hist.length ? Math.max(...hist) : 0;
      put(skCap, 'Tốc độ 60 giây qua' + (peak > 0 ? ' · đỉnh ' + fmtB(peak * MB) + '/s' : ''));
      if (hist.length < 2 || !w) return;
      const top = Math.max(1, peak) * 1.1;
      const n = hist.length;
      const X = (i) => w - ((n - 1 - i) * w) / 239;
      const Y = (v) => h - 2 - (v / top) * (h - 16 - 4);
      skx.lineWidth = 1;
      skx.strokeStyle = 'rgba(150,175,255,.12)';
      for (const k of [1, 2]) {
        const y = 16 + ((h - 16) * k) / 3;
        skx.beginPath();
        skx.moveTo(0, y);
        skx.lineTo(w, y);
        skx.stroke();
      }
      const g = skx.createLinearGradient(0, 16, 0, h);
      g.addColorStop(0, 'rgba(26,140,255,.38)');
      g.addColorStop(1, 'rgba(94,92,230,0)');
      skx.beginPath();
      skx.moveTo(X(0), h);
      for (let i = 0; i < n; i++) skx.lineTo(X(i), Y(hist[i]));
      skx.lineTo(X(n - 1), h);
      skx.closePath();
      skx.fillStyle = g;
      skx.fill();
      skx.beginPath();
      for (let i = 0; i < n; i++) if (i) skx.lineTo(X(i), Y(hist[i])); else skx.moveTo(X(i), Y(hist[i]));
      skx.lineWidth = 1.6;
      skx.strokeStyle = '#7aa8ff';
      skx.stroke();
      skx.beginPath();
      skx.arc(w - 3, Y(hist[n - 1]), 3.5, 0, Math.PI * 2);
      skx.fillStyle = '#fff';
      skx.fill();
    }

    const inDoc = () => document.documentElement.contains(el);
    const shown = () => document.visibilityState !== 'hidden';
    // Something on the board changes from one frame to the next: a running
    // transfer (its streaks and port pulse), streaks still landing, rings, or
    // a chart that has not yet fallen to 0. A board with none of these costs
    // no frames at all; `set`, `arrive`, `attach`, a new size or the window
    // shown again start it once more.
    const moving = () => live || streaks.length > 0 || rings.length > 0 || (hist.length > 0 && hist[hist.length - 1] > 0);
    const wanted = () => !dead && W > 0 && inDoc() && shown() && moving();

    function run() {
      if (raf || timer || !wanted()) return;
      if (rm) {
        step(0.5);
        draw();
        drawSk();
        timer = setTimeout(() => { timer = 0; run(); }, 700);
        return;
      }
      last = now();
      raf = frame(loop);
    }

    function loop() {
      raf = 0;
      if (dead || !inDoc() || !shown()) return;
      const t = now();
      const dt = Math.min(0.1, Math.max(0, (t - last) / 1000));
      last = t;
      step(dt);
      draw();
      skSince += dt;
      if (skSince > 0.5 || !moving()) {
        skSince = 0;
        drawSk();
      }
      if (wanted()) raf = frame(loop);
    }

    // A board without a frame to come is drawn at once, so that what it shows
    // stays right while it stands still (a new geometry clears its canvas).
    function still(again) {
      if (raf || timer || (!again && drawKey() === drawn)) return;
      draw();
      drawSk();
    }

    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(() => { geom(); still(true); run(); }) : null;
    if (ro) ro.observe(fig);
    const onVis = () => run();
    document.addEventListener('visibilitychange', onVis);

    function writeStation(s, v) {
      if (!v) return;
      if ('ic' in v) {
        // An icon name, or the caller's own markup (never data).
        const markup = Object.prototype.hasOwnProperty.call(IC, v.ic) ? svg(v.ic) : String(v.ic);
        const tile = fld(s, 'i');
        if (tile.ppMarkup !== markup) {
          tile.innerHTML = markup;
          tile.ppMarkup = markup;
        }
      }
      for (const [key, attr] of [['k', 'k'], ['name', 'n'], ['sub', 'p'], ['ck', 'ck'], ['cnt', 'c']]) {
        if (key in v) put(fld(s, attr), String(v[key]));
      }
    }

    const board = {
      el,
      attach(target) {
        target.appendChild(el);
        geom();
        still(true);
        run();
        return board;
      },
      set(v) {
        const r = v || {};
        if (r.dir) dir = r.dir;
        if ('live' in r) live = !!r.live;
        if ('label' in r) label = r.label == null ? '' : String(r.label);
        if ('tone' in r) tone = r.tone === 'warn' || r.tone === 'err' ? r.tone : '';
        if ('bps' in r) bps = Math.max(0, Number(r.bps) || 0);
        if ('cc' in r && Number(r.cc) !== 0) cc = Number(r.cc) || cc;
        if ('names' in r) names = Array.isArray(r.names) ? r.names : [];
        writeStation('a', r.a);
        writeStation('b', r.b);
        if ('tot' in r) {
          const tot = Number(r.tot) || 0;
          const ld = Number(r.ld) || 0;
          const pct = Number(r.pct) || 0;
          const w = Math.min(100, tot > 0 ? (ld / tot) * 100 : pct).toFixed(1) + '%';
          if (bar.style.width !== w) bar.style.width = w;
          put(H_('d'), fmtB(ld) + (tot > 0 ? ' / ' + fmtB(tot) : ''));
        }
        if ('avg' in r) avg = Number(r.avg) || 0;
        if ('eta' in r) {
          const e = r.eta;
          put(H_('e'), typeof e !== 'number' ? String(e) : Number.isFinite(e) && e >= 0 ? fmtT(e) : '—');
        }
        if ('thr' in r) put(H_('t'), String(r.thr));
        put(H_('s'), live ? fmtB(bps) + '/s' : avg > 0 ? fmtB(avg) + '/s' : '—');
        still();
        run();
        return board;
      },
      arrive(n) {
        const k = Math.min(n === undefined ? 1 : Number(n) || 0, 3);
        const port = dir === 'down' ? 'a' : 'b';
        for (let i = 0; i < k; i++) rings.push({ age: -0.25 * i, port });
        if (!rm) {
          const s = st[port];
          s.classList.remove('hit');
          void s.offsetWidth; // restarts the animation
          s.classList.add('hit');
        }
        run();
        return board;
      },
      destroy() {
        dead = true;
        if (raf) unframe(raf);
        if (timer) clearTimeout(timer);
        raf = 0;
        timer = 0;
        if (ro) ro.disconnect();
        document.removeEventListener('visibilitychange', onVis);
        el.remove();
      },
    };
    // What the board holds, for its tests (not enumerable).
    Object.defineProperty(board, '_dbg', {
      get: () => ({
        W, H, dir, live, label, tone, bps, sbps, cc, credit, clock, spawned, hist: hist.slice(),
        lanes: lanes.map((l) => ({ len: l.len, first: l.pts[0], mid: l.pts[40], last: l.pts[80] })),
        streaks: streaks.map((s) => Object.assign({}, s)),
        rings: rings.map((g) => Object.assign({}, g)),
        written: written.slice(), caption: skCap.textContent, running: !!(raf || timer),
      }),
    });
    if (o.a || o.b) board.set({ a: o.a, b: o.b });
    if (host) board.attach(host);
    return board;
  }

  return Object.freeze({ mount, fmtB, fmtT, kindOf });
})();
