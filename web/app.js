// The page: hands the dropped files to the worker, shows what the command line would print for
// each, offers the outputs for download, and lets a program's text be read and edited. The
// worker reads and converts; this thread asks the files their sizes and draws the results, a
// slice of time at a time, so the page answers while a collection converts.
'use strict';

const { decodeKeeping, rawCount } = self.motravexBytes;
const decoder = new TextDecoder();

// What the page takes at once, from measurement (bench/README.md): a 50 MB document converts
// in about twice the command line's time and 10,000 images in a few seconds, neither with a
// task that holds up the page.
const MAX_FILES = 10000;
const MB = 1024 * 1024;
const MAX_FILE_MB = 64;
const MAX_TOTAL_MB = 256;
// A batch of up to this many files shows each program's text at once; a larger one on request.
const OPEN_TEXTS_UP_TO = 10;
// A file's outputs get a button each up to this many; more come as one zip and a list.
const BUTTONS_UP_TO = 3;
// How long this thread draws results before it lets the browser paint and take input.
const SLICE_MS = 16;
// The progress a screen reader hears while a batch runs, at most this often.
const ANNOUNCE_MS = 1000;

const KIND_IMAGE = 1;
const KIND_TEXT = 2;

// The single-file page carries the worker (with the converter inside) as base64 text, since a
// page opened from file:// may not load a worker from a file.
function workerUrl() {
  const inline = document.getElementById('worker-source');
  if (!inline) return 'worker.js';
  const binary = atob(inline.textContent.trim());
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return URL.createObjectURL(new Blob([bytes], { type: 'text/javascript' }));
}

const worker = new Worker(workerUrl());
const pending = new Map();
let nextId = 1;
worker.onmessage = (event) => {
  const data = event.data;
  if (data.type === 'results') {
    received(data);
    return;
  }
  pending.get(data.id)(data);
  pending.delete(data.id);
};
function ask(message, transfer = []) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    worker.postMessage({ id, ...message }, transfer);
  });
}

// Console texts are code page 437 bytes; a UTF-8 terminal shows these four as below, and the
// rest (names from the files) as UTF-8.
const CP437 = new Map([[0xfe, '\u25A0'], [0xf9, '\u2219'], [0x10, '\u25BA'], [0x1d, '\u2194']]);
function consoleText(bytes) {
  let out = '';
  let run = 0;
  for (let i = 0; i <= bytes.length; i++) {
    const glyph = i < bytes.length ? CP437.get(bytes[i]) : '';
    if (glyph === undefined) continue;
    out += decoder.decode(bytes.subarray(run, i)) + glyph;
    run = i + 1;
  }
  return out;
}

const numbers = new Intl.NumberFormat('en-US');
const count = (n) => numbers.format(n);
function sizeText(n) {
  if (n < 10000) return `${count(n)} bytes`;
  if (n < 10 * MB) return `${(n / 1024).toFixed(0)} KB`;
  return `${(n / MB).toFixed(0)} MB`;
}

// The name a browser keeps for a download: the last part of the name, with the characters
// that some system's file names cannot hold (and the bytes that are not UTF-8) as "_", and
// no blank or dot at either end.
function savedName(name) {
  const last = name.slice(name.lastIndexOf('/') + 1);
  const safe = last.replace(/[\u0000-\u001f\u007f"*:<>?\\|\uEF80-\uEFFF]/g, '_')
    .replace(/^[\s.]+|[\s.]+$/g, '');
  return safe || 'download';
}

function download(name, bytes) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = savedName(name);
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function element(tag, attributes = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k === 'text') e.textContent = v;
    else e.setAttribute(k, v);
  }
  e.append(...children);
  return e;
}

const $ = (id) => document.getElementById(id);
const results = $('results');
const progress = $('progress');
const bar = $('bar');
const zipButton = $('zip');
const failures = $('failures');
const refused = $('refused');

let cardCount = 0;

