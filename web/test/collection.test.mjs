// The page with a real collection: a big document, hundreds of images, files it cannot read or
// will not take, names the command line treats its own way, bytes that are not UTF-8, and the
// page's layout at the sizes people use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, truncateSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { unzipSync } from 'fflate';
import {
  root, webDir, runCli, runCliOn, useBrowser, openPage, chooseFiles, convertOnPage, downloaded, downloads,
  longestTask, card, bigDocument, manyImages, assertReadsBack,
} from './support.mjs';

useBrowser();

const MB = 1024 * 1024;
// A task that keeps the page from answering for longer than this is a freeze.
const FROZEN_MS = 100;

function scratch() {
  return mkdtempSync(join(tmpdir(), 'motravex-page-'));
}

function assertSameFiles(zipped, expected) {
  const files = unzipSync(new Uint8Array(zipped));
  assert.deepEqual(Object.keys(files).sort(), [...expected.keys()].sort());
  for (const [n, b] of expected) assert.ok(Buffer.from(files[n]).equals(b), n);
}

const consoleLines = (page, name) =>
  page.$eval(`${card(name)} pre.console`, (e) => e.textContent.split('\n').filter((l) => l !== ''));


// A test's end: the page said nothing went wrong, and nothing of it is left.
async function finish(page, dir) {
  assert.deepEqual(page.errors, []);
  await page.close();
  rmSync(dir, { recursive: true, force: true });
}

test('a 5 MB document converts, opens and is edited without a frozen page', async () => {
  const dir = scratch();
  const path = join(dir, 'BIG.UUE');
  writeFileSync(path, bigDocument(5 * MB));
  const expected = runCli(path);
  const page = await openPage();
  await longestTask(page);

  await convertOnPage(page, [path]);
  assert.deepEqual(await consoleLines(page, 'BIG.UUE'), expected.lines);
  // Its images as one zip, the list of them not drawn until asked for.
  const big = card('BIG.UUE');
  assert.equal(await page.$$eval(`${big} button.download`, (b) => b.length), 0);
  const zipText = await page.$eval(`${big} button.download-zip`, (b) => b.textContent);
  assert.equal(zipText, `Download the ${expected.outputs.size.toLocaleString('en-US')} images of BIG.UUE (.zip)`);
  assert.ok(await page.evaluate(() => document.getElementsByTagName('*').length) < 1000);
  await page.click(`${big} button.download-zip`);
  assertSameFiles(await downloaded('BIG.zip'), expected.outputs);

  // The text a part at a time; unedited, it saves as the document's images.
  const area = `${big} textarea`;
  assert.match(await page.$eval(`${big} .where`, (e) => e.textContent), /^Part 1 of \d+, from line 1$/);
  assert.ok((await page.$eval(area, (e) => e.value.length)) < 100 * 1024);
  assert.equal(await page.$eval(`${big} button.save`, (b) => b.textContent),
    `Download the ${expected.outputs.size.toLocaleString('en-US')} images (.zip)`);
  await page.click(`${big} button.save`);
  assertSameFiles(await downloaded('BIG.zip'), expected.outputs);
  assert.equal(await page.$eval(`${big} .edit-status`, (e) => e.textContent),
    `${expected.outputs.size.toLocaleString('en-US')} images in BIG.zip`);

  // Typing, turning parts and switching the view.
  await page.click(`${big} button.next`);
  const where = await page.$eval(`${big} .where`, (e) => e.textContent);
  assert.match(where, /^Part 2 of/);
  const lineOfPart2 = Number(where.match(/from line ([\d,]+)/)[1].replace(/,/g, ''));
  await page.focus(area);
  await page.$eval(area, (e) => e.setSelectionRange(0, 0));
  await page.keyboard.type('Disp 42\n');
  assert.match(await page.$eval(area, (e) => e.value), /^Disp 42\n/);
  await page.click(`${big} input[value="escapes"]`);
  await page.waitForFunction((s) => document.querySelector(s).value.includes('\\pi\\'), {}, area);
  // The part shown holds the line that was at the top before.
  const top = Number((await page.$eval(`${big} .where`, (e) => e.textContent)).match(/from line ([\d,]+)/)[1].replace(/,/g, ''));
  assert.ok(top <= lineOfPart2);
  assert.ok((await page.$eval(area, (e) => e.value)).split('\n')[lineOfPart2 - top] === 'Disp 42');
  await page.click(`${big} button.save`);
  const edited = unzipSync(new Uint8Array(await downloaded('BIG.zip')));
  assert.equal(Object.keys(edited).length, expected.outputs.size);

  const longest = await longestTask(page);
  assert.ok(longest < FROZEN_MS, `a main-thread task took ${longest} ms`);
  await finish(page, dir);
});

