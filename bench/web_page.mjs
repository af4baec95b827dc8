// The page beside the command line on the same inputs, as a user meets them: files chosen on
// the single-file page in headless Chromium until the page says the batch is done.
//
// Usage: node bench/web_page.mjs [case ...] [--runs=N] [--check] [--marks] [--page=FILE]
// Cases: doc5 (the 5 MB bench document), images500, images10000, doc50 (a 50 MB document);
// default doc5 images500 images10000. With --check, exits 1 when a figure misses its target
// (done within 5 x the command line's time, no main-thread task over 100 ms). --marks prints
// each run's performance marks of the page (its own steps, from the change event); --page
// times another build of the single-file page.
// Needs `make`, `make bench` (the document generator) and `make web`.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const puppeteer = createRequire(join(root, 'web/package.json'))('puppeteer-core');
const cli = join(root, 'build/default/motravex');
const pageArg = process.argv.find((a) => a.startsWith('--page='));
const page = `file://${resolve(pageArg ? pageArg.slice(7) : join(root, 'build/web/motravex.html'))}`;
const generator = join(root, 'build/bench/bench/motravex_bench_document');

const args = process.argv.slice(2);
const runs = Number((args.find((a) => a.startsWith('--runs=')) || '--runs=3').slice(7));
const check = args.includes('--check');
const marks = args.includes('--marks');
const chosen = args.filter((a) => !a.startsWith('--'));
const cases = chosen.length ? chosen : ['doc5', 'images500', 'images10000'];

const MB = 1024 * 1024;
const scratch = mkdtempSync(join(tmpdir(), 'motravex-web-bench-'));

function documentCase(name, bytes) {
  const dir = join(scratch, name);
  spawnSync('mkdir', ['-p', dir]);
  const r = spawnSync(generator, [join(dir, 'BENCH.UUE'), String(bytes)]);
  if (r.status !== 0) throw new Error(`${generator} failed: run make bench`);
  return { dir, files: ['BENCH.UUE'] };
}

function imagesCase(name, n) {
  const dir = join(scratch, name);
  spawnSync('mkdir', ['-p', dir]);
  const examples = readdirSync(join(root, 'examples')).filter((f) => f.endsWith('.47P'))
    .map((f) => readFileSync(join(root, 'examples', f)));
  const files = [];
  for (let i = 0; i < n; i++) {
    const f = `P${String(i).padStart(5, '0')}.47P`;
    writeFileSync(join(dir, f), examples[i % examples.length]);
    files.push(f);
  }
  return { dir, files };
}

const make = {
  doc5: () => documentCase('doc5', 5 * MB),
  doc50: () => documentCase('doc50', 50 * MB),
  images500: () => imagesCase('images500', 500),
  images10000: () => imagesCase('images10000', 10000),
};

// The command line on the files, in a copy of their directory, outputs written beside them:
// wall time and peak resident memory (from /usr/bin/time).
function runCli({ dir, files }) {
  const work = `${dir}-cli`;
  let best = Infinity;
  let peak = 0;
  for (let i = 0; i < runs; i++) {
    rmSync(work, { recursive: true, force: true });
    spawnSync('cp', ['-r', dir, work]);
    spawnSync('sync');
    const start = process.hrtime.bigint();
    spawnSync('/usr/bin/time', ['-o', `${work}.rss`, '-f', '%M', cli, ...files], { cwd: work, maxBuffer: 1 << 30 });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    best = Math.min(best, ms);
    peak = Math.max(peak, Number(readFileSync(`${work}.rss`, 'utf8').trim()) / 1024);
    rmSync(`${work}.rss`);
  }
  rmSync(work, { recursive: true, force: true });
  return { ms: best, peakMB: peak };
}

// The proportional set size of the browser's processes, summed, in MB.
function browserMemory(pid) {
  const pids = [pid];
  for (let i = 0; i < pids.length; i++) {
    const children = `/proc/${pids[i]}/task/${pids[i]}/children`;
    if (existsSync(children)) pids.push(...readFileSync(children, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number));
  }
  let kb = 0;
  for (const p of pids) {
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m);
      if (m) kb += Number(m[1]);
    } catch {
      // The process ended meanwhile.
    }
  }
  return kb / 1024;
}

