// What the page's browser tests share: the browser, the page opened with its long tasks
// watched, files given to it as a user chooses them, its downloads, and the command line run
// on the same inputs.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, basename, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '../..');
export const webDir = resolve(process.env.MOTRAVEX_WEB_DIR || join(root, 'build/web'));
export const cli = resolve(process.env.MOTRAVEX_BIN || join(root, 'build/default/motravex'));
export const singleFile = `file://${join(webDir, 'motravex.html')}`;

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const r = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (r.status === 0) return r.stdout.trim();
  }
  throw new Error('no chromium on PATH; set CHROMIUM');
}

// What the page shows for a console text: the four CP437 bytes as a UTF-8 terminal draws them.
const CP437 = new Map([[0xfe, '\u25A0'], [0xf9, '\u2219'], [0x10, '\u25BA'], [0x1d, '\u2194']]);
export function asTerminal(bytes) {
  const out = [];
  for (const b of bytes) {
    if (CP437.has(b)) out.push(...Buffer.from(CP437.get(b)));
    else out.push(b);
  }
  return new TextDecoder().decode(Uint8Array.from(out));
}

// The command line on files in a scratch directory of their own: the lines it prints (banner
// and the closing line left out, the spinner dropped) and what it writes there. files is a
// list of [name, bytes].
export function runCliOn(files) {
  const dir = mkdtempSync(join(tmpdir(), 'motravex-cli-'));
  try {
    for (const [name, bytes] of files) writeFileSync(join(dir, name), bytes);
    const names = files.map(([n]) => `"${n}"`).join(' ');
    // A run where an output could not be made ends with a code of its own; it still prints.
    const run = spawnSync('sh', ['-c', `"${cli}" ${names} 2>&1`], { cwd: dir, maxBuffer: 1 << 28 });
    assert.ok(run.status !== null && run.status <= 2, `the command line ended with ${run.status}`);
    const printed = run.stdout;
    const lines = asTerminal(printed).replace(/[|/\\-]\r/g, '').split('\n')
      .map((l) => l.replace(/^\r|\r$/g, '')).filter((l) => l !== '');
    assert.match(lines.at(-1), /Execution Finished!$/);
    const given = new Set(files.map(([n]) => n));
    const outputs = new Map();
    // A name that is not UTF-8 is read by its bytes, and keyed with U+FFFD for them.
    for (const raw of readdirSync(dir, { encoding: 'buffer' }).sort(Buffer.compare)) {
      const n = raw.toString();
      if (!given.has(n)) outputs.set(n, readFileSync(Buffer.concat([Buffer.from(`${dir}/`), raw])));
    }
    return { lines: lines.slice(2, -1), outputs };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function runCli(file, bytes = readFileSync(file), name = basename(file)) {
  return runCliOn([[name, bytes]]);
}

export let browser;
export let downloads;
export const requests = [];

export function useBrowser() {
  before(async () => {
    downloads = mkdtempSync(join(tmpdir(), 'motravex-downloads-'));
    const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-gpu'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
  });
  after(async () => {
    await browser?.close();
    rmSync(downloads, { recursive: true, force: true });
  });
}

// The page, with every main-thread task longer than 50 ms recorded in window.longTasks.
export async function openPage(url = singleFile, { width = 1000, height = 900 } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    requests.push({ url: r.url(), at: Date.now() });
    if (/^(file|data|blob):/.test(r.url()) || r.url().startsWith('http://127.0.0.1:')) r.continue();
    else r.abort();
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  await page.evaluateOnNewDocument(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.longTasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: 'longtask', buffered: true });
    // The page's own handling of a choice of files, timed apart from the task it runs in.
    window.chooseWindows = [];
    window.changeHandling = [];
    let started = 0;
    window.addEventListener('change', () => { started = performance.now(); }, true);
    window.addEventListener('change', () => window.changeHandling.push(performance.now() - started));
  });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  page.cdp = cdp;
  await page.goto(url);
  await page.waitForSelector('body[data-ready="1"]');
  return page;
}

// The longest main-thread task since the last call, in ms (0 when none passed 50 ms). The task
// in which DevTools sets the chosen files is Chromium's, not the page's: it looks at each file
// on disk, 0.04 to 0.15 ms a file. The page's handling of the change event inside it counts.
export async function longestTask(page) {
  return page.evaluate(() => {
    const chosen = (t) => window.chooseWindows.some(([from, to]) => t.start < to && t.start + t.duration > from);
    const tasks = window.longTasks.splice(0).filter((t) => !chosen(t)).map((t) => t.duration);
    return Math.round(Math.max(0, ...tasks, ...window.changeHandling.splice(0)));
  });
}

const converted = (page) => page.evaluate(() => Number(document.body.dataset.converted || 0));

// Chooses the files (paths; one that does not exist stays chosen, and cannot be read).
export async function chooseFiles(page, paths) {
  const { root: doc } = await page.cdp.send('DOM.getDocument', {});
  const { nodeId } = await page.cdp.send('DOM.querySelector', { nodeId: doc.nodeId, selector: '#pick' });
  await page.evaluate(() => { window.choosing = performance.now(); });
  await page.cdp.send('DOM.setFileInputFiles', { files: paths.map((p) => resolve(p)), nodeId });
  await page.evaluate(() => { window.chooseWindows.push([window.choosing, performance.now()]); });
}

export async function convertOnPage(page, files, { timeout = 60000 } = {}) {
  const start = await converted(page);
  await chooseFiles(page, files);
  await page.waitForFunction((n) => Number(document.body.dataset.converted || 0) >= n, { timeout },
    start + files.length);
}

// Waits for a download to land, and takes it out of the directory.
export async function downloaded(name) {
  const path = join(downloads, name);
  for (let i = 0; i < 400 && !existsSync(path); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(existsSync(path), `${name} was not downloaded`);
  // A download is written under another name first and renamed when whole.
  const bytes = readFileSync(path);
  rmSync(path);
  return bytes;
}

export const card = (name) => `section.file[aria-label="${name}"]`;

// A document of at least size bytes: blocks of the example's program text, each under a name
// of its own, the program repeated to make blocks of a few KB like a real library's.
export function bigDocument(size) {
  const example = readFileSync(join(root, 'examples/HELLO.AS7'), 'latin1').split('\r\n');
  const body = example.slice(example.findIndex((l) => l.startsWith('\\FILE=')) + 1,
    example.indexOf('\\STOP47\\')).join('\r\n');
  const program = Array(12).fill(body).join('\r\n');
  const blocks = [];
  let total = 0;
  for (let i = 0; total < size; i++) {
    const block = `Block ${i} of the library\r\n\\START47\\\r\n\\COMMENT=Program ${i}\r\n` +
      `\\NAME=P${i}\r\n\\FILE=P${i}.47P\r\n${program}\r\n\\STOP47\\\r\n`;
    blocks.push(block);
    total += block.length;
  }
  return Buffer.from(blocks.join(''), 'latin1');
}

// n images under names of their own, copies of the examples, in a new directory.
export function manyImages(n) {
  const dir = mkdtempSync(join(tmpdir(), 'motravex-images-'));
  const examples = readdirSync(join(root, 'examples')).filter((f) => f.endsWith('.47P'))
    .map((f) => readFileSync(join(root, 'examples', f)));
  const paths = [];
  for (let i = 0; i < n; i++) {
    const path = join(dir, `IMG${String(i).padStart(5, '0')}.47P`);
    writeFileSync(path, examples[i % examples.length]);
    paths.push(path);
  }
  return { dir, paths };
}
