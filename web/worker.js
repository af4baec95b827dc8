// Everything that takes time happens here, off the page's thread: reading the dropped files,
// converting them, turning bytes into the editor's text and back, and zipping. Results go back
// in batches, so a collection of thousands of files costs the page a message now and then.
/* global createMotravex, importScripts, fflate */
'use strict';
if (typeof createMotravex === 'undefined') importScripts('motravex.js', 'fflate.js', 'bytes.js');
const { decodeKeeping, encodeKeeping, concat } = self.motravexBytes;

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

// The editor's parts as bytes: an untouched part as it came, an edited one from its text.
function joined(parts) {
  if (parts.length === 1 && parts[0].text === undefined) return parts[0].bytes;
  return concat(parts.map((p) => (p.text === undefined ? p.bytes : encodeKeeping(p.text))));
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

function zipOf(outputs) {
  const files = {};
  for (const [name, bytes] of outputs) files[name] = [bytes, { level: 6 }];
  return fflate.zipSync(files);
}

const MB = 1024 * 1024;

// Every output of the files converted since the last clear, by name: a later file's output
// replaces an earlier one's, as on disk.
const kept = new Map();
const KIND_TEXT = 2;
let cleared = 0; // batches up to this one were cleared: their files are not converted
const cancelled = new Set(); // batches the page refused after all
// batch -> { files so far, last: whether they are all there (the page found the batch within
// its limits), wake: called when more files come }
const jobs = new Map();

// A batch of results goes back when it has waited this long or holds this many bytes.
const BATCH_MS = 40;
const BATCH_BYTES = 8 * 1024 * 1024;

// Reads go ahead of the conversions: a browser reads many small files at once far faster than
// one after another. At most this many, and this many bytes, are read ahead.
const READ_AHEAD = 16;
const READ_AHEAD_BYTES = 64 * MB;

async function convertFiles(m, job) {
  const { batch, files } = job;
  const reads = [];
  let nextRead = 0;
  let bytesAhead = 0;
  const readMore = () => {
    while (nextRead < files.length && nextRead - done < READ_AHEAD &&
           (bytesAhead === 0 || bytesAhead + files[nextRead].file.size <= READ_AHEAD_BYTES)) {
      const { file } = files[nextRead];
      bytesAhead += file.size;
      reads[nextRead++] = file.arrayBuffer().then((b) => ({ bytes: new Uint8Array(b) }), (error) => ({ error }));
    }
  };
  let done = 0;
  let items = [];
  let bytesHeld = 0;
  let since = performance.now();
  const send = () => {
    const transfer = [];
    for (const item of items) {
      if (item.console) transfer.push(item.console.buffer);
      if (item.input) transfer.push(item.input.buffer);
      for (const o of item.outputs || []) transfer.push(o.bytes.buffer);
    }
    self.postMessage({ type: 'results', batch, items }, transfer);
    items = [];
    bytesHeld = 0;
    since = performance.now();
  };
  // Reading while the page still asks the batch's sizes slows both, the browser's file access
  // being one: the reads start once the sizes are all known.
  while (!job.last) {
    await new Promise((resolve) => { job.wake = resolve; });
    if (batch <= cleared || cancelled.has(batch)) return;
  }
  for (; !job.last || done < files.length; done++) {
    if (done === files.length) {
      if (items.length > 0) send();
      await new Promise((resolve) => { job.wake = resolve; });
      if (batch <= cleared || cancelled.has(batch)) return;
      if (done === files.length) break;
    }
    readMore();
    const { file, index } = files[done];
    const read = await reads[done];
    reads[done] = undefined;
    bytesAhead -= file.size;
    if (batch <= cleared || cancelled.has(batch)) return;
    let item;
    if (read.error) {
      item = { index, failure: read.error.message || String(read.error) };
    } else {
      try {
        item = { index, ...convert(m, file.name, read.bytes) };
        // A document's own text is what its editor shows.
        if (item.kind === KIND_TEXT) item.input = read.bytes;
        for (const o of item.outputs) {
          kept.set(o.name, o.bytes);
          o.bytes = o.bytes.slice();
          bytesHeld += o.bytes.length;
        }
      } catch (error) {
        item = { index, failure: `the converter failed: ${error.message || error}` };
      }
    }
    readMore();
    items.push(item);
    if (performance.now() - since > BATCH_MS || bytesHeld > BATCH_BYTES) send();
  }
  if (items.length > 0) send();
}

const handlers = {
  version: (m) => ({
    version: cString(m, m._mxw_version()),
  }),
  files: async (m, data) => {
    await convertFiles(m, jobs.get(data.batch));
    jobs.delete(data.batch);
  },
  zip: () => ({ zip: zipOf(kept), count: kept.size }),
  zipThese: (m, data) => ({ zip: zipOf(data.outputs) }),
  split: (m, data) => ({ parts: split(data.bytes) }),
  // The editor's text in the other form.
  form: (m, data) => ({ parts: split(textForm(m, joined(data.parts), data.readable)) }),
  // The editor's text converted as a text document of this name; several images come zipped
  // when asked.
  convert: (m, data) => {
    const reply = convert(m, data.name, joined(data.parts));
    if (data.zip && reply.outputs.length > 1) reply.zip = zipOf(reply.outputs.map((o) => [o.name, o.bytes]));
    return reply;
  },
};

// Messages are handled one at a time, in the order they came.
let queue = Promise.resolve();
self.onmessage = (event) => {
  // A clear is seen at once, between two files of a batch that is running.
  if (event.data.type === 'clear') {
    cleared = event.data.batch;
    kept.clear();
    for (const job of jobs.values()) job.wake();
    return;
  }
  // A batch's files come a few at a time, as the page learns their sizes; the first of them
  // starts its conversion, the others join it.
  if (event.data.type === 'cancel') {
    cancelled.add(event.data.batch);
    jobs.get(event.data.batch)?.wake();
    return;
  }
  if (event.data.type === 'files') {
    const { batch, files, last } = event.data;
    let job = jobs.get(batch);
    if (job) {
      job.files.push(...files);
      job.last = last;
      job.wake();
      return;
    }
    job = { batch, files, last, wake: () => {} };
    jobs.set(batch, job);
  }
  queue = queue.then(async () => {
    const m = await modulePromise;
    const { id, type } = event.data;
    let reply;
    try {
      reply = await handlers[type](m, event.data);
    } catch (error) {
      reply = { error: String(error) };
    }
    if (id === undefined) return;
    const transfer = [];
    if (reply.console) transfer.push(reply.console.buffer);
    if (reply.zip) transfer.push(reply.zip.buffer);
    for (const o of reply.outputs || []) transfer.push(o.bytes.buffer);
    self.postMessage({ id, ...reply }, transfer);
  });
};