test('a document of more than 65,535 blocks converts, and its images zip whole', async () => {
  const dir = scratch();
  const path = join(dir, 'MANY.AS7');
  const blocks = Array.from({ length: 70000 },
    (_, i) => `\\START47\\\r\n\\NAME=P${i}\r\n\\FILE=P${i}.47P\r\nDisp ${i}\r\n\\STOP47\\\r\n`);
  writeFileSync(path, blocks.join(''));
  const cli = runCli(path);
  const expected = cli.outputs;
  assert.equal(expected.size, 70000);
  const page = await openPage();
  await longestTask(page);
  // Its 70,000 outputs come over several messages, each taken in a task of its own.
  await convertOnPage(page, [path]);
  let longest = await longestTask(page);
  assert.ok(longest < FROZEN_MS, `a main-thread task took ${longest} ms`);
  const many = card('MANY.AS7');
  assert.deepEqual(await consoleLines(page, 'MANY.AS7'), cli.lines);
  // The list of them drawn 500 at a time, in order.
  await page.click(`${many} details summary`);
  const listed = () => page.evaluate((s) => {
    const buttons = document.querySelectorAll(`${s} ul.outputs button.download`);
    return [document.querySelector(`${s} .list-where`).textContent, buttons.length, buttons[0].textContent];
  }, many);
  const item = (n) => `Download P${n}.47P (${expected.get(`P${n}.47P`).length} bytes)`;
  await page.waitForSelector(`${many} ul.outputs li`);
  assert.deepEqual(await listed(), ['Images 1–500 of 70,000', 500, item(0)]);
  await page.click(`${many} button.next-images`);
  assert.deepEqual(await listed(), ['Images 501–1,000 of 70,000', 500, item(500)]);
  longest = await longestTask(page);
  assert.ok(longest < FROZEN_MS, `a main-thread task took ${longest} ms`);
  await page.click(`${many} button.download-zip`);
  assertReadsBack(await downloaded('MANY.zip'), [...expected].map(([n, b]) => [Buffer.from(n), b]));
  // The editor's text converted and zipped in one go.
  await page.click(`${many} button.save`);
  assertSameFiles(await downloaded('MANY.zip'), expected);
  assert.equal(await page.$eval(`${many} .edit-status`, (e) => e.textContent), '70,000 images in MANY.zip');
  longest = await longestTask(page);
  assert.ok(longest < FROZEN_MS, `a main-thread task took ${longest} ms`);
  await finish(page, dir);
});

test('documents whose outputs come over several messages, among images, keep them in order', async () => {
  const dir = scratch();
  const doc = (prefix) => Array.from({ length: 5000 },
    (_, i) => `\\START47\\\r\n\\NAME=${prefix}${i}\r\n\\FILE=${prefix}${i}.47P\r\nDisp ${i}\r\n\\STOP47\\\r\n`).join('');
  const files = [['ONE.47P', readFileSync(join(root, 'examples/WAVE.47P'))], ['A.AS7', doc('A')],
    ['TWO.47P', readFileSync(join(root, 'examples/SPIRAL.47P'))], ['B.AS7', doc('B')]];
  for (const [name, bytes] of files) writeFileSync(join(dir, name), bytes);
  const expected = runCliOn(files);
  const page = await openPage();
  await convertOnPage(page, files.map(([name]) => join(dir, name)));
  const shown = [];
  for (const [name] of files) shown.push(...await consoleLines(page, name));
  assert.deepEqual(shown, expected.lines);
  for (const name of ['A', 'B']) {
    await page.click(`${card(`${name}.AS7`)} button.download-zip`);
    assertSameFiles(await downloaded(`${name}.zip`),
      new Map([...expected.outputs].filter(([n]) => n.startsWith(name) && n.endsWith('.47P'))));
  }
  await page.click('#zip');
  assertSameFiles(await downloaded('motravex-outputs.zip'), expected.outputs);
  await finish(page, dir);
});

