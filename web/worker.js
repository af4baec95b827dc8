// Everything that takes time happens here, off the page's thread: reading the dropped documents,
// converting them, turning bytes into the editor's text and back, and zipping. Results go back
// in batches, so a collection of thousands of files costs the page a message now and then.
/* global createMotravex, importScripts */
'use strict';
if (typeof createMotravex === 'undefined') importScripts('motravex.js', 'fflate.js', 'bytes.js', 'zip.js');
const { decodeKeeping, encodeKeeping, concat } = self.motravexBytes;
const { zipOf } = self.motravexZip;

const modulePromise = createMotravex();
const encoder = new TextEncoder();
const decoder = new TextDecoder();

// The editor shows a long text a part at a time, each part ending at a line end where one
// comes soon enough. A text area of this much lays out within a frame or two.
const PART_BYTES = 16 * 1024;
function split(bytes) {
  const parts = [];
  let start = 0;
  let line = 1;
  do {
    let end = Math.min(bytes.length, start + PART_BYTES);
    if (end < bytes.length) {
      // A line that goes on and on is cut where a part ends, though not inside a UTF-8
      // character; the parts' bytes joined are the text's all the same.
      const lf = bytes.subarray(end - 1, end + PART_BYTES).indexOf(10);
      if (lf >= 0) end += lf;
      else for (let back = 0; back < 3 && (bytes[end] & 0xc0) === 0x80; back++) end--;
    }
    // Views of one buffer, which a message copies once.
    const part = bytes.subarray(start, end);
    let lines = 0;
    for (let i = part.indexOf(10); i >= 0; i = part.indexOf(10, i + 1)) lines++;
    parts.push({ bytes: part, line });
    line += lines;
    start = end;
  } while (start < bytes.length);
  return parts;
}

// The documents converted since the last clear, by number: their editors' texts, kept here
// rather than copied to the page and back.
const documents = new Map();
let documentCount = 0;
const bytesOf = (source) => (source.kept === undefined ? source.bytes : documents.get(source.kept));

// The editor's parts as bytes: an untouched part as it came, an edited one from its text.
function joined(parts) {
  if (parts.length === 1 && parts[0].text === undefined) return bytesOf(parts[0]);
  return concat(parts.map((p) => (p.text === undefined ? bytesOf(p) : encodeKeeping(p.text))));
}

function copyOut(m, ptr, size) {
  return m.HEAPU8.slice(ptr, ptr + size);
}

function cString(m, ptr) {
  let end = ptr;
  while (m.HEAPU8[end] !== 0) end++;
  return decoder.decode(m.HEAPU8.subarray(ptr, end));
}

// Runs fn with the bytes (and a NUL-terminated copy of name) in the module's memory.
function withInput(m, bytes, name, fn) {
  const data = m._malloc(Math.max(bytes.length, 1));
  const nameBytes = encoder.encode(name + '\0');
  const namePtr = m._malloc(nameBytes.length);
  m.HEAPU8.set(bytes, data);
  m.HEAPU8.set(nameBytes, namePtr);
  try {
    return fn(data, namePtr);
  } finally {
    m._free(data);
    m._free(namePtr);
  }
}

function convert(m, name, bytes) {
  withInput(m, bytes, name, (data, namePtr) => m._mxw_convert(data, bytes.length, namePtr));
  const outputs = [];
  const count = m._mxw_output_count();
  for (let i = 0; i < count; i++) {
    outputs.push({
      name: decodeKeeping(copyOut(m, m._mxw_output_name(i), m._mxw_output_name_size(i))),
      bytes: copyOut(m, m._mxw_output_data(i), m._mxw_output_size(i)),
      replacedLine: m._mxw_output_replaced_line(i),
    });
  }
  return {
    kind: m._mxw_kind(),
    base: cString(m, m._mxw_base()),
    console: copyOut(m, m._mxw_console(), m._mxw_console_size()),
    outputs,
  };
}

function textForm(m, bytes, readable) {
  withInput(m, bytes, '', (data) => m._mxw_text_form(data, bytes.length, readable ? 1 : 0));
  return copyOut(m, m._mxw_text(), m._mxw_text_size());
}

const MB = 1024 * 1024;
const KIND_TEXT = 2;

let cleared = 0; // batches up to this one were cleared: their files are not converted
// batch -> { items so far, in the order chosen, next: the first not converted, last: whether
// they are all there, wake: called when more come }
const jobs = new Map();
const stopped = (batch) => batch <= cleared;

// A batch of results goes back when it has waited this long or holds this many bytes or
// outputs. The page takes a message in one task, about 1.5 µs an output (70,000 at once would
// hold it up for 100 ms), so a document's many outputs go a slice at a time.
const BATCH_MS = 40;
const BATCH_BYTES = 8 * 1024 * 1024;
const BATCH_OUTPUTS = 4096;

// A document comes as its file, read here a few ahead of its conversion; an image comes as the
// bytes the page read.
const READ_AHEAD = 16;
const READ_AHEAD_BYTES = 64 * MB;

// The results of several files as one message: their consoles and outputs copied into one
// buffer, which the page keeps as it is, instead of a buffer and a transfer each.
function packed(batch, items) {
  let size = 0;
  for (const item of items) {
    if (item.console) size += item.console.length;
    for (const o of item.outputs || []) size += o.bytes.length;
  }
  const data = new Uint8Array(size);
  let at = 0;
  const place = (bytes) => {
    data.set(bytes, at);
    at += bytes.length;
    return bytes.length;
  };
  for (const item of items) {
    if (item.console) item.console = place(item.console);
    for (const o of item.outputs || []) o.bytes = place(o.bytes);
  }
  return [{ type: 'results', batch, items, data }, [data.buffer]];
}