// The editor of one program text: shown with look-alikes or with the escapes as stored, a part
// at a time when it is long, and downloadable as the images it converts to. Parts the user did
// not touch are saved as the bytes they came from.
// images names what the text converted to when the file was dropped.
function editor(card, title, stored, images) {
  const n = ++cardCount;
  const area = element('textarea', { id: `text-${n}`, spellcheck: 'false' });
  const status = element('span', { class: 'edit-status', role: 'status', 'aria-live': 'polite' });
  const radios = ['readable', 'escapes'].map((value) =>
    element('input', { type: 'radio', name: `form-${n}`, value, id: `form-${n}-${value}` }));
  radios[0].checked = true;
  const form = element('fieldset', {},
    element('legend', { text: 'Show calculator characters' }),
    radios[0], element('label', { for: radios[0].id, text: 'as symbols (→ π θ ≤)' }), ' ',
    radios[1], element('label', { for: radios[1].id, text: 'as escapes, as stored (\\->\\ \\pi\\)' }));
  const previous = element('button', { type: 'button', class: 'previous', text: 'Previous part' });
  const next = element('button', { type: 'button', class: 'next', text: 'Next part' });
  const where = element('span', { class: 'where', id: `where-${n}` });
  const jump = element('input', { type: 'number', min: '1', id: `part-${n}`, class: 'part-number' });
  const nav = element('div', { class: 'parts', hidden: '' }, previous, ' ', where, ' ', next, ' ',
    element('label', { for: jump.id, text: 'Go to part' }), ' ', jump);
  const raw = element('p', { class: 'raw-note', hidden: '' });
  const saveLabel = (names) =>
    (names.length > 1 ? `Download the ${count(names.length)} images (.zip)` : `Download ${names[0] || `${title}.47P`}`);
  const save = element('button', { type: 'button', class: 'save', text: saveLabel(images) });
  card.append(form, element('label', { for: area.id, text: `Program text of ${title}` }), nav,
    raw, area, save, ' ', status);

  let parts = [];
  const texts = [];  // the edited text of a part; undefined where it is untouched
  let current = 0;
  let edited = false;
  function showPart(k) {
    current = k;
    area.value = texts[k] ?? decodeKeeping(parts[k].bytes);
    nav.hidden = parts.length < 2;
    where.textContent = `Part ${count(k + 1)} of ${count(parts.length)}, from line ${count(parts[k].line)}`;
    jump.max = String(parts.length);
    jump.value = String(k + 1);
    previous.disabled = k === 0;
    next.disabled = k === parts.length - 1;
    const kept = rawCount(area.value);
    raw.hidden = kept === 0;
    raw.textContent = `${count(kept)} byte(s) here are not UTF-8: each is shown as one character ` +
      'from U+EF80 to U+EFFF and saved as the byte it was.';
  }
  jump.addEventListener('change', () => {
    const k = Math.round(Number(jump.value)) - 1;
    if (k >= 0 && k < parts.length) showPart(k);
  });
  previous.addEventListener('click', () => showPart(current - 1));
  next.addEventListener('click', () => showPart(current + 1));
  area.addEventListener('input', () => {
    texts[current] = area.value;
    edited = true;
  });
  const payload = () => parts.map((p, i) => (texts[i] === undefined ? { bytes: p.bytes } : { text: texts[i] }));
  async function show(readable) {
    // Unedited text in the escaped form is the file's own bytes; edited text is re-spelled.
    const reply = !readable && !edited
      ? await ask({ type: 'split', bytes: stored })
      : await ask({ type: 'form', parts: parts.length ? payload() : [{ bytes: stored }], readable });
    // The other form has the same lines, split into parts elsewhere: the part holding the
    // line the user was reading is shown.
    const line = parts.length ? parts[current].line : 1;
    parts = reply.parts;
    texts.length = 0;
    let k = 0;
    while (k + 1 < parts.length && parts[k + 1].line <= line) k++;
    showPart(k);
  }
  for (const r of radios) r.addEventListener('change', () => show(r.value === 'readable'));
  save.addEventListener('click', async () => {
    const reply = await ask({ type: 'convert', name: `${title}.AS7`, parts: payload(), zip: true });
    if (reply.error) {
      status.textContent = `Not converted: ${reply.error}`;
      return;
    }
    const lines = consoleText(reply.console).trim().split('\n').slice(1);
    status.textContent = reply.outputs.length === 0
      ? `No image: ${lines.join(' ') || 'the text holds no program block'}`
      : `${reply.outputs.length > BUTTONS_UP_TO ? `${count(reply.outputs.length)} images in ${title}.zip`
        : reply.outputs.map((o) => o.name).join(', ')}${lines.length ? ` (${lines.join(' ')})` : ''}`;
    if (reply.outputs.length === 1) download(reply.outputs[0].name, reply.outputs[0].bytes);
    else if (reply.outputs.length > 1) download(`${title}.zip`, reply.zip);
    if (reply.outputs.length > 0) save.textContent = saveLabel(reply.outputs.map((o) => o.name));
  });
  return show(true);
}

// What the user should know about an output beyond its name.
function outputNotes(o) {
  const notes = [];
  if (o.replacedLine > 0)
    notes.push(`replaces the image of the block at line ${count(o.replacedLine)}, which had the same name`);
  const saved = savedName(o.name);
  if (saved !== o.name)
    notes.push(`your browser saves it as "${saved}": a downloaded file cannot be named "${o.name}"`);
  return notes;
}

