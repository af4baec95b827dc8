// Makes the single-file page: the styles, the scripts and the worker (with the converter and
// its WebAssembly inside) put into index.html, so the one file works from file://.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
const read = (name) => readFileSync(join(dir, name), 'utf8');

function inlineScript(name) {
  const code = read(name);
  if (/<\/script/i.test(code)) throw new Error(`${name} holds a closing script tag`);
  return `<script>\n${code}\n</script>`;
}

const worker = Buffer.from(
  `${read('motravex-single.js')}\n${read('fflate.js')}\n${read('bytes.js')}\n${read('zip.js')}\n${read('worker.js')}`).toString('base64');
let page = read('index.html');
const swaps = [
  ['<link rel="stylesheet" href="style.css">', `<style>\n${read('style.css')}\n</style>`],
  ['<script src="bytes.js"></script>', inlineScript('bytes.js')],
  ['<script src="app.js"></script>',
   `<script type="text/plain" id="worker-source">${worker}</script>\n${inlineScript('app.js')}`],
];
for (const [from, to] of swaps) {
  if (!page.includes(from)) throw new Error(`index.html has no ${from}`);
  page = page.replace(from, () => to);
}
writeFileSync(join(dir, 'motravex.html'), page);
