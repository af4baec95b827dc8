// The page in a real browser: every bundled example and hostile fixture converted by the page
// and by the command line, compared byte for byte, message for message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, basename } from 'node:path';
import { unzipSync } from 'fflate';
import {
  root, webDir, singleFile, runCli, useBrowser, openPage, convertOnPage, downloaded, requests, downloads,
} from './support.mjs';

useBrowser();

const inputs = [
  ...readdirSync(join(root, 'examples')).filter((n) => /\.(47P|AS7|UUE)$/.test(n)).sort()
    .map((n) => join(root, 'examples', n)),
  ...readdirSync(join(root, 'tests/fixtures/hostile')).filter((n) => /\.(47P|UUE)$/.test(n)).sort()
    .map((n) => join(root, 'tests/fixtures/hostile', n)),
];

test('the single-file page converts every input as the command line does, offline', async () => {
  const page = await openPage(singleFile);
  await convertOnPage(page, inputs);
  const expectedAll = new Map();
  for (const file of inputs) {
    const expected = runCli(file);
    for (const [n, b] of expected.outputs) expectedAll.set(n, b);
    const shown = await page.$eval(`section.file[aria-label="${basename(file)}"] pre.console`,
      (e) => e.textContent);
    assert.deepEqual(shown.split('\n').filter((l) => l !== ''), expected.lines, basename(file));
  }
  // Every output, all at once.
  await page.click('#zip');
  const zipped = unzipSync(new Uint8Array(await downloaded('motravex-outputs.zip')));
  assert.deepEqual(Object.keys(zipped).sort(), [...expectedAll.keys()].sort());
  for (const [n, b] of expectedAll) assert.ok(Buffer.from(zipped[n]).equals(b), n);
  // One output on its own.
  await page.click('section.file[aria-label="WAVE.47P"] button.download');
  assert.ok((await downloaded('WAVE.AS7')).equals(expectedAll.get('WAVE.AS7')));

  assert.deepEqual(page.errors, []);
  const foreign = requests.filter((r) => !/^(file|data|blob):/.test(r.url));
  assert.deepEqual(foreign, [], 'the page made a network request');
  await page.close();
});

test('an invalid image gets the command line messages and no output', async () => {
  const page = await openPage(singleFile);
  const broken = join(downloads, 'BROKEN.47P');
  writeFileSync(broken, readFileSync(join(root, 'examples/WAVE.47P')).subarray(0, 60));
  await convertOnPage(page, [broken]);
  const card = 'section.file[aria-label="BROKEN.47P"]';
  assert.equal(await page.$eval(`${card} pre.console`, (e) => e.textContent),
    'MOTRAVEX \u2219 Converting \u25BA BROKEN.47P\n' +
    'MOTRAVEX \u2219 File \u25BA BROKEN.47P \u2219 Invalid 47P Program Image!\n');
  assert.deepEqual(runCli(broken).lines, [
    'MOTRAVEX \u2219 Converting \u25BA BROKEN.47P',
    'MOTRAVEX \u2219 File \u25BA BROKEN.47P \u2219 Invalid 47P Program Image!']);
  assert.equal(await page.$$eval(`${card} button.download`, (b) => b.length), 0);
  rmSync(broken);
  await page.close();
});

test('a program text is shown with symbols, edited and downloaded as the image the command line makes', async () => {
  const page = await openPage(singleFile);
  await convertOnPage(page, [join(root, 'examples/WAVE.47P')]);
  const card = 'section.file[aria-label="WAVE.47P"]';
  const area = `${card} textarea`;
  const stored = runCli(join(root, 'examples/WAVE.47P')).outputs.get('WAVE.AS7');
  const readable = await page.$eval(area, (e) => e.value);
  assert.match(readable, /"sin X"\u2192Y\u2082/);
  assert.doesNotMatch(readable, /\\->\\/);
  await page.click(`${card} input[value="escapes"]`);
  await page.waitForFunction((s) => document.querySelector(s).value.includes('\\->\\'), {}, area);
  // A text area keeps line ends as line feeds alone; the reader drops the carriage returns.
  assert.equal(await page.$eval(area, (e) => e.value), stored.toString('latin1').replaceAll('\r\n', '\n'));
  await page.click(`${card} input[value="readable"]`);
  await page.waitForFunction((s) => document.querySelector(s).value.includes('\u2192'), {}, area);

  // Unchanged, it gives back the image it came from.
  await page.click(`${card} button.save`);
  assert.ok((await downloaded('WAVE.47P')).equals(readFileSync(join(root, 'examples/WAVE.47P'))));

  // Edited with symbols, it gives what the command line makes of the same text.
  await page.focus(area);
  await page.$eval(area, (e) => {
    e.value = e.value.replace('Return', 'If \u03B8\u2264\u03C0:Disp \u221A(2)\u00B2\nReturn');
    e.dispatchEvent(new Event('input'));
  });
  const edited = Buffer.from(await page.$eval(area, (e) => e.value));
  await page.click(`${card} button.save`);
  const image = await downloaded('WAVE.47P');
  const expected = runCli(null, edited, 'WAVE.AS7').outputs.get('WAVE.47P');
  assert.ok(expected, 'the command line wrote no image');
  assert.ok(image.equals(expected));
  assert.ok(!image.equals(readFileSync(join(root, 'examples/WAVE.47P'))));

  // The edited text in escapes, and back: still the same image.
  await page.click(`${card} input[value="escapes"]`);
  await page.waitForFunction((s) => document.querySelector(s).value.includes('\\<=\\'), {}, area);
  await page.click(`${card} button.save`);
  assert.ok((await downloaded('WAVE.47P')).equals(expected));
  assert.deepEqual(page.errors, []);
  await page.close();
});

