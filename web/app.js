// The page: hands the dropped files to the worker, shows what the command line would print for
// each, offers the outputs for download, and lets a program's text be read and edited. This
// thread reads the program images, many at once (a browser answers what a file holds one file
// at a time, on this thread, and that costs as much as reading a small file), asks the
// documents their sizes, and draws a page of results; the worker reads the documents and
// converts everything.
'use strict';

const { decodeKeeping, rawCount, concat } = self.motravexBytes;
const decoder = new TextDecoder();

// What the page takes at once, from measurement (bench/README.md): a 50 MB document converts
// in about 4 times the command line's time and 10,000 images in a little over 2 s, neither
// with a task that holds up the page. The sizes are those of the text files: an image is read
// no further than an image goes.
const MAX_FILES = 10000;
const MB = 1024 * 1024;
const MAX_FILE_MB = 64;
const MAX_TOTAL_MB = 256;
// A batch of up to this many files shows each program's text at once; a larger one on request.
const OPEN_TEXTS_UP_TO = 10;
// A file's outputs get a button each up to this many; more come as one zip and a list, drawn
// this many at a time.
const BUTTONS_UP_TO = 3;
const LIST_PAGE = 500;
// How long this thread asks sizes before it lets the browser paint and take input.
const SLICE_MS = 16;
// The cards drawn at once; the others are a page away.
const PAGE_CARDS = 100;
// The progress a screen reader hears while a batch runs, at most this often.
const ANNOUNCE_MS = 1000;

const KIND_NONE = 0;
const KIND_IMAGE = 1;
const KIND_TEXT = 2;

// The kind the command line gives a file by its name, before the page decides how to read it:
// the kind of the first "." of the name, or of the last when only the last "." gives one
// ("v1.2.47P" is an image). The converter goes by the same rule when it converts the file.
function kindOfName(name) {
  const kindAfter = (dot) => ({ '47P': KIND_IMAGE, AS7: KIND_TEXT, UUE: KIND_TEXT })[
    name.slice(dot + 1, dot + 4).replace(/[a-z]/g, (c) => c.toUpperCase())] ?? KIND_NONE;
  const first = name.indexOf('.', name.lastIndexOf('/') + 1);
  if (first < 0) return KIND_NONE;
  return kindAfter(first) || kindAfter(name.lastIndexOf('.'));
}

