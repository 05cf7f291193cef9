// devsim view's page: the screen follows the flips pushed on the event
// stream; each panel is fetched again when its records change.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);

function url(path, params = {}) {
  const u = new URL(path, location.href);
  u.search = '';
  u.searchParams.set('token', token);
  for (const [k, v] of Object.entries(params)) u.searchParams.set(k, v);
  return u.toString();
}

function say(text, error) {
  const s = $('status');
  s.textContent = text;
  s.className = error ? 'error' : '';
}

// An action of devsim's; its answer (or refusal) goes to the status line.
async function act(path, params) {
  try {
    const r = await fetch(url(path, params), {method: 'POST'});
    const text = (await r.text()).trim();
    say(r.ok ? text || 'ok' : `${r.status}: ${text}`, !r.ok);
    return r.ok;
  } catch (e) {
    say(`request failed: ${e}`, true);
    return false;
  }
}

// ---- the screen ---------------------------------------------------------

let config = {width: 720, height: 1280, keys: []};
const flipTimes = new Map();  // digest -> phone ms of its newest flip
// Every frame the page showed: the flip it came from and when it showed
// (read by the benchmark and the tests).
window.viewFrames = [];
let fetching = false, again = false;

async function fetchScreen() {
  if (fetching) {
    again = true;
    return;
  }
  fetching = true;
  try {
    do {
      again = false;
      const r = await fetch(url('/screen.raw'));
      if (!r.ok) continue;
      const digest = r.headers.get('X-Digest') || '';
      const w = Number(r.headers.get('X-Width')), h = Number(r.headers.get('X-Height'));
      const bytes = await r.arrayBuffer();
      if (bytes.byteLength !== w * h * 4) continue;
      // The page's bytes stay as they came (their digest is the flip's);
      // the picture is drawn opaque.
      const px = new Uint8ClampedArray(bytes.slice(0));
      for (let i = 3; i < px.length; i += 4) px[i] = 255;
      const canvas = $('screen');
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
      canvas.getContext('2d').putImageData(new ImageData(px, w, h), 0, 0);
      window.viewShownBytes = bytes;
      window.viewFrames.push({digest, flip_ms: flipTimes.get(digest) ?? null, shown_ms: Date.now()});
      if (window.viewFrames.length > 5000) window.viewFrames.shift();
      $('digest').textContent = digest;
    } while (again);
  } catch (e) {
    say(`screen: ${e}`, true);
  } finally {
    fetching = false;
  }
}

// The digest of the bytes shown, as the flip records compute it (64-bit
// FNV-1a over 8-byte little-endian words, then the rest): the tests' proof
// that the page shows the very page the phone flipped.
window.viewShownDigest = function () {
  const b = window.viewShownBytes;
  if (!b) return '';
  const v = new DataView(b), mask = (1n << 64n) - 1n, prime = 1099511628211n;
  let h = 14695981039346656037n, i = 0;
  for (; i + 8 <= b.byteLength; i += 8) h = ((h ^ v.getBigUint64(i, true)) * prime) & mask;
  for (; i < b.byteLength; i++) h = ((h ^ BigInt(v.getUint8(i))) * prime) & mask;
  return h.toString(16).padStart(16, '0');
};

function onFlip(flip) {
  if (!flip) return;
  flipTimes.set(flip.digest, flip.ms);
  if (flipTimes.size > 512) flipTimes.delete(flipTimes.keys().next().value);
  $('flipcount').textContent = flip.count;
  fetchScreen();
}

// Screen pixels of a pointer event on the picture.
function point(e) {
  const el = $('screen'), r = el.getBoundingClientRect();
  const bx = el.clientLeft, by = el.clientTop;
  const x = Math.floor((e.clientX - r.left - bx) * config.width / el.clientWidth);
  const y = Math.floor((e.clientY - r.top - by) * config.height / el.clientHeight);
  return [Math.min(Math.max(x, 0), config.width - 1), Math.min(Math.max(y, 0), config.height - 1)];
}

let down = null;
function setUpScreen() {
  const img = $('screen');
  img.addEventListener('pointerdown', (e) => {
    down = point(e);
    img.setPointerCapture(e.pointerId);
    e.preventDefault();
  });
  img.addEventListener('pointerup', (e) => {
    if (!down) return;
    const [x1, y1] = down, [x2, y2] = point(e);
    down = null;
    const d = Math.hypot(x2 - x1, y2 - y1);
    if (d < 12) act('/api/touch', {x: x1, y: y1});
    else act('/api/swipe', {x1, y1, x2, y2, steps: Math.min(30, Math.max(2, Math.round(d / 40)))});
  });
  $('shot').href = url('/screen.png', {download: 1});
}

function setUpKeys() {
  const box = $('keys');
  for (const k of config.keys) {
    const b = document.createElement('button');
    b.textContent = k.label;
    b.dataset.key = k.code;
    b.title = `key ${k.code} (keyboard: ${k.shortcut})`;
    b.addEventListener('click', () => act('/api/key', {code: k.code}));
    box.appendChild(b);
  }
  document.addEventListener('keydown', (e) => {
    if (e.target.tagName === 'INPUT' || e.target.tagName === 'SELECT') return;
    const k = config.keys.find((x) => x.shortcut === e.key);
    if (!k) return;
    e.preventDefault();
    act('/api/key', {code: k.code});
  });
}

// ---- the panels ---------------------------------------------------------

