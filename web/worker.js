// Converts off the page's thread, so a large document never freezes the page. Every call
// copies its results out of the module's memory before the next one reuses it.
/* global createMotravex, importScripts */
if (typeof createMotravex === 'undefined') importScripts('motravex.js');

const modulePromise = createMotravex();
const encoder = new TextEncoder();
const decoder = new TextDecoder();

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
      name: cString(m, m._mxw_output_name(i)),
      bytes: copyOut(m, m._mxw_output_data(i), m._mxw_output_size(i)),
    });
  }
  return { console: copyOut(m, m._mxw_console(), m._mxw_console_size()), outputs };
}

function textForm(m, bytes, readable) {
  withInput(m, bytes, '', (data) => m._mxw_text_form(data, bytes.length, readable ? 1 : 0));
  return { text: copyOut(m, m._mxw_text(), m._mxw_text_size()) };
}

self.onmessage = async (event) => {
  const m = await modulePromise;
  const { id, type } = event.data;
  let reply;
  try {
    if (type === 'convert') reply = convert(m, event.data.name, event.data.bytes);
    else if (type === 'form') reply = textForm(m, event.data.bytes, event.data.readable);
    else reply = { version: cString(m, m._mxw_version()) };
  } catch (error) {
    reply = { error: String(error) };
  }
  const transfer = [];
  if (reply.console) transfer.push(reply.console.buffer);
  if (reply.text) transfer.push(reply.text.buffer);
  for (const o of reply.outputs || []) transfer.push(o.bytes.buffer);
  self.postMessage({ id, ...reply }, transfer);
};
