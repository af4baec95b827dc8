// Everything that takes time happens here, off the page's thread: reading the dropped documents,
// converting them, turning bytes into the editor's text and back, and zipping. Results go back
// in batches, so a collection of thousands of files costs the page a message now and then.
/* global createMotravex, importScripts, fflate */
'use strict';
if (typeof createMotravex === 'undefined') importScripts('motravex.js', 'fflate.js', 'bytes.js');
const { decodeKeeping, encodeKeeping, concat, RAW_CHARS } = self.motravexBytes;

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

const CRC_TABLE = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

function crc32(bytes) {
  let c = -1;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// A zip of [name, bytes] pairs, each deflated unless that makes it larger. A name is stored as
// the bytes the command line names its file with: the characters that stand for bytes that are
// not UTF-8 as those bytes, and such a name is not marked as UTF-8 (unzip then makes the very
// name); a name that is UTF-8 beyond ASCII is marked so.
function zipOf(outputs) {
  const now = new Date();
  const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  const entries = [];
  let size = 22;
  for (const [name, bytes] of outputs) {
    const nameBytes = encodeKeeping(name);
    const deflated = fflate.deflateSync(bytes, { level: 6 });
    const stored = deflated.length >= bytes.length;
    const utf8 = !RAW_CHARS.test(name) && nameBytes.length !== name.length;
    entries.push({ nameBytes, data: stored ? bytes : deflated, method: stored ? 0 : 8, crc: crc32(bytes),
      size: bytes.length, flags: utf8 ? 0x800 : 0, offset: 0 });
    size += 30 + 46 + 2 * nameBytes.length + (stored ? bytes.length : deflated.length);
  }
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
  const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
  // The fields a local header and a central directory entry share, from "version needed".
  const common = (e) => {
    u16(20); u16(e.flags); u16(e.method); u16(time); u16(date); u32(e.crc); u32(e.data.length);
    u32(e.size); u16(e.nameBytes.length); u16(0);
  };
  for (const e of entries) {
    e.offset = at;
    u32(0x04034b50);
    common(e);
    out.set(e.nameBytes, at);
    at += e.nameBytes.length;
    out.set(e.data, at);
    at += e.data.length;
  }
  const directory = at;
  for (const e of entries) {
    u32(0x02014b50);
    u16((3 << 8) | 20); // made on Unix: the name's bytes are taken as they are
    common(e);
    u16(0); u16(0); u16(0); u32(0o100644 << 16 >>> 0); u32(e.offset); // a plain file, rw-r--r--
    out.set(e.nameBytes, at);
    at += e.nameBytes.length;
  }
  const directorySize = at - directory;
  u32(0x06054b50);
  u16(0); u16(0); u16(entries.length); u16(entries.length); u32(directorySize); u32(directory); u16(0);
  return out;
}

const MB = 1024 * 1024;
const KIND_TEXT = 2;

let cleared = 0; // batches up to this one were cleared: their files are not converted
// batch -> { items so far, in the order chosen, next: the first not converted, last: whether
// they are all there, wake: called when more come }
const jobs = new Map();
const stopped = (batch) => batch <= cleared;

// A batch of results goes back when it has waited this long or holds this many bytes.
const BATCH_MS = 40;
const BATCH_BYTES = 8 * 1024 * 1024;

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
  let since = performance.now();
  const send = () => {
    self.postMessage(...packed(batch, out));
    out = [];
    bytesHeld = 0;
    since = performance.now();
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
        for (const o of item.outputs) bytesHeld += o.bytes.length;
      } catch (error) {
        item = { index, failure: `the converter failed: ${error.message || error}` };
      }
    }
    out.push(item);
    if (performance.now() - since > BATCH_MS || bytesHeld > BATCH_BYTES) send();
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
    for (const o of reply.outputs || []) transfer.push(o.bytes.buffer);
    self.postMessage({ id, ...reply }, transfer);
  });
};