async function convertFiles(m, job) {
  const { batch, items } = job;
  const reads = [];
  let nextRead = 0;
  let bytesAhead = 0;
  const readMore = () => {
    for (; nextRead < items.length && nextRead - job.next < READ_AHEAD; nextRead++) {
      const { file } = items[nextRead];
      if (!file) continue;
      if (bytesAhead > 0 && bytesAhead + file.size > READ_AHEAD_BYTES) break;
      bytesAhead += file.size;
      reads[nextRead] = file.arrayBuffer().then((b) => ({ bytes: new Uint8Array(b) }), (error) => ({ error }));
    }
  };
  let out = [];
  let bytesHeld = 0;
  let outputsHeld = 0;
  let since = performance.now();
  const send = () => {
    self.postMessage(...packed(batch, out));
    out = [];
    bytesHeld = 0;
    outputsHeld = 0;
    since = performance.now();
  };
  // A file's outputs beyond a message's room go in the messages after it, each piece marked
  // as having more to come; the first piece carries the rest of the file's result.
  const add = (item) => {
    const outputs = item.outputs || [];
    for (let from = 0; ; ) {
      const room = BATCH_OUTPUTS - outputsHeld;
      const piece = from === 0 ? item : { index: item.index };
      if (outputs.length - from > room) {
        out.push({ ...piece, outputs: outputs.slice(from, from + room), more: true });
        from += room;
        send();
        continue;
      }
      if (from > 0) piece.outputs = outputs.slice(from);
      out.push(piece);
      outputsHeld += outputs.length - from;
      for (const o of piece.outputs || []) bytesHeld += o.bytes.length;
      return;
    }
  };
  for (;;) {
    if (job.next === items.length) {
      if (out.length > 0) send();
      if (job.last) break;
      await new Promise((resolve) => { job.wake = resolve; });
      if (stopped(batch)) return;
      continue;
    }
    readMore();
    const at = job.next;
    const { index, name, file } = items[at];
    let { bytes, failure } = items[at];
    items[at] = undefined; // its bytes go once converted
    if (file) {
      const read = await reads[at];
      reads[at] = undefined;
      bytesAhead -= file.size;
      if (stopped(batch)) return;
      if (read.error) failure = read.error.message || String(read.error);
      else bytes = read.bytes;
    }
    job.next++;
    let item;
    if (failure !== undefined) {
      item = { index, failure };
    } else {
      try {
        item = { index, ...convert(m, name, bytes) };
        // A document's own text is what its editor shows.
        if (item.kind === KIND_TEXT) {
          item.kept = ++documentCount;
          documents.set(item.kept, bytes);
        }
      } catch (error) {
        item = { index, failure: `the converter failed: ${error.message || error}` };
      }
    }
    add(item);
    if (performance.now() - since > BATCH_MS || bytesHeld > BATCH_BYTES || outputsHeld >= BATCH_OUTPUTS) send();
  }
}

const handlers = {
  version: (m) => ({
    version: cString(m, m._mxw_version()),
  }),
  items: async (m, data) => {
    await convertFiles(m, jobs.get(data.batch));
    jobs.delete(data.batch);
  },
  zipThese: (m, data) => ({ zip: zipOf(data.outputs) }),
  split: (m, data) => ({ parts: split(bytesOf(data)) }),
  // The editor's text in the other form.
  form: (m, data) => ({ parts: split(textForm(m, joined(data.parts), data.readable)) }),
  // The editor's text converted as a text document of this name; several images come zipped
  // when asked, with their count and the first few names.
  convert: (m, data) => {
    const reply = convert(m, data.name, joined(data.parts));
    if (data.zip && reply.outputs.length > 1) {
      reply.zip = zipOf(reply.outputs.map((o) => [o.name, o.bytes]));
      // A buffer or even a name for each of thousands of images would hold up the page's
      // thread while it takes them.
      reply.count = reply.outputs.length;
      reply.outputs = reply.outputs.slice(0, data.names).map((o) => ({ name: o.name }));
    }
    return reply;
  },
};

// Messages are handled one at a time, in the order they came.
let queue = Promise.resolve();
self.onmessage = (event) => {
  const data = event.data;
  // A clear is seen at once, between two files of a batch that is running.
  if (data.type === 'clear') {
    cleared = data.batch;
    documents.clear();
    for (const job of jobs.values()) job.wake();
    return;
  }
  // A batch's files come a few at a time, as the page reads them; the first of them starts
  // its conversion, the others join it.
  if (data.type === 'items') {
    const job = jobs.get(data.batch);
    if (job) {
      job.items.push(...data.items);
      job.last = data.last;
      job.wake();
      return;
    }
    jobs.set(data.batch, { batch: data.batch, items: data.items, next: 0, last: data.last, wake: () => {} });
  }
  queue = queue.then(async () => {
    const m = await modulePromise;
    const { id, type } = data;
    let reply;
    try {
      reply = await handlers[type](m, data);
    } catch (error) {
      reply = { error: String(error) };
    }
    if (id === undefined) return;
    const transfer = [];
    if (reply.console) transfer.push(reply.console.buffer);
    if (reply.zip) transfer.push(reply.zip.buffer);
    for (const o of reply.outputs || []) if (o.bytes) transfer.push(o.bytes.buffer);
    self.postMessage({ id, ...reply }, transfer);
  });
};