test('a text of one line of 800 KB is shown a part at a time too', async () => {
  const dir = scratch();
  const path = join(dir, 'LONG.AS7');
  // The first part's end falls inside a π.
  writeFileSync(path, `\\START47\\\r\nDisp 1:${'Disp \u03C0:'.repeat(100000)}\r\n\\STOP47\\\r\n`);
  const expected = runCli(path);
  const page = await openPage();
  await longestTask(page);
  await convertOnPage(page, [path]);
  const long = card('LONG.AS7');
  assert.deepEqual(await consoleLines(page, 'LONG.AS7'), expected.lines);
  assert.match(await page.$eval(`${long} .where`, (e) => e.textContent), /^Part 1 of \d{2,}, from line 1$/);
  assert.ok((await page.$eval(`${long} textarea`, (e) => e.value.length)) <= 16 * 1024);
  await page.click(`${long} button.next`);
  // A part cut inside the line starts on a whole character.
  assert.match(await page.$eval(`${long} textarea`, (e) => e.value), /^[^\uEF80-\uEFFF]/);
  await page.click(`${long} button.save`);
  await page.waitForFunction((s) => document.querySelector(s).textContent !== '', {}, `${long} .edit-status`);
  assert.equal(expected.outputs.size, 0);
  assert.match(await page.$eval(`${long} .edit-status`, (e) => e.textContent), /^No image: /);
  const longest = await longestTask(page);
  assert.ok(longest < FROZEN_MS, `a main-thread task took ${longest} ms`);
  await page.close();
  rmSync(dir, { recursive: true, force: true });
});