function outputItem(o) {
  const button = element('button', { type: 'button', class: 'download',
    text: `Download ${o.name} (${sizeText(o.bytes.length)})` });
  button.addEventListener('click', () => download(o.name, o.bytes));
  const notes = outputNotes(o);
  return element('li', {}, button, ...notes.map((t) => element('span', { class: 'note', text: t })));
}

function outputList(name, base, outputs) {
  const list = element('ul', { class: 'outputs' });
  if (outputs.length <= BUTTONS_UP_TO) {
    list.append(...outputs.map(outputItem));
    return [list];
  }
  // Hundreds of images: one zip, and the list drawn only when it is opened.
  const zip = element('button', { type: 'button', class: 'download-zip',
    text: `Download the ${count(outputs.length)} images of ${name} (.zip)` });
  zip.addEventListener('click', async () => {
    const reply = await ask({ type: 'zipThese', outputs: outputs.map((o) => [o.name, o.bytes]) });
    download(`${base}.zip`, reply.zip);
  });
  const replaced = outputs.filter((o) => o.replacedLine > 0).length;
  const renamed = outputs.filter((o) => savedName(o.name) !== o.name).length;
  const notes = [];
  if (replaced) notes.push(`${count(replaced)} of them replace an image of the same name from an earlier block.`);
  if (renamed) notes.push(`${count(renamed)} of them have names a downloaded file cannot have; see the list.`);
  const details = element('details', { class: 'all-outputs' },
    element('summary', { text: `The ${count(outputs.length)} images one by one` }), list);
  details.addEventListener('toggle', () => {
    if (details.open && list.childElementCount === 0) list.append(...outputs.map(outputItem));
  }, { once: false });
  list.classList.add('compact');
  return [zip, ...notes.map((t) => element('p', { class: 'note', text: t })), details];
}

// The results of the files since the last clear.
let batchCount = 0;
const batches = new Map(); // batch -> { names, openTexts }
const outputNames = new Set();
let run = { total: 0, done: 0, failed: 0 };
const drawQueue = [];
let drawAt = 0;
let drawing = false;
let announcedAt = 0;
let lastFailure = '';

function announce(force) {
  const now = performance.now();
  bar.max = Math.max(run.total, 1);
  bar.value = run.done;
  if (!force && now - announcedAt < ANNOUNCE_MS) return;
  announcedAt = now;
  const failed = run.failed ? `, ${count(run.failed)} failed` : '';
  progress.textContent = run.done < run.total
    ? `${count(run.done)} of ${count(run.total)} files${failed}`
    : `${count(run.done)} of ${count(run.total)} files done${failed}; ${count(outputNames.size)} output file(s) ready`;
  if (lastFailure) {
    failures.textContent = `${count(run.failed)} file(s) failed. The latest: ${lastFailure}`;
    lastFailure = '';
  }
}

function failed(card, name, label, why) {
  card.classList.add('failed');
  card.querySelector('h2').after(element('p', { class: 'badge', text: label }));
  run.failed++;
  lastFailure = `${name}: ${why}`;
}

function drawItem({ batch, item }, into) {
  const info = batches.get(batch);
  const name = info.names[item.index];
  const card = element('section', { class: 'file', 'aria-label': name }, element('h2', { text: name }));
  const pre = element('pre', { class: 'console' });
  card.append(pre);
  into.append(card);
  let shown = Promise.resolve();
  if (item.failure) {
    pre.textContent = `This file could not be read: ${item.failure}`;
    failed(card, name, 'Failed: could not be read', 'could not be read');
  } else {
    pre.textContent = consoleText(item.console);
    if (item.outputs.length === 0) failed(card, name, 'Failed: nothing converted', 'nothing converted');
    for (const o of item.outputs) outputNames.add(o.name);
    card.append(...outputList(name, item.base, item.outputs));
    // The text to read: the document itself, or the text image an image converted to.
    const text = item.kind === KIND_IMAGE ? item.outputs.find((o) => /\.AS7$/i.test(o.name)) : null;
    const open = (title, bytes, images) => {
      if (info.openTexts) return editor(card, title, bytes, images);
      const show = element('button', { type: 'button', class: 'show-text', text: `Show the program text of ${name}` });
      show.addEventListener('click', () => {
        show.remove();
        editor(card, title, bytes, images);
      });
      card.append(show);
      return Promise.resolve();
    };
    if (text) shown = open(item.base, text.bytes, [`${item.base}.47P`]);
    else if (item.kind === KIND_TEXT) shown = open(item.base, item.input, item.outputs.map((o) => o.name));
  }
  run.done++;
  shown.then(() => {
    document.body.dataset.converted = String(Number(document.body.dataset.converted || 0) + 1);
  });
}