// The single-file page carries the worker (with the converter inside) as base64 text, since a
// page opened from file:// may not load a worker from a file.
function workerUrl() {
  const inline = document.getElementById('worker-source');
  if (!inline) return 'worker.js';
  const binary = atob(inline.textContent.trim());
  // A plain loop: a mapping function called per byte of the megabytes here holds up the page.
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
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

// A zip the worker could not make (larger than the browser lets it hold, say) is said, where a
// download would be a file that is no zip.
async function downloadZip(name, outputs) {
  const reply = await ask({ type: 'zipThese', outputs });
  if (reply.error) failures.textContent = `${name} could not be made: ${reply.error}`;
  else download(name, reply.zip);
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
const pages = $('pages');
const pageWhere = $('page-where');
const previousPage = $('previous-page');
const nextPage = $('next-page');
const onlyFailedBox = $('only-failed');

let cardCount = 0;

// The editor of one program text: shown with look-alikes or with the escapes as stored, a part
// at a time when it is long, and downloadable as the images it converts to. Parts the user did
// not touch are saved as the bytes they came from.
// source is the text's bytes ({ bytes }) or a document the worker keeps ({ kept }, handed over
// once, not copied to and fro); images is how many images the text converted to when it was
// dropped, and first the first one's name.
function editor(card, title, source, images, first) {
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
  const saveLabel = (n, name) =>
    (n > 1 ? `Download the ${count(n)} images (.zip)` : `Download ${name || `${title}.47P`}`);
  const save = element('button', { type: 'button', class: 'save', text: saveLabel(images, first) });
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
      ? await ask({ type: 'split', ...source })
      : await ask({ type: 'form', parts: parts.length ? payload() : [source], readable });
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
    const reply = await ask({ type: 'convert', name: `${title}.AS7`, parts: payload(), zip: true,
      names: BUTTONS_UP_TO });
    if (reply.error) {
      status.textContent = `Not converted: ${reply.error}`;
      return;
    }
    const lines = consoleText(reply.console).trim().split('\n').slice(1);
    const n = reply.count ?? reply.outputs.length;
    status.textContent = n === 0
      ? `No image: ${lines.join(' ') || 'the text holds no program block'}`
      : `${n > BUTTONS_UP_TO ? `${count(n)} images in ${title}.zip`
        : reply.outputs.map((o) => o.name).join(', ')}${lines.length ? ` (${lines.join(' ')})` : ''}`;
    if (n === 1) download(reply.outputs[0].name, reply.outputs[0].bytes);
    else if (n > 1) download(`${title}.zip`, reply.zip);
    if (n > 0) save.textContent = saveLabel(n, reply.outputs[0].name);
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

function outputList(name, { base, outputs, replaced, renamed }) {
  const list = element('ul', { class: 'outputs' });
  if (outputs.length <= BUTTONS_UP_TO) {
    list.append(...outputs.map(outputItem));
    return [list];
  }
  // Hundreds of images: one zip, and the list drawn only when it is opened.
  const zip = element('button', { type: 'button', class: 'download-zip',
    text: `Download the ${count(outputs.length)} images of ${name} (.zip)` });
  zip.addEventListener('click', () => downloadZip(`${base}.zip`, outputs.map((o) => [o.name, o.bytes])));
  const notes = [];
  if (replaced) notes.push(`${count(replaced)} of them replace an image of the same name from an earlier block.`);
  if (renamed) notes.push(`${count(renamed)} of them have names a downloaded file cannot have; see the list.`);

  // Drawn when first opened, a page at a time: tens of thousands of buttons at once would
  // hold up the page's thread for longer than a frame each time they are laid out.
  const where = element('span', { class: 'list-where' });
  const previous = element('button', { type: 'button', class: 'previous-images', text: 'Previous page of outputs' });
  const next = element('button', { type: 'button', class: 'next-images', text: 'Next page of outputs' });
  const nav = element('div', { class: 'parts', hidden: '' }, previous, ' ', where, ' ', next);
  const details = element('details', { class: 'all-outputs' },
    element('summary', { text: `The ${count(outputs.length)} images one by one` }), nav, list);
  let from = -1;
  const listFrom = (start) => {
    from = start;
    const end = Math.min(start + LIST_PAGE, outputs.length);
    list.replaceChildren(...outputs.slice(start, end).map(outputItem));
    nav.hidden = outputs.length <= LIST_PAGE;
    where.textContent = `Images ${count(start + 1)}–${count(end)} of ${count(outputs.length)}`;
    previous.disabled = start === 0;
    next.disabled = end === outputs.length;
  };
  previous.addEventListener('click', () => listFrom(from - LIST_PAGE));
  next.addEventListener('click', () => listFrom(from + LIST_PAGE));
  details.addEventListener('toggle', () => {
    if (details.open && from < 0) listFrom(0);
  });
  list.classList.add('compact');
  return [zip, ...notes.map((t) => element('p', { class: 'note', text: t })), details];
}

// The files since the last clear, in the order chosen: { batch, index, result } each, the
// result as it came from the worker once the file is converted. Only a page of them is drawn.
let batchCount = 0;
const batches = new Map(); // batch -> { names, openTexts }
let entries = [];
let failedAt = []; // the entries that failed, in order
const latest = new Map(); // output name -> its bytes, a later file's replacing an earlier's
let run = { total: 0, done: 0, failed: 0 };
let announcedAt = 0;
let lastFailure = '';
let converted = 0;
// The page of cards drawn: over all entries, or over the failed ones alone.
let pageStart = 0;
let onlyFailed = false;
let drawn = 0; // cards of the page drawn so far

function announce(force) {
  const now = performance.now();
  bar.max = Math.max(run.total, 1);
  bar.value = run.done;
  const done = run.done === run.total;
  zipButton.hidden = latest.size === 0;
  zipButton.textContent = done ? `Download all ${count(latest.size)} outputs (.zip)`
    : `Download the ${count(latest.size)} outputs so far (.zip)`;
  if (!force && now - announcedAt < ANNOUNCE_MS) return;
  announcedAt = now;
  const failed = run.failed ? `, ${count(run.failed)} failed` : '';
  progress.textContent = !done
    ? `${count(run.done)} of ${count(run.total)} files${failed}`
    : `${count(run.done)} of ${count(run.total)} files done${failed}; ${count(latest.size)} output file(s) ready`;
  if (lastFailure) {
    failures.textContent = `${count(run.failed)} file(s) failed. The latest: ${lastFailure}`;
    lastFailure = '';
  }
}

function countConverted() {
  document.body.dataset.converted = String(++converted);
}

function drawCard({ batch, index, result: item }) {
  const info = batches.get(batch);
  const name = info.names[index];
  const card = element('section', { class: 'file', 'aria-label': name }, element('h2', { text: name }));
  const pre = element('pre', { class: 'console' });
  card.append(pre);
  results.append(card);
  const failed = (label) => {
    card.classList.add('failed');
    card.querySelector('h2').after(element('p', { class: 'badge', text: label }));
  };
  if (item.failure !== undefined) {
    pre.textContent = `This file could not be read: ${item.failure}`;
    failed('Failed: could not be read');
    return Promise.resolve();
  }
  pre.textContent = consoleText(item.console);
  if (item.outputs.length === 0) failed('Failed: nothing converted');
  card.append(...outputList(name, item));
  // The text to read: the document itself, or the text image an image converted to.
  const text = item.kind === KIND_IMAGE ? item.outputs.find((o) => /\.AS7$/i.test(o.name)) : null;
  const open = (title, bytes, images, first) => {
    if (info.openTexts) return editor(card, title, bytes, images, first);
    const show = element('button', { type: 'button', class: 'show-text', text: `Show the program text of ${name}` });
    show.addEventListener('click', () => {
      show.remove();
      editor(card, title, bytes, images, first);
    });
    card.append(show);
    return Promise.resolve();
  };
  if (text) return open(item.base, { bytes: text.bytes }, 1, `${item.base}.47P`);
  if (item.kind === KIND_TEXT) return open(item.base, { kept: item.kept }, item.outputs.length, item.outputs[0]?.name);
  return Promise.resolve();
}

const shownList = () => (onlyFailed ? failedAt : entries);

// Draws the cards of the page that have come since it was last drawn, in order. A file whose
// card is drawn counts as converted once its text is shown.
function drawPage() {
  const list = shownList();
  const end = Math.min(pageStart + PAGE_CARDS, list.length);
  while (pageStart + drawn < end) {
    const entry = onlyFailed ? entries[list[pageStart + drawn]] : list[pageStart + drawn];
    if (!entry.result) break;
    drawn++;
    const shown = drawCard(entry);
    if (!entry.counted) {
      entry.counted = true;
      shown.then(countConverted);
    }
  }
  pages.hidden = entries.length <= PAGE_CARDS && !onlyFailed;
  const what = onlyFailed ? 'Failed files' : 'Files';
  pageWhere.textContent = list.length === 0 ? `${what}: none`
    : `${what} ${count(pageStart + 1)}–${count(Math.min(pageStart + PAGE_CARDS, list.length))} of ${count(list.length)}`;
  previousPage.disabled = pageStart === 0;
  nextPage.disabled = pageStart + PAGE_CARDS >= list.length;
}

function showPage(start) {
  pageStart = start;
  drawn = 0;
  results.replaceChildren();
  drawPage();
}

// The worker's results: their bytes in one buffer, each console and output a view of it. A
// file's outputs may come over several messages, each taken in a task of its own; its card
// waits for the last.
function received({ batch, items, data }) {
  const info = batches.get(batch);
  if (!info) return; // cleared meanwhile
  let at = 0;
  const view = (n) => data.subarray(at, (at += n));
  const arrived = [];
  for (const piece of items) {
    const entry = entries[info.start + piece.index];
    if (piece.failure !== undefined) {
      entry.result = piece;
      arrived.push(entry);
      run.done++;
      run.failed++;
      failedAt.push(info.start + piece.index);
      lastFailure = `${info.names[piece.index]}: could not be read`;
      continue;
    }
    let item = entry.coming;
    if (!item) {
      item = piece;
      item.console = view(item.console);
      // What the list of many outputs says of them, counted as they come.
      item.replaced = 0;
      item.renamed = 0;
    }
    for (const o of piece.outputs) {
      o.bytes = view(o.bytes);
      latest.set(o.name, o.bytes);
      if (o.replacedLine > 0) item.replaced++;
      if (savedName(o.name) !== o.name) item.renamed++;
      if (item !== piece) item.outputs.push(o);
    }
    if (piece.more) {
      entry.coming = item;
      continue;
    }
    entry.coming = undefined;
    entry.result = item;
    arrived.push(entry);
    run.done++;
    if (item.outputs.length === 0) {
      run.failed++;
      failedAt.push(info.start + piece.index);
      lastFailure = `${info.names[piece.index]}: nothing converted`;
    }
  }
  drawPage();
  for (const entry of arrived) {
    if (!entry.counted) {
      entry.counted = true;
      countConverted();
    }
  }
  announce(run.done === run.total);
  if (run.done === run.total) performance.mark('motravex:done');
}

// A task of its own, without the delay that nested timers get.
const channel = new MessageChannel();
const tasks = [];
channel.port1.onmessage = () => tasks.shift()();
function nextTask(fn) {
  tasks.push(fn);
  channel.port2.postMessage(0);
}

// A program image is at most its 55-byte header, a data section of up to 65,535 bytes and its
// checksum, and the converter ignores what follows: no more of a file named as an image is
// kept. Its size is not asked first, as the browser answers that for one file at a time.
const IMAGE_MAX_BYTES = 55 + 65535 + 2;
// Reads at once: the browser reads many small files at once far faster than one after another.
const READS_AT_ONCE = 256;

// A file named as an image is read whole; one the browser cannot hold whole is read as far as an
// image goes.
async function readImage(file) {
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    return bytes.length > IMAGE_MAX_BYTES ? bytes.slice(0, IMAGE_MAX_BYTES) : bytes;
  } catch (error) {
    const reader = file.stream().getReader();
    const parts = [];
    let size = 0;
    while (size < IMAGE_MAX_BYTES) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      size += value.length;
    }
    reader.cancel();
    return concat(parts).subarray(0, IMAGE_MAX_BYTES);
  }
}

// Hands the batch's files to the worker in the order chosen, as they are read: an image's bytes,
// a document as its file (the worker reads it), a file of no kind as nothing, for the worker
// says what the command line says of it without reading it.
function feed(batch, files, kinds) {
  const items = new Array(files.length);
  let sent = 0;
  let nextRead = 0;
  let reading = 0;
  let flushing = 0;
  const live = () => batches.has(batch);
  const flush = () => {
    flushing = 0;
    if (!live()) return;
    const from = sent;
    while (sent < files.length && items[sent]) sent++;
    if (sent === from) return;
    const part = items.slice(from, sent);
    const transfer = [];
    for (let i = from; i < sent; i++) {
      if (items[i].bytes) transfer.push(items[i].bytes.buffer);
      items[i] = true;
    }
    worker.postMessage({ type: 'items', batch, items: part, last: sent === files.length }, transfer);
    if (sent === files.length) performance.mark('motravex:read');
  };
  let ready = 0;
  // Read files go over a few at a time, and the last at once.
  const done = (index, item) => {
    items[index] = { index, name: files[index].name, ...item };
    if (++ready === files.length) {
      clearTimeout(flushing);
      flush();
    } else if (!flushing) {
      flushing = setTimeout(flush, 4);
    }
  };
  // Starting a read costs the page's thread a tenth of a millisecond or so: the first ones
  // are started a slice at a time.
  const readMore = () => {
    const end = performance.now() + SLICE_MS;
    for (; nextRead < files.length && reading < READS_AT_ONCE && live(); nextRead++) {
      if (performance.now() > end) {
        nextTask(readMore);
        return;
      }
      const i = nextRead;
      if (kinds[i] !== KIND_IMAGE) {
        done(i, kinds[i] === KIND_TEXT ? { file: files[i] } : { bytes: new Uint8Array(0) });
        continue;
      }
      reading++;
      readImage(files[i]).then((bytes) => done(i, { bytes }),
        (error) => done(i, { failure: error.message || String(error) })).finally(() => {
        reading--;
        readMore();
      });
    }
  };
  readMore();
}

// A document's size is asked before anything of the batch is read, a slice of time at a time
// (the browser looks at each file on disk); a batch over a limit is dropped whole.
function withinLimits(batch, files, kinds) {
  const documents = [];
  kinds.forEach((k, i) => { if (k === KIND_TEXT) documents.push(files[i]); });
  let at = 0;
  let total = 0;
  return new Promise((resolve) => {
    const some = () => {
      if (!batches.has(batch)) return resolve(false); // cleared meanwhile
      const end = performance.now() + SLICE_MS;
      while (at < documents.length && performance.now() < end) {
        const file = documents[at++];
        if (file.size > MAX_FILE_MB * MB)
          return resolve(`${file.name} holds ${sizeText(file.size)}; the page converts files of up to ${MAX_FILE_MB} MB.`);
        total += file.size;
        if (total > MAX_TOTAL_MB * MB)
          return resolve(`These files hold more than ${MAX_TOTAL_MB} MB together, the most the page converts at once.`);
      }
      if (at < documents.length) nextTask(some);
      else resolve(true);
    };
    some();
  });
}

async function convertFiles(files) {
  const waiting = run.total - run.done;
  refused.textContent = waiting + files.length > MAX_FILES
    ? `These are ${count(waiting + files.length)} files; the page converts at most ${count(MAX_FILES)} at once. ` +
      'Nothing was converted: choose fewer, or use the command line.'
    : '';
  if (refused.textContent || files.length === 0) return;
  if (run.done === run.total) run = { total: 0, done: 0, failed: 0 };
  const batch = ++batchCount;
  const names = files.map((f) => f.name);
  batches.set(batch, { names, openTexts: files.length <= OPEN_TEXTS_UP_TO });
  run.total += files.length;
  $('all').hidden = false;
  announce(true);
  performance.mark('motravex:chosen');
  const kinds = names.map(kindOfName);
  const fine = batches.has(batch) && await withinLimits(batch, files, kinds);
  performance.mark('motravex:sized');
  if (fine !== true) {
    if (!batches.delete(batch)) return; // cleared meanwhile
    run.total -= files.length;
    refused.textContent = `${fine} Nothing was converted: the command line has no such limit.`;
    announce(true);
    if (run.total === 0) $('all').hidden = true;
    return;
  }
  batches.get(batch).start = entries.length;
  for (let index = 0; index < files.length; index++) entries.push({ batch, index, result: null, counted: false });
  feed(batch, files, kinds);
}

function clear() {
  worker.postMessage({ type: 'clear', batch: batchCount });
  batches.clear();
  entries = [];
  failedAt = [];
  latest.clear();
  run = { total: 0, done: 0, failed: 0 };
  onlyFailed = false;
  onlyFailedBox.checked = false;
  showPage(0);
  failures.textContent = '';
  refused.textContent = '';
  zipButton.hidden = true;
  progress.textContent = 'Cleared.';
  bar.value = 0;
}

previousPage.addEventListener('click', () => showPage(Math.max(0, pageStart - PAGE_CARDS)));
nextPage.addEventListener('click', () => showPage(pageStart + PAGE_CARDS));
onlyFailedBox.addEventListener('change', () => {
  onlyFailed = onlyFailedBox.checked;
  showPage(0);
});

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
zipButton.addEventListener('click', () => downloadZip('motravex-outputs.zip', [...latest]));
$('clear').addEventListener('click', clear);
$('limits').textContent = `Up to ${count(MAX_FILES)} files at once; text files (.AS7, .UUE) of up to ` +
  `${MAX_FILE_MB} MB each and ${MAX_TOTAL_MB} MB in all.`;

ask({ type: 'version' }).then((reply) => {
  $('version').textContent = `motravex ${reply.version} · works offline · nothing leaves this device`;
  document.body.dataset.ready = '1';
});
