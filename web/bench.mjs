// Times the page's converter (the wasm build, in node) on one document: the best of several
// runs of what the worker does for a dropped file, from its bytes to the outputs copied out.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, basename, resolve } from 'node:path';

const [document, runsArg, webDirArg] = process.argv.slice(2);
const webDir = resolve(webDirArg || 'build/web');
const runs = Number(runsArg || 5);
const require = createRequire(import.meta.url);
const createMotravex = require(join(webDir, 'motravex.js'));

const t0 = performance.now();
const m = await createMotravex({ wasmBinary: readFileSync(join(webDir, 'motravex.wasm')) });
const startup = performance.now() - t0;

function convertOnce() {
  const bytes = readFileSync(document);
  const name = Buffer.from(`${basename(document)}\0`);
  const data = m._malloc(bytes.length);
  const namePtr = m._malloc(name.length);
  m.HEAPU8.set(bytes, data);
  m.HEAPU8.set(name, namePtr);
  m._mxw_convert(data, bytes.length, namePtr);
  m._free(data);
  m._free(namePtr);
  let outBytes = 0;
  const count = m._mxw_output_count();
  for (let i = 0; i < count; i++) {
    const p = m._mxw_output_data(i);
    outBytes += m.HEAPU8.slice(p, p + m._mxw_output_size(i)).length;
  }
  return { count, outBytes };
}

let best = Infinity;
let result;
for (let i = 0; i < runs; i++) {
  const t = performance.now();
  result = convertOnce();
  best = Math.min(best, performance.now() - t);
}
console.log(`wasm: ${best.toFixed(1)} ms best of ${runs} (${result.count} images, ` +
  `${result.outBytes} bytes; module start ${startup.toFixed(1)} ms, not counted)`);
console.log(`WASM_MS=${best.toFixed(1)}`);