// An image as the command line writes one: name, comment and tokens in their fields.
function imageOf(name, comment, tokens) {
  const n = tokens.length;
  const data = [11, 0, (n + 2) & 0xff, (n + 2) >> 8, 5, ...name, ...Array(8 - name.length).fill(0),
    (n + 2) & 0xff, (n + 2) >> 8, n & 0xff, n >> 8, ...tokens];
  const sum = data.reduce((a, b) => a + b, 0) & 0xffff;
  return Buffer.from([...Buffer.from('**KV47**'), 0x1a, 0x0a, 0x00, ...comment,
    ...Array(42 - comment.length).fill(0), data.length & 0xff, data.length >> 8, ...data,
    sum & 0xff, sum >> 8]);
}

test('the look-alike view shows the marks a text image needs and saves them back', async () => {
  const page = await openPage(`file://${join(webDir, 'motravex.html')}`);
  // A token with an empty text (BB), an empty line, "[" "A" "]" that would join, a zero in the
  // name and no line end at the end.
  // Not among the downloads: saving it back downloads a file of the same name.
  const inputs = mkdtempSync(join(tmpdir(), 'motravex-odd-'));
  const odd = join(inputs, 'ODD.47P');
  const bytes = imageOf([0x41, 0, 0x42], [], [0x41, 0xbb, 0x3f, 0x3f, 0x06, 0x41, 0x07]);
  writeFileSync(odd, bytes);
  await convertOnPage(page, [odd]);
  const card = 'section.file[aria-label="ODD.47P"]';
  const readable = await page.$eval(`${card} textarea`, (e) => e.value);
  assert.match(readable, /\\NAME=A\\\$00\\B\n/);
  assert.match(readable, /\nA\\\$BB\\\n\\\|\\\n\[\\\|\\A\]\\#\\\n/);
  await page.click(`${card} button.save`);
  assert.ok((await downloaded('ODD.47P')).equals(bytes));
  assert.deepEqual(page.errors, []);
  rmSync(inputs, { recursive: true, force: true });
  await page.close();
});

test('the page is usable by keyboard and on a phone-sized window, with every control labelled', async () => {
  const page = await openPage(singleFile, { width: 360, height: 640 });
  await convertOnPage(page, [join(root, 'examples/SPIRAL.47P'), join(root, 'examples/LIBRARY.UUE')]);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
    'the page scrolls sideways');
  const unlabelled = await page.evaluate(() => [...document.querySelectorAll('input, textarea, button')]
    .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') && !e.textContent.trim())
    .map((e) => e.outerHTML));
  assert.deepEqual(unlabelled, []);
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pick');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'zip');
  // The zip comes by keyboard as well.
  await page.keyboard.press('Enter');
  const zipped = unzipSync(new Uint8Array(await downloaded('motravex-outputs.zip')));
  assert.deepEqual(Object.keys(zipped).sort(), ['AREA.47P', 'COUNT.47P', 'QUAD.47P', 'SPIRAL.AS7']);
  // And Clear, the next stop.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'clear');
  await page.keyboard.press('Enter');
  assert.equal(await page.$$eval('section.file', (s) => s.length), 0);
  await page.close();
});

test('served from a static host, the page asks for nothing once it has loaded', async () => {
  const server = createServer((req, res) => {
    const name = req.url === '/' ? 'index.html' : req.url.slice(1).split('?')[0];
    const path = join(webDir, basename(name));
    if (!existsSync(path)) { res.writeHead(404).end(); return; }
    const type = { html: 'text/html', js: 'text/javascript', css: 'text/css', wasm: 'application/wasm' };
    res.writeHead(200, { 'content-type': type[path.split('.').pop()] || 'application/octet-stream' });
    res.end(readFileSync(path));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    const base = `http://127.0.0.1:${server.address().port}/`;
    const page = await openPage(base);
    const loaded = Date.now();
    await convertOnPage(page, [join(root, 'examples/GAME.47P'), join(root, 'examples/HELLO.AS7')]);
    await page.click('#zip');
    await downloaded('motravex-outputs.zip');
    const mine = requests.filter((r) => r.url.startsWith(base) || !/^(file|data|blob):/.test(r.url));
    assert.ok(mine.length > 0);
    assert.deepEqual(mine.filter((r) => !r.url.startsWith(base)), [], 'a request left this machine');
    assert.deepEqual(mine.filter((r) => r.at > loaded).map((r) => r.url), [], 'requests after loading');
    await page.close();
  } finally {
    server.close();
  }
});
