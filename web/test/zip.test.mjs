// The worker's zip writer in node: zips that Info-ZIP's unzip and Python's zipfile read back
// whole, past 65,535 entries and with the zip64 fields a size or an offset needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import * as fflate from 'fflate';
import { assertReadsBack } from './support.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
globalThis.self = globalThis;
globalThis.fflate = fflate;
for (const script of ['bytes.js', 'zip.js'])
  vm.runInThisContext(readFileSync(join(web, script), 'utf8'), { filename: script });
const { zipOf } = self.motravexZip;
// An output's name as the bytes a zip holds for it.
const nameBytes = (name) => Buffer.from(self.motravexBytes.encodeKeeping(name));

const when = new Date(2026, 11, 31, 23, 58, 7);
const text = (s) => new TextEncoder().encode(s);

// Each entry as a reader that goes from one local header to the next sees it, without the
// central directory: a local header's sizes must be right on their own.
function localEntries(zip) {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const u64 = (at) => view.getUint32(at, true) + view.getUint32(at + 4, true) * 0x100000000;
  const entries = [];
  let at = 0;
  while (view.getUint32(at, true) === 0x04034b50) {
    const method = view.getUint16(at + 8, true);
    let packed = view.getUint32(at + 18, true);
    let size = view.getUint32(at + 22, true);
    const nameLength = view.getUint16(at + 26, true);
    const extraLength = view.getUint16(at + 28, true);
    const name = Buffer.from(zip.subarray(at + 30, at + 30 + nameLength)).toString('latin1');
    if (size === 0xffffffff) {
      const extra = at + 30 + nameLength;
      assert.equal(view.getUint16(extra, true), 1, `${name}: a zip64 field`);
      size = u64(extra + 4);
      packed = u64(extra + 12);
    }
    const start = at + 30 + nameLength + extraLength;
    const data = zip.subarray(start, start + packed);
    entries.push([name, method === 8 ? fflate.inflateSync(data, { out: new Uint8Array(size) }) : data]);
    at = start + packed;
  }
  return entries;
}

// Stored and deflated entries, an empty one, a name marked as UTF-8 and one with a byte that
// is not UTF-8.
const small = [
  ['PLAIN.47P', Uint8Array.of(1, 2, 3, 0xff)],
  ['EMPTY.AS7', new Uint8Array(0)],
  ['\u00E9T\u00E9.47P', text('Disp 42\r\n'.repeat(40))],
  ['R\uEFB5.AS7', Uint8Array.of(0xb5, 0x0a, 0x0d)],
];

test('a zip whose counts, sizes and offsets fit is the plain zip it always was', () => {
  const before = 'UEsDBBQAAAAAAEO/n11Z0FOcBAAAAAQAAAAJAAAAUExBSU4uNDdQAQID/1BLAwQUAAAAAABDv59dAAAAAAAAAAAAAAAA' +
    'CQAAAEVNUFRZLkFTN1BLAwQUAAAICABDv59dIDPb9w8AAABoAQAACQAAAMOpVMOpLjQ3UHPJLC5QMDHi5Rpl0JQBAFBLAwQU' +
    'AAAAAABDv59d3nGKuAMAAAADAAAABgAAAFK1LkFTN7UKDVBLAQIUAxQAAAAAAEO/n11Z0FOcBAAAAAQAAAAJAAAAAAAAAAAA' +
    'AACkgQAAAABQTEFJTi40N1BQSwECFAMUAAAAAABDv59dAAAAAAAAAAAAAAAACQAAAAAAAAAAAAAApIErAAAARU1QVFkuQVM3' +
    'UEsBAhQDFAAACAgAQ7+fXSAz2/cPAAAAaAEAAAkAAAAAAAAAAAAAAKSBUgAAAMOpVMOpLjQ3UFBLAQIUAxQAAAAAAEO/n13e' +
    'cYq4AwAAAAMAAAAGAAAAAAAAAAAAAACkgYgAAABStS5BUzdQSwUGAAAAAAQABADZAAAArwAAAAAA';
  assert.equal(Buffer.from(zipOf(small, { when })).toString('base64'), before);
});

test('a zip of 70,000 entries is read back whole', () => {
  const outputs = [];
  for (let i = 0; i < 70000; i++) {
    const name = `P${String(i).padStart(5, '0')}.47P`;
    // Now and then one long enough to be deflated.
    outputs.push([name, i % 1000 === 0 ? text(`Disp ${i}\r\n`.repeat(30)) : Uint8Array.of(i & 0xff, i >> 8, i >> 16)]);
  }
  const zip = zipOf(outputs, { when });
  // The plain end record says "see the zip64 one" and that one has the count.
  const view = new DataView(zip.buffer);
  const end = zip.length - 22;
  assert.equal(view.getUint16(end + 10, true), 0xffff);
  assert.equal(view.getUint32(end - 20, true), 0x07064b50);
  const end64 = view.getUint32(end - 12, true);
  assert.equal(view.getUint32(end64, true), 0x06064b50);
  assert.equal(view.getUint32(end64 + 32, true), 70000);
  assertReadsBack(zip, outputs.map(([n, b]) => [nameBytes(n), b]));
  assert.equal(localEntries(zip).length, 70000);
});

test('sizes and offsets past what 32 bits hold go in zip64 fields, local and central', () => {
  // With the bar lowered to 64 bytes: entries before and after it, small and large, stored and
  // deflated, and a directory past it.
  const outputs = [
    ...small,
    ['BIG.47P', Uint8Array.from({ length: 300 }, (_, i) => (i * 151) & 0xff)],
    ['LONG.AS7', text('If A>B\r\nThen Disp A\r\nIfEnd\r\n'.repeat(20))],
    ['TINY.47P', Uint8Array.of(7)],
  ];
  const zip = zipOf(outputs, { when, zip64From: 64 });
  assertReadsBack(zip, outputs.map(([n, b]) => [nameBytes(n), b]));
  const local = localEntries(zip);
  assert.deepEqual(local.map(([n]) => n), outputs.map(([n]) => nameBytes(n).toString('latin1')));
  local.forEach(([, bytes], i) => assert.ok(Buffer.from(bytes).equals(Buffer.from(outputs[i][1])), outputs[i][0]));
});