function cell(tr, text, cls) {
  const td = document.createElement('td');
  td.textContent = text;
  if (cls) td.className = cls;
  tr.appendChild(td);
  return td;
}

function keepBottom(el, fill) {
  const box = el.closest('.scroll');
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  fill();
  if (atEnd) box.scrollTop = box.scrollHeight;
}

const panels = {
  async lights() {
    const d = await getJson('/api/lights');
    keepBottom($('lights'), () => {
      const body = $('lights');
      body.replaceChildren();
      for (const w of d.writes) {
        const tr = document.createElement('tr');
        cell(tr, w.ms);
        cell(tr, w.node);
        cell(tr, w.value);
        body.appendChild(tr);
      }
      body.dataset.count = d.count;
    });
  },
  async modem() {
    const d = await getJson('/api/modem');
    keepBottom($('modem'), () => { $('modem').textContent = d.received.join('\n'); });
  },
  async log() {
    const d = await getJson('/api/log', {format: $('logformat').value, tag: $('logtag').value.trim()});
    keepBottom($('log'), () => { $('log').textContent = d.lines.join('\n'); });
  },
  async services() {
    const d = await getJson('/api/services');
    const body = $('services');
    body.replaceChildren();
    for (const s of d.services) {
      const tr = document.createElement('tr');
      cell(tr, s.name);
      cell(tr, s.state || '-', s.state);
      cell(tr, [s.disabled ? 'disabled' : '', s.oneshot ? 'oneshot' : ''].join(' ').trim());
      const td = cell(tr, '');
      for (const action of ['start', 'stop']) {
        const b = document.createElement('button');
        b.textContent = action;
        b.dataset.service = s.name;
        b.addEventListener('click', () => act('/api/service', {name: s.name, action}));
        td.appendChild(b);
      }
      body.appendChild(tr);
    }
  },
  async results() {
    const d = await getJson('/api/results');
    const box = $('results');
    box.replaceChildren();
    for (const f of d.files) {
      const h = document.createElement('div');
      h.textContent = `> ${f.title} (${f.path})` + (f.problem ? `: ${f.problem}` : `, overall: ${f.overall}`);
      box.appendChild(h);
      if (f.problem) continue;
      const t = document.createElement('table');
      for (const r of f.rows) {
        const tr = document.createElement('tr');
        cell(tr, `case ${r.id}`);
        cell(tr, r.result, r.result);
        t.appendChild(tr);
      }
      box.appendChild(t);
    }
  },
  async models() {
    const d = await getJson('/api/models');
    const box = $('models');
    const typing = document.activeElement;
    if (typing && typing.tagName === 'INPUT' && box.contains(typing)) {
      // A form being filled in is not replaced: the panel follows once it is left.
      typing.addEventListener('blur', () => refresh('models'), {once: true});
      return;
    }
    box.replaceChildren();
    for (const m of d.models) {
      const div = document.createElement('div');
      div.className = 'model';
      const h = document.createElement('b');
      h.textContent = m.model;
      div.appendChild(h);
      for (const a of d.actions.filter((x) => x.model === m.model)) {
        const f = document.createElement('form');
        f.dataset.action = a.id;
        let input = null;
        if (a.value) {
          input = document.createElement('input');
          input.placeholder = a.label;
          input.size = 28;
          f.appendChild(input);
        }
        const b = document.createElement('button');
        b.textContent = a.value ? 'set' : a.label;
        f.appendChild(b);
        f.addEventListener('submit', (e) => {
          e.preventDefault();
          act('/api/model', {action: a.id, value: input ? input.value : ''});
          if (input) input.blur();
        });
        div.appendChild(f);
      }
      const pre = document.createElement('pre');
      pre.textContent = m.text.trim();
      div.appendChild(pre);
      box.appendChild(div);
    }
  },
};

async function getJson(path, params) {
  const r = await fetch(url(path, params));
  if (!r.ok) throw new Error(`${path}: ${r.status} ${(await r.text()).trim()}`);
  return r.json();
}

// One refresh of a panel at a time; a change meanwhile refreshes it once more.
const running = {}, pending = {};
async function refresh(name) {
  if (running[name]) {
    pending[name] = true;
    return;
  }
  running[name] = true;
  try {
    do {
      pending[name] = false;
      await panels[name]();
    } while (pending[name]);
  } catch (e) {
    say(String(e), true);
  } finally {
    running[name] = false;
  }
}

function connect() {
  const es = new EventSource(url('/events'));
  es.addEventListener('open', () => {
    $('conn').textContent = 'live';
    $('conn').className = 'on';
    for (const name of Object.keys(panels)) refresh(name);
  });
  es.addEventListener('error', () => {
    $('conn').textContent = 'reconnecting';
    $('conn').className = 'off';
  });
  es.addEventListener('flip', (e) => onFlip(JSON.parse(e.data)));
  es.addEventListener('change', (e) => { if (panels[e.data]) refresh(e.data); });
}

async function start() {
  try {
    config = await getJson('/api/config');
  } catch (e) {
    say(String(e), true);
  }
  const canvas = $('screen');
  canvas.width = config.width;
  canvas.height = config.height;
  setUpScreen();
  setUpKeys();
  $('logformat').addEventListener('change', () => refresh('log'));
  $('logtag').addEventListener('input', () => refresh('log'));
  connect();
  fetchScreen();
}

start();