async function runPage(browser, { dir, files }) {
  const tab = await browser.newPage();
  await tab.evaluateOnNewDocument(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.longTasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: 'longtask', buffered: true });
    // The page learns of the files at the change event: its times run from there.
    window.changeAt = 0;
    window.changeHandling = 0;
    window.addEventListener('change', () => { window.changeAt = performance.now(); }, true);
    window.addEventListener('change', () => { window.changeHandling = performance.now() - window.changeAt; });
  });
  await tab.goto(page);
  await tab.waitForSelector('body[data-ready="1"]');
  await tab.evaluate((n) => {
    window.firstAt = 0;
    window.doneAt = 0;
    new MutationObserver(() => {
      if (!window.firstAt && document.querySelector('#results section.file')) window.firstAt = performance.now();
      if (!window.doneAt && document.getElementById('progress').textContent.startsWith(`${n.toLocaleString('en-US')} of`) &&
          /done/.test(document.getElementById('progress').textContent)) window.doneAt = performance.now();
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  }, files.length);
  const cdp = await tab.createCDPSession();
  const { root: doc } = await cdp.send('DOM.getDocument', {});
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: doc.nodeId, selector: '#pick' });
  const before = browserMemory(browser.process().pid);
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, browserMemory(browser.process().pid)); }, 100);
  await tab.evaluate(() => { window.choosing = performance.now(); });
  await cdp.send('DOM.setFileInputFiles', { files: files.map((f) => join(dir, f)), nodeId });
  const chosen = await tab.evaluate(() => performance.now());
  await tab.waitForFunction(() => window.doneAt > 0, { timeout: 600000, polling: 50 });
  clearInterval(sampler);
  peak = Math.max(peak, browserMemory(browser.process().pid));
  const r = await tab.evaluate((chosenAt) => {
    // DevTools' own task that sets the chosen files is Chromium's: it is timed apart, and the
    // page's handling of the change event inside it is counted on its own.
    const own = window.longTasks.filter((t) => t.start + t.duration < window.choosing || t.start > chosenAt);
    const setting = window.longTasks.filter((t) => !own.includes(t));
    return {
      first: window.firstAt - window.changeAt,
      done: window.doneAt - window.changeAt,
      longest: Math.max(0, window.changeHandling, ...own.map((t) => t.duration)),
      setting: Math.max(0, ...setting.map((t) => t.duration - window.changeHandling)),
      marks: performance.getEntriesByType('mark').map((m) => `${m.name} ${Math.round(m.startTime - window.changeAt)}`),
    };
  }, chosen);
  await tab.close();
  return { ...r, memMB: peak - before };
}

// What Chromium itself takes for a batch of files: the same files chosen on an empty page that
// reads them, 256 at a time, and does nothing else, from the change event until the last read.
async function bareRead(browser, { dir, files }) {
  const tab = await browser.newPage();
  await tab.setContent('<input id="pick" type="file" multiple>');
  await tab.evaluate(() => {
    window.readAt = new Promise((resolve) => {
      document.getElementById('pick').addEventListener('change', async (e) => {
        const start = performance.now();
        const chosen = [...e.target.files];
        let next = 0;
        const lane = async () => { while (next < chosen.length) await chosen[next++].arrayBuffer(); };
        await Promise.all(Array.from({ length: 256 }, lane));
        resolve(performance.now() - start);
      });
    });
  });
  const cdp = await tab.createCDPSession();
  const { root: doc } = await cdp.send('DOM.getDocument', {});
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: doc.nodeId, selector: '#pick' });
  await cdp.send('DOM.setFileInputFiles', { files: files.map((f) => join(dir, f)), nodeId });
  const ms = await tab.evaluate(() => window.readAt);
  await tab.close();
  return ms;
}

const chromium = process.env.CHROMIUM || spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout.trim();
const launchArgs = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-gpu'];
if (process.getuid && process.getuid() === 0) launchArgs.push('--no-sandbox');

const rows = [];
let missed = false;
try {
  for (const name of cases) {
    const input = make[name]();
    const bytes = input.files.reduce((n, f) => n + readFileSync(join(input.dir, f)).length, 0);
    const native = runCli(input);
    const results = [];
    const reads = [];
    for (let i = 0; i < runs; i++) {
      // A browser of its own for each run, so no run inherits the memory of the one before.
      const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: launchArgs });
      try {
        results.push(await runPage(browser, input));
        if (marks) console.log(results.at(-1).marks.join(', '));
        if (input.files.length > 1) reads.push(await bareRead(browser, input));
      } finally {
        await browser.close();
      }
    }
    const best = (k) => Math.min(...results.map((r) => r[k]));
    const worst = (k) => Math.max(...results.map((r) => r[k]));
    const row = {
      name, files: input.files.length, inputMB: bytes / MB, cliMs: native.ms, cliMB: native.peakMB,
      firstMs: best('first'), doneMs: best('done'), longestMs: worst('longest'), settingMs: worst('setting'),
      memMB: worst('memMB'), readMs: reads.length ? Math.min(...reads) : undefined,
    };
    row.runs = results.map((r) => ({ done: Math.round(r.done), longest: Math.round(r.longest), memMB: Math.round(r.memMB) }));
    row.ratio = row.doneMs / row.cliMs;
    row.met = row.ratio <= 5 && row.longestMs <= 100;
    missed ||= !row.met;
    rows.push(row);
    console.log(JSON.stringify(row));
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

const f = (x, d = 0) => x.toLocaleString('en-US', { minimumFractionDigits: d, maximumFractionDigits: d });
console.log(`\nbest of ${runs} runs for times, the worst run for the longest task and memory\n`);
console.log('| input | command line | page: first output | page: done | done / command line | Chromium reading the files alone | longest main-thread task | DevTools setting the files | page peak memory (PSS, above idle) | command line peak (RSS) | targets |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.name}: ${f(r.files)} file(s), ${f(r.inputMB, 1)} MB | ${f(r.cliMs)} ms | ${f(r.firstMs)} ms | ` +
    `${f(r.doneMs)} ms | ${f(r.ratio, 2)} | ${r.readMs === undefined ? '–' : `${f(r.readMs)} ms`} | ${f(r.longestMs)} ms | ${f(r.settingMs)} ms | ${f(r.memMB)} MB | ` +
    `${f(r.cliMB)} MB | ${r.met ? 'met' : 'not met'} |`);
}
if (check && missed) process.exit(1);