test('hundreds of images, one unreadable and one invalid: progress, failure cards, the rest converted', async () => {
  const { dir, paths } = manyImages(300);
  const gone = join(dir, 'GONE.47P');
  const broken = join(dir, 'BROKEN.47P');
  writeFileSync(broken, readFileSync(paths[0]).subarray(0, 60));
  const chosen = [...paths.slice(0, 100), gone, ...paths.slice(100, 200), broken, ...paths.slice(200)];
  const expected = runCliOn(chosen.filter((p) => p !== gone).map((p) => [p.split('/').pop(), readFileSync(p)]));

  const page = await openPage();
  await longestTask(page);
  await page.evaluate(() => {
    window.progressSeen = [];
    const progress = document.getElementById('progress');
    new MutationObserver(() => window.progressSeen.push(progress.textContent))
      .observe(progress, { childList: true, characterData: true, subtree: true });
    window.zipSeen = [];
    const zip = document.getElementById('zip');
    new MutationObserver(() => window.zipSeen.push(zip.hidden ? '' : zip.textContent))
      .observe(zip, { childList: true, characterData: true, subtree: true, attributes: true });
  });
  await convertOnPage(page, chosen);
  await page.waitForSelector('#zip:not([hidden])');
  const seen = await page.evaluate(() => window.progressSeen);
  assert.equal(seen[0], '0 of 302 files');
  assert.equal(seen.at(-1), '302 of 302 files done, 2 failed; 300 output file(s) ready');
  assert.equal(await page.$eval('#progress', (e) => e.getAttribute('aria-live')), 'polite');
  // While the batch runs, the zip offered is labelled as what is done so far.
  const soFar = (await page.evaluate(() => window.zipSeen)).filter((t) => / so far /.test(t));
  assert.ok(soFar.length > 0);
  for (const t of soFar) assert.match(t, /^Download the ([1-9]|[1-9]\d|[12]\d\d) outputs so far \(\.zip\)$/);

  // A page of cards at a time; each card's outputs its own.
  const where = () => page.$eval('#page-where', (e) => e.textContent);
  const shown = () => page.$$eval('section.file', (s) => s.map((e) => e.getAttribute('aria-label')));
  assert.equal(await where(), 'Files 1–100 of 302');
  const pages = [];
  for (;;) {
    pages.push(await shown());
    if (await page.$eval('#next-page', (b) => b.disabled)) break;
    await page.click('#next-page');
  }
  assert.deepEqual(pages.map((p) => p.length), [100, 100, 100, 2]);
  assert.deepEqual(pages.flat(), chosen.map((p) => p.split('/').pop()));
  assert.equal(await where(), 'Files 301–302 of 302');
  await page.click('#previous-page');
  assert.equal(await where(), 'Files 201–300 of 302');
  assert.equal(await page.$$eval('section.file:not(.failed) button.download', (b) => b.length), 99);

  // Each failure a card of its own, styled and labelled so, said in a live region, and shown
  // alone on request.
  await page.click('#only-failed');
  assert.equal(await where(), 'Failed files 1–2 of 2');
  assert.deepEqual(await page.$$eval('section.file.failed', (s) => s.map((e) => e.getAttribute('aria-label'))),
    ['GONE.47P', 'BROKEN.47P']);
  assert.deepEqual(await shown(), ['GONE.47P', 'BROKEN.47P']);
  assert.equal(await page.$eval(`${card('GONE.47P')} .badge`, (e) => e.textContent), 'Failed: could not be read');
  assert.match(await page.$eval(`${card('GONE.47P')} pre`, (e) => e.textContent), /^This file could not be read: /);
  assert.equal(await page.$eval(`${card('BROKEN.47P')} .badge`, (e) => e.textContent), 'Failed: nothing converted');
  assert.deepEqual(await consoleLines(page, 'BROKEN.47P'), [
    'MOTRAVEX ∙ Converting ► BROKEN.47P',
    'MOTRAVEX ∙ File ► BROKEN.47P ∙ Invalid 47P Program Image!']);
  assert.equal(await page.$eval('#failures', (e) => e.getAttribute('aria-live')), 'polite');
  assert.match(await page.$eval('#failures', (e) => e.textContent), /^2 file\(s\) failed\. The latest: BROKEN\.47P/);
  await page.click('#only-failed');
  assert.equal(await where(), 'Files 1–100 of 302');
  assert.equal(await page.$eval('section.file:not(.failed)', (e) => e.getAttribute('aria-label')), 'IMG00000.47P');

  assert.equal(await page.$eval('#zip', (b) => b.textContent), 'Download all 300 outputs (.zip)');
  await page.click('#zip');
  assertSameFiles(await downloaded('motravex-outputs.zip'), expected.outputs);
  const longest = await longestTask(page);
  assert.ok(longest < FROZEN_MS, `a main-thread task took ${longest} ms`);
  // The pages of cards and their controls, as axe sees them (its own run is a long task).
  await page.addScriptTag({ content: readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8') });
  assert.deepEqual(await page.evaluate(async () => (await window.axe.run(document)).violations.map((v) => v.id)), []);

  // Clear empties the results; what comes next is a batch of its own.
  await page.click('#clear');
  assert.equal(await page.$$eval('section.file', (s) => s.length), 0);
  assert.ok(await page.$eval('#zip', (b) => b.hidden));
  await convertOnPage(page, [paths[5]]);
  await page.waitForSelector('#zip:not([hidden])');
  assert.equal(await page.$eval('#progress', (e) => e.textContent), '1 of 1 files done; 1 output file(s) ready');
  await page.click('#zip');
  assert.deepEqual(Object.keys(unzipSync(new Uint8Array(await downloaded('motravex-outputs.zip')))),
    ['IMG00005.AS7']);
  await finish(page, dir);
});

test('Clear during a batch stops it; the batch after it is on its own', async () => {
  const { dir, paths } = manyImages(2000);
  const page = await openPage();
  await chooseFiles(page, paths);
  await page.click('#clear');
  await convertOnPage(page, [paths[7]]);
  await page.waitForSelector('#zip:not([hidden])');
  assert.equal(await page.$eval('#progress', (e) => e.textContent), '1 of 1 files done; 1 output file(s) ready');
  assert.deepEqual(await page.$$eval('section.file', (s) => s.map((e) => e.getAttribute('aria-label'))), ['IMG00007.47P']);
  await page.click('#zip');
  assert.deepEqual(Object.keys(unzipSync(new Uint8Array(await downloaded('motravex-outputs.zip')))), ['IMG00007.AS7']);
  await finish(page, dir);
});

test('a zip the worker cannot make is said, and nothing is downloaded', async () => {
  const page = await openPage();
  await convertOnPage(page, [join(root, 'examples/GAME.47P')]);
  await page.waitForSelector('#zip:not([hidden])');
  // The worker is given outputs it cannot zip, as when the zip would be larger than memory.
  await page.evaluate(() => {
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (m, t) {
      return post.call(this, m?.type === 'zipThese' ? { ...m, outputs: null } : m, t);
    };
  });
  await page.click('#zip');
  await page.waitForFunction(() => document.getElementById('failures').textContent !== '');
  assert.match(await page.$eval('#failures', (e) => e.textContent), /^motravex-outputs\.zip could not be made: TypeError/);
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!existsSync(join(downloads, 'motravex-outputs.zip')));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('files over the stated limits are refused at once, and nothing of them is read', async () => {
  const dir = scratch();
  const huge = join(dir, 'HUGE.UUE');
  writeFileSync(huge, '');
  truncateSync(huge, 65 * MB);
  const large = [1, 2, 3, 4, 5].map((i) => join(dir, `PART${i}.UUE`));
  for (const p of large) {
    writeFileSync(p, '');
    truncateSync(p, 60 * MB);
  }
  const { dir: many, paths } = manyImages(10001);
  const cases = [
    { files: [huge, join(root, 'examples/WAVE.47P')],
      says: /^HUGE\.UUE holds 65 MB; the page converts files of up to 64 MB\. Nothing was converted/ },
    { files: large, says: /^These files hold more than 256 MB together, the most the page converts at once\. Nothing was converted/ },
    { files: paths, says: /^These are 10,001 files; the page converts at most 10,000 at once\. Nothing was converted/ },
  ];
  const page = await openPage();
  assert.equal(await page.$eval('#limits', (e) => e.textContent),
    'Up to 10,000 files at once; text files (.AS7, .UUE) of up to 64 MB each and 256 MB in all.');
  for (const c of cases) {
    const start = Date.now();
    await chooseFiles(page, c.files);
    await page.waitForFunction(() => document.getElementById('refused').textContent !== '');
    assert.ok(Date.now() - start < 5000);
    assert.match(await page.$eval('#refused', (e) => e.textContent), c.says);
    assert.equal(await page.$eval('#refused', (e) => e.getAttribute('role')), 'alert');
    assert.equal(await page.$$eval('section.file', (s) => s.length), 0);
  }
  // Within the limits again, the page converts.
  await convertOnPage(page, paths.slice(0, 2));
  assert.equal(await page.$eval('#refused', (e) => e.textContent), '');
  assert.equal(await page.$$eval('section.file', (s) => s.length), 2);
  await page.close();
  rmSync(dir, { recursive: true, force: true });
  rmSync(many, { recursive: true, force: true });
});

// The bytes an edited text is saved as: the page's characters for bytes that are not UTF-8
// back to those bytes, everything else as UTF-8.
function savedBytes(text) {
  const out = [];
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (c >= 0xef80 && c <= 0xefff) out.push(c - 0xef00);
    else out.push(...Buffer.from(ch));
  }
  return Buffer.from(out);
}

test('bytes that are not UTF-8 survive the editor, in either view, edited or not', async () => {
  const dir = scratch();
  // A comment with a byte that is not UTF-8 and, in the document, the UTF-8 of the range the
  // page shows such bytes in.
  const hello = readFileSync(join(root, 'examples/HELLO.AS7'), 'latin1');
  const comment = (c) => Buffer.from(hello.replace('\\COMMENT=Greets the world', `\\COMMENT=Greets ${c} world`), 'latin1');
  const made = runCli(null, comment('\xB5 the'), 'HELLO.AS7').outputs.get('HELLO.47P');
  assert.ok(made.includes(Buffer.from('Greets \xB5 the', 'latin1')));
  const image = join(dir, 'HELLO.47P');
  writeFileSync(image, made);
  const document = join(dir, 'RAW.AS7');
  writeFileSync(document, comment('\xB5 and \xEE\xBE\x80'));
  const fromDocument = runCli(document).outputs.get('HELLO.47P');

  const page = await openPage();
  await convertOnPage(page, [image, document]);
  const cases = [
    { name: 'HELLO.47P', shows: 'Greets \uEFB5 the world', raw: 1, saves: made },
    { name: 'RAW.AS7', shows: 'Greets \uEFB5 and \uEFEE\uEFBE\uEF80 world', raw: 4, saves: fromDocument },
  ];
  for (const c of cases) {
    const area = `${card(c.name)} textarea`;
    for (const view of ['readable', 'escapes']) {
      await page.click(`${card(c.name)} input[value="${view}"]`);
      await page.waitForFunction((s, v) => (v === 'escapes') === document.querySelector(s).value.includes('\\pi\\'),
        {}, area, view);
      const shown = await page.$eval(area, (e) => e.value);
      assert.ok(!shown.includes('\uFFFD'), `${c.name}, ${view}`);
      assert.ok(shown.includes(c.shows), `${c.name}, ${view}`);
      assert.match(await page.$eval(`${card(c.name)} .raw-note`, (e) => e.textContent),
        new RegExp(`^${c.raw} byte\\(s\\) here are not UTF-8`));
      await page.click(`${card(c.name)} button.save`);
      assert.ok((await downloaded('HELLO.47P')).equals(c.saves), `${c.name}, ${view}, unedited`);
    }
  }
  // Edited, the bytes the user did not touch stay.
  const area = `${card('HELLO.47P')} textarea`;
  await page.$eval(area, (e) => {
    e.value = e.value.replace('HELLO, WORLD!', 'HI');
    e.dispatchEvent(new Event('input'));
  });
  const editedText = savedBytes(await page.$eval(area, (e) => e.value));
  await page.click(`${card('HELLO.47P')} button.save`);
  const expected = runCli(null, editedText, 'HELLO.AS7').outputs.get('HELLO.47P');
  const saved = await downloaded('HELLO.47P');
  assert.ok(saved.equals(expected));
  assert.ok(saved.includes(Buffer.from('Greets \xB5 the', 'latin1')));
  assert.ok(!saved.equals(made));
  await finish(page, dir);
});

// Blocks whose names the command line treats its own way.
function namesDocument() {
  const block = (file, n) => `\\START47\\\r\n\\FILE=${file}\r\nDisp ${n}\r\n\\STOP47\\\r\n`;
  return Buffer.from([
    block('SAME.47P', 1), block('SAME.47P', 2), block('NOEXT', 3), block(`${'L'.repeat(300)}.47P`, 4),
    block('sub/X.47P', 5), block(' SPACED.47P ', 6), block('Q?.47P', 7), block('.//SAME.47P', 8),
    block('a:b.47P', 9), block('./', 11), block('.', 12),
    'Words after the blocks, and a last block left open\r\n\\START47\\\r\nDisp 10\r\n',
  ].join(''), 'latin1');
}

test('the outputs and messages are the command line\'s: one per name, its refusals, names a browser changes', async () => {
  const dir = scratch();
  const doc = join(dir, 'NAMES.UUE');
  writeFileSync(doc, namesDocument());
  const dotted = join(dir, 'A.B.47P');
  copyFileSync(join(root, 'examples/WAVE.47P'), dotted);
  const noKind = join(dir, 'NOTES.TXT');
  writeFileSync(noKind, 'not a program');
  // An image with more after its checksum than an image can hold: the page reads no further
  // than an image goes, and what follows is ignored as the command line ignores it.
  const tail = join(dir, 'TAIL.47P');
  writeFileSync(tail, Buffer.concat([readFileSync(join(root, 'examples/WAVE.47P')), Buffer.alloc(200000, 0x41)]));
  const page = await openPage();
  await convertOnPage(page, [doc, dotted, noKind, tail]);

  const expected = runCli(doc);
  assert.deepEqual(await consoleLines(page, 'NAMES.UUE'), expected.lines);
  assert.ok(expected.lines.some((l) => /replaces the one of the block at line 1$/.test(l)));
  assert.ok(expected.lines.some((l) => /: cannot create: File name too long$/.test(l)));
  assert.ok(expected.lines.some((l) => /\\FILE=sub\/X\.47P is not followed \(a name inside a folder/.test(l)));
  assert.ok(expected.lines.some((l) => /\\FILE=\. is not followed \(it names a folder\)/.test(l)));
  // One download for each file the command line leaves, each saved as the browser can.
  const names = card('NAMES.UUE');
  await page.click(`${names} details summary`);
  await page.waitForSelector(`${names} ul.outputs li`);
  const items = await page.$$eval(`${names} ul.outputs li`, (lis) => lis.map((li) => li.textContent));
  assert.equal(items.length, expected.outputs.size);
  const saved = { ' SPACED.47P ': 'SPACED.47P', 'Q?.47P': 'Q_.47P' };
  for (const [name, bytes] of expected.outputs) {
    const item = items.find((t) => t.startsWith(`Download ${name} (`));
    assert.ok(item, name);
    // Written by the blocks at lines 1, 5 and 29 (as .//SAME.47P): the last stays.
    if (name === 'SAME.47P') assert.match(item, /replaces the image of the block at line 5, which had the same name$/);
    if (saved[name]) assert.match(item, new RegExp(`saves it as "${saved[name].replace('.', '\\.')}"`));
    const button = await page.$$(`${names} ul.outputs button.download`);
    await button[items.indexOf(item)].click();
    assert.ok((await downloaded(saved[name] || name)).equals(bytes), name);
  }

  // The kind by the rule the command line goes by: A.B.47P is an image and has its text.
  const wave = runCli(dotted);
  assert.deepEqual(await consoleLines(page, 'A.B.47P'), wave.lines);
  assert.ok(await page.$(`${card('A.B.47P')} textarea`));
  await page.click(`${card('A.B.47P')} button.download`);
  assert.ok((await downloaded('A.B.AS7')).equals(wave.outputs.get('A.B.AS7')));
  assert.equal(await page.$eval(`${card('A.B.47P')} button.save`, (b) => b.textContent), 'Download A.B.47P');
  await page.click(`${card('A.B.47P')} button.save`);
  assert.ok((await downloaded('A.B.47P')).equals(readFileSync(dotted)));
  assert.deepEqual(await consoleLines(page, 'NOTES.TXT'), runCli(noKind).lines);
  const tailed = runCli(tail);
  assert.deepEqual(await consoleLines(page, 'TAIL.47P'), tailed.lines);
  await page.click(`${card('TAIL.47P')} button.download`);
  assert.ok((await downloaded('TAIL.AS7')).equals(tailed.outputs.get('TAIL.AS7')));
  await finish(page, dir);
});

test('an output name with a byte that is not UTF-8 is zipped as that byte, as the command line names its file', async () => {
  const dir = scratch();
  const doc = join(dir, 'RAW.UUE');
  const block = (file, n) => `\\START47\\\r\n\\FILE=${file}\r\nDisp ${n}\r\n\\STOP47\\\r\n`;
  writeFileSync(doc, Buffer.from(block('R\xB5.47P', 1) + block('PLAIN.47P', 2) + block('\xC3\xA9T\xC3\xA9.47P', 3), 'latin1'));
  // The command line's file names, as bytes (node reads a name that is not UTF-8 with U+FFFD).
  const expected = runCli(doc);
  const page = await openPage();
  await convertOnPage(page, [doc]);
  await page.click('#zip');
  const zipped = unzipSync(new Uint8Array(await downloaded('motravex-outputs.zip')));
  // A name not marked as UTF-8 reads as Latin-1: its bytes are the name's bytes.
  const names = Object.keys(zipped).map((n) => (/^R/.test(n) ? Buffer.from(n, 'latin1') : Buffer.from(n)).toString('hex'));
  assert.deepEqual(names.sort(), ['R\xB5.47P', 'PLAIN.47P', '\xC3\xA9T\xC3\xA9.47P']
    .map((n) => Buffer.from(n, 'latin1').toString('hex')).sort());
  assert.ok(Buffer.from(zipped['R\xB5.47P']).equals(expected.outputs.get('R\uFFFD.47P')));
  assert.ok(Buffer.from(zipped['PLAIN.47P']).equals(expected.outputs.get('PLAIN.47P')));
  assert.ok(Buffer.from(zipped['\u00E9T\u00E9.47P']).equals(expected.outputs.get('\u00E9T\u00E9.47P')));
  await finish(page, dir);
});

test('the page reads well at 360, 768 and 1440 px, with axe finding nothing to report', async () => {
  const dir = scratch();
  const doc = join(dir, 'NAMES.UUE');
  writeFileSync(doc, namesDocument());
  const library = join(dir, 'SHELF.UUE');
  writeFileSync(library, bigDocument(100 * 1024));
  const gone = join(dir, 'GONE.47P');
  const files = [join(root, 'examples/SPIRAL.47P'), doc, library, gone];
  const axe = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  for (const width of [360, 768, 1440]) {
    const page = await openPage(undefined, { width, height: 900 });
    await convertOnPage(page, files);
    await page.click(`${card('NAMES.UUE')} details summary`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
      `the page scrolls sideways at ${width} px`);
    // Console lines break at blanks: no word of theirs is split over two lines.
    const split = await page.evaluate(() => {
      const broken = [];
      for (const pre of document.querySelectorAll('pre.console')) {
        const node = pre.firstChild;
        for (const m of node.textContent.matchAll(/\S+/g)) {
          if (m[0].length > 40) continue; // longer than a line: it has to break
          const range = document.createRange();
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          if (tops.size > 1) broken.push(m[0]);
        }
      }
      return broken;
    });
    assert.deepEqual(split, [], `words broken at ${width} px`);
    // A document's many images: one zip button, until the list is opened.
    const shelf = card('SHELF.UUE');
    assert.deepEqual(await page.$$eval(`${shelf} button`, (b) => b.filter((e) => e.closest('details') === null
      && /^Download/.test(e.textContent)).map((e) => e.className)), ['download-zip', 'save']);
    // Every button says what it gives; those that give a zip say so.
    const buttons = await page.$$eval('button', (bs) => bs.filter((b) => !b.hidden).map((b) => b.textContent));
    for (const b of buttons)
      assert.match(b, /^(Download .+ \((.+ bytes|\d+ KB|\.zip)\)|Download .+\.47P|Clear the results|Previous part|Next part|Previous page of (files|outputs)|Next page of (files|outputs)|Show the program text of .+)$/);
    assert.ok(buttons.filter((b) => /images/.test(b)).every((b) => b.endsWith('(.zip)')));

    await page.addScriptTag({ content: axe });
    const violations = await page.evaluate(async () =>
      (await window.axe.run(document)).violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(' ')}`));
    assert.deepEqual(violations, [], `axe at ${width} px`);
    await page.close();
  }
  // The picture of the page for the README.
  const shot = await openPage(undefined, { width: 900, height: 1500 });
  await convertOnPage(shot, [join(root, 'examples/SPIRAL.47P'), gone, library]);
  await shot.screenshot({ path: join(webDir, 'web-page.png') });
  await shot.close();
  rmSync(dir, { recursive: true, force: true });
});
