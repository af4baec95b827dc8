// The page: hands each dropped file to the worker, shows what the command line would print
// for it, offers its outputs for download, and lets a program's text be read and edited.
/* global fflate */
'use strict';

const decoder = new TextDecoder();
const encoder = new TextEncoder();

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
  const { id } = event.data;
  pending.get(id)(event.data);
  pending.delete(id);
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

const allOutputs = new Map(); // by name; a later file's output replaces an earlier one's
const results = document.getElementById('results');

function download(name, bytes) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name.split('/').pop();
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function zipOf(outputs) {
  const files = {};
  for (const [name, bytes] of outputs) files[name] = bytes;
  return fflate.zipSync(files, { level: 6 });
}

function baseName(name) {
  const slash = name.lastIndexOf('/');
  const dot = name.indexOf('.', slash + 1);
  return dot < 0 ? name : name.slice(0, dot);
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

let cardCount = 0;

// The editor of one program text: shown with look-alikes or with the escapes as stored,
// downloadable as the images it converts to.
function editor(card, title, stored) {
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
  const save = element('button', { type: 'button', class: 'save', text: 'Download as .47P' });
  card.append(form, element('label', { for: area.id, text: `Program text of ${title}` }), area,
    save, ' ', status);

  let edited = false;
  area.addEventListener('input', () => { edited = true; });
  async function show(readable) {
    // Unedited text in the escaped form is the file's own bytes; edited text is re-spelled.
    const source = edited ? encoder.encode(area.value) : stored;
    if (!readable && !edited) {
      area.value = decoder.decode(stored);
      return;
    }
    const reply = await ask({ type: 'form', bytes: source, readable });
    area.value = decoder.decode(reply.text);
  }
  for (const r of radios) r.addEventListener('change', () => show(r.value === 'readable'));
  save.addEventListener('click', async () => {
    const reply = await ask({ type: 'convert', name: `${title}.AS7`, bytes: encoder.encode(area.value) });
    if (reply.error) {
      status.textContent = `Not converted: ${reply.error}`;
      return;
    }
    const lines = consoleText(reply.console).trim().split('\n').slice(1);
    status.textContent = reply.outputs.length === 0
      ? `No image: ${lines.join(' ') || 'the text holds no program block'}`
      : `${reply.outputs.map((o) => o.name).join(', ')}${lines.length ? ` (${lines.join(' ')})` : ''}`;
    if (reply.outputs.length === 1) download(reply.outputs[0].name, reply.outputs[0].bytes);
    else if (reply.outputs.length > 1)
      download(`${title}.zip`, zipOf(reply.outputs.map((o) => [o.name, o.bytes])));
  });
  return show(true);
}

async function convertFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const card = element('section', { class: 'file', 'aria-label': file.name },
    element('h2', { text: file.name }));
  const pre = element('pre', { class: 'console', text: 'Converting…' });
  card.append(pre);
  results.append(card);
  const reply = await ask({ type: 'convert', name: file.name, bytes: bytes.slice() });
  if (reply.error) {
    pre.textContent = `This file could not be converted here: ${reply.error}`;
    return;
  }
  pre.textContent = consoleText(reply.console);
  const list = element('ul', { class: 'outputs' });
  for (const o of reply.outputs) {
    allOutputs.set(o.name, o.bytes);
    const button = element('button', { type: 'button', class: 'download',
      text: `Download ${o.name} (${o.bytes.length} bytes)` });
    button.addEventListener('click', () => download(o.name, o.bytes));
    list.append(element('li', {}, button));
  }
  card.append(list);
  // The text to read: the document itself, or the text image an image converted to.
  // The kind goes by the first three characters after the name's first dot, as on the command line.
  const kind = (file.name.split('.')[1] || '').slice(0, 3).toUpperCase();
  const text = kind === '47P' ? reply.outputs.find((o) => /\.AS7$/.test(o.name)) : null;
  if (text) await editor(card, baseName(text.name), text.bytes);
  else if (kind === 'AS7' || kind === 'UUE') await editor(card, baseName(file.name), bytes);
  document.getElementById('all').hidden = allOutputs.size === 0;
}

let queue = Promise.resolve();
function convertFiles(files) {
  const status = document.getElementById('status');
  for (const f of files) queue = queue.then(() => convertFile(f));
  queue = queue.then(() => {
    status.textContent = `${allOutputs.size} output file(s) ready`;
    document.body.dataset.converted = String(Number(document.body.dataset.converted || 0) + files.length);
  });
  return queue;
}

const drop = document.getElementById('drop');
const pick = document.getElementById('pick');
pick.addEventListener('change', () => { convertFiles([...pick.files]); pick.value = ''; });
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  convertFiles([...e.dataTransfer.files]);
});
document.getElementById('zip').addEventListener('click', () =>
  download('motravex-outputs.zip', zipOf(allOutputs)));

ask({ type: 'version' }).then((reply) => {
  document.getElementById('version').textContent =
    `motravex ${reply.version} · works offline · nothing leaves this device`;
  document.body.dataset.ready = '1';
});