function drawSome() {
  const end = performance.now() + SLICE_MS;
  const cards = document.createDocumentFragment();
  while (drawAt < drawQueue.length && performance.now() < end) drawItem(drawQueue[drawAt++], cards);
  results.append(cards);
  if (drawAt === drawQueue.length) {
    drawQueue.length = 0;
    drawAt = 0;
    drawing = false;
  } else {
    nextTask(drawSome);
  }
  const done = run.done === run.total;
  announce(done);
  if (done) {
    zipButton.hidden = outputNames.size === 0;
    zipButton.textContent = `Download all ${count(outputNames.size)} outputs (.zip)`;
  }
}

// A task of its own, without the delay that nested timers get.
const channel = new MessageChannel();
const tasks = [];
channel.port1.onmessage = () => tasks.shift()();
function nextTask(fn) {
  tasks.push(fn);
  channel.port2.postMessage(0);
}

function received({ batch, items }) {
  if (!batches.has(batch)) return; // cleared or refused meanwhile
  for (const item of items) drawQueue.push({ batch, item });
  draw();
}

function draw() {
  if (!drawing && drawAt < drawQueue.length) {
    drawing = true;
    nextTask(drawSome);
  }
}

// Asking a file its size makes the browser look at it on disk, a fraction of a millisecond
// each: the sizes are taken a slice of time at a time, and the files handed to the worker as
// they are known (handing over a file whose size is known costs nothing more). The worker
// reads none of them until all are known to be within the limits; a batch over one is
// dropped whole.
function takeSizes(batch, files) {
  let at = 0;
  let total = 0;
  const refuse = (why) => {
    worker.postMessage({ type: 'cancel', batch });
    batches.delete(batch);
    run.total -= files.length;
    refused.textContent = `${why} Nothing was converted: the command line has no such limit.`;
    announce(true);
    if (run.total === 0) $('all').hidden = true;
  };
  const some = () => {
    if (!batches.has(batch)) return; // cleared meanwhile
    const from = at;
    const end = performance.now() + SLICE_MS;
    while (at < files.length && performance.now() < end) {
      const file = files[at];
      if (file.size > MAX_FILE_MB * MB)
        return refuse(`${file.name} holds ${sizeText(file.size)}; the page converts files of up to ${MAX_FILE_MB} MB.`);
      total += file.size;
      if (total > MAX_TOTAL_MB * MB)
        return refuse(`These files hold more than ${MAX_TOTAL_MB} MB together, the most the page converts at once.`);
      at++;
    }
    worker.postMessage({ type: 'files', batch, last: at === files.length,
      files: files.slice(from, at).map((file, k) => ({ file, index: from + k })) });
    if (at < files.length) nextTask(some);
  };
  some();
}

function convertFiles(files) {
  const waiting = run.total - run.done;
  refused.textContent = waiting + files.length > MAX_FILES
    ? `These are ${count(waiting + files.length)} files; the page converts at most ${count(MAX_FILES)} at once. ` +
      'Nothing was converted: choose fewer, or use the command line.'
    : '';
  if (refused.textContent || files.length === 0) return;
  if (run.done === run.total) run = { total: 0, done: 0, failed: 0 };
  const batch = ++batchCount;
  batches.set(batch, { names: files.map((f) => f.name), openTexts: files.length <= OPEN_TEXTS_UP_TO });
  run.total += files.length;
  $('all').hidden = false;
  zipButton.hidden = true;
  announce(true);
  takeSizes(batch, files);
}

function clear() {
  worker.postMessage({ type: 'clear', batch: batchCount });
  batches.clear();
  drawQueue.length = 0;
  drawAt = 0;
  outputNames.clear();
  run = { total: 0, done: 0, failed: 0 };
  results.replaceChildren();
  failures.textContent = '';
  refused.textContent = '';
  zipButton.hidden = true;
  progress.textContent = 'Cleared.';
  bar.value = 0;
}

const drop = $('drop');
const pick = $('pick');
pick.addEventListener('change', () => { convertFiles([...pick.files]); pick.value = ''; });
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  convertFiles([...e.dataTransfer.files]);
});
zipButton.addEventListener('click', async () => {
  const reply = await ask({ type: 'zip' });
  download('motravex-outputs.zip', reply.zip);
});
$('clear').addEventListener('click', clear);
$('limits').textContent =
  `Up to ${count(MAX_FILES)} files at once, ${MAX_FILE_MB} MB each and ${MAX_TOTAL_MB} MB in all.`;

ask({ type: 'version' }).then((reply) => {
  $('version').textContent = `motravex ${reply.version} · works offline · nothing leaves this device`;
  document.body.dataset.ready = '1';
});
