// Times the page's worker in headless Chromium on one document: the best of several round
// trips of a dropped file's bytes to the worker and its outputs back, and once the whole road
// of a file chosen on the page until its card is done (the readable text included).
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { execFileSync } from 'node:child_process';
import puppeteer from 'puppeteer-core';

const [document, runsArg, webDirArg] = process.argv.slice(2);
const webDir = resolve(webDirArg || 'build/web');
const runs = Number(runsArg || 5);
const chromium = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-gpu'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
try {
  const page = await browser.newPage();
  await page.goto(`file://${join(webDir, 'motravex.html')}`);
  await page.waitForSelector('body[data-ready="1"]');
  const bytes = readFileSync(document).toString('base64');
  const best = await page.evaluate(async (b64, n) => {
    const src = atob(document.getElementById('worker-source').textContent.trim());
    const url = URL.createObjectURL(new Blob([Uint8Array.from(src, (c) => c.charCodeAt(0))]));
    const worker = new Worker(url);
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const roundTrip = (id) => new Promise((done) => {
      worker.onmessage = (e) => done(e.data);
      worker.postMessage({ id, type: 'convert', name: 'BENCH.UUE', parts: [{ bytes: data.slice() }] });
    });
    await roundTrip(0);  // the module's start
    let fastest = Infinity;
    for (let i = 1; i <= n; i++) {
      const t = performance.now();
      await roundTrip(i);
      fastest = Math.min(fastest, performance.now() - t);
    }
    return fastest;
  }, bytes, runs);
  console.log(`chromium worker: ${best.toFixed(1)} ms best of ${runs}`);
  const t = Date.now();
  await (await page.$('#pick')).uploadFile(resolve(document));
  await page.waitForFunction(() => document.body.dataset.converted === '1', { timeout: 120000 });
  console.log(`chromium page, file chosen to card done: ${Date.now() - t} ms (once)`);
} finally {
  await browser.close();
}
