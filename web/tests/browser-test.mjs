// The page in a real browser: Debian's Chromium, headless, driven through
// puppeteer-core, against the page served on 127.0.0.1. Every report the
// page shows is compared with what the native program writes to standard
// output for the same file and the same answers (native_run.py runs it at
// a pseudo-terminal), byte for byte, and so is the exit code.
//
//   node web/tests/browser-test.mjs            (after make web and the native build)
// Settings: VARNLEX_SITE (build-web/site), VARNLEX_NATIVE (build/varnlex),
// CHROMIUM (the chromium on PATH), VARNLEX_WEB_LARGE_MB (the large file, 400),
// VARNLEX_WEB_DAMAGED (damaged files, 300), VARNLEX_WEB_ARTIFACTS (where the
// screenshot goes: build-web/test-artifacts).
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { makeSuite, makeDamaged, makeLarge } from './make-files.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const site = path.resolve(process.env.VARNLEX_SITE || path.join(root, 'build-web', 'site'));
const native = path.resolve(process.env.VARNLEX_NATIVE || path.join(root, 'build', 'varnlex'));
const artifacts = path.resolve(process.env.VARNLEX_WEB_ARTIFACTS || path.join(root, 'build-web', 'test-artifacts'));
const largeMegabytes = Number(process.env.VARNLEX_WEB_LARGE_MB || 400);
const damagedCount = Number(process.env.VARNLEX_WEB_DAMAGED || 300);
const PROMPT = 'Try to continue [Y(es)/n(o)/a(lways)]? ';
const BLANKING = '\r' + ' '.repeat(39) + '\r';

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).stdout.trim();
    if (found) return found;
  }
  throw new Error('no chromium on PATH (tools/install-deps.sh web installs it)');
}

// ---- The files, in one folder served under /files/
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnlex-web-'));
const filesDir = path.join(work, 'files');
fs.mkdirSync(filesDir);
const copy = (from) => {
  const name = path.basename(from);
  fs.copyFileSync(from, path.join(filesDir, name));
  return name;
};
// The fuzzer's seeds and saved findings begin with a byte that chooses its
// key script; the file is the rest.
const copyFuzzInput = (from) => {
  const name = path.basename(from);
  fs.writeFileSync(path.join(filesDir, name), fs.readFileSync(from).subarray(1));
  return name;
};
const suite = makeSuite(filesDir);
const shipped = ['sample.png', 'damaged.png', 'every_chunk.png'].map((n) => copy(path.join(root, 'examples', n)));
const seedsDir = path.join(root, 'fuzz', 'seeds', 'check');
const seeds = fs.readdirSync(seedsDir).filter((n) => n.endsWith('.png')).sort();
const modern = seeds.filter((n) => /^(chunks-|anim-|text-)/.test(n)).map((n) => copyFuzzInput(path.join(seedsDir, n)));
const pillowDir = path.join(root, 'tests', 'fixtures', 'pillow');
modern.push(...fs.readdirSync(pillowDir).filter((n) => n.endsWith('.png')).map((n) => copy(path.join(pillowDir, n))));
const casesDir = path.join(root, 'tests', 'regressions', 'cases');
const otherSeeds = [
  ...seeds.filter((n) => !modern.includes(n)).map((n) => copyFuzzInput(path.join(seedsDir, n))),
  ...fs.readdirSync(casesDir).filter((n) => n.endsWith('.png')).sort().map((n) => copyFuzzInput(path.join(casesDir, n))),
];
const damaged = makeDamaged(filesDir, [...suite, ...shipped, ...modern, ...otherSeeds].map((n) => path.join(filesDir, n)),
  damagedCount);

// ---- The server: the site at /, the files at /files/. It is also the
// browser's proxy for every address, loopback included, and refuses every
// request for another host, so nothing the test runs reaches out (the
// browser's own background requests included). What the page and its
// worker ask for is recorded on the pages (newPage).
const refused = [];
let origin = '';
// Other servers of the tests' own on 127.0.0.1 (python3 -m http.server):
// their requests are passed on.
const localOrigins = new Set();
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png' };
const server = http.createServer((request, response) => {
  const url = new URL(request.url, origin);
  if (localOrigins.has(url.origin)) {
    const onward = http.request(url, { method: request.method, headers: request.headers }, (answer) => {
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    });
    onward.on('error', () => { response.writeHead(502); response.end(); });
    request.pipe(onward);
    return;
  }
  if (url.origin !== origin) {
    refused.push(request.url);
    response.writeHead(403);
    response.end();
    return;
  }
  const name = decodeURIComponent(url.pathname);
  const file = name.startsWith('/files/') ? path.join(filesDir, path.basename(name))
    : path.join(site, name === '/' ? 'index.html' : path.normalize(name));
  fs.stat(file, (error, status) => {
    if (error || !status.isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Length': status.size });
    fs.createReadStream(file).pipe(response);
  });
});
server.on('connect', (request, socket) => {
  refused.push(`CONNECT ${request.url}`);
  socket.destroy();
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const port = server.address().port;
origin = `http://127.0.0.1:${port}`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varnlex-chromium-'));
const browser = await puppeteer.launch({
  executablePath: findChromium(),
  userDataDir: profile,
  headless: true,
  args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-features=NetworkTimeServiceQuerying',
    '--disable-client-side-phishing-detection', '--disable-default-apps', '--disable-extensions',
    '--disable-dev-shm-usage', `--proxy-server=127.0.0.1:${port}`,
    '--proxy-bypass-list=<-loopback>',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
});

test.after(async () => {
  await browser.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(profile, { recursive: true, force: true });
});

// ---- The native program's reports
function nativeRuns(jobs) {
  const input = jobs.map(([script, name]) => `${script}\t${path.join(filesDir, name)}\n`).join('');
  const out = execFileSync('python3', [path.join(here, 'native_run.py'), native], { input, maxBuffer: 1 << 30 });
  return out.toString().trim().split('\n').map((line) => {
    const run = JSON.parse(line);
    return { exit: run.exit, stdout: Buffer.from(run.stdout, 'base64') };
  });
}

// One run of the native program over several files at the pseudo-terminal,
// the keys going on from file to file.
function nativeRunOfMany(script, names) {
  const input = `${script}\t${names.map((n) => path.join(filesDir, n)).join('\t')}\n`;
  const run = JSON.parse(execFileSync('python3', [path.join(here, 'native_run.py'), native], { input }).toString());
  let text = Buffer.from(run.stdout, 'base64').toString('utf8');
  for (const n of names) text = text.replace(`Input file: ${path.join(filesDir, n)}\n`, `Input file: /${n}\n`);
  return { exit: run.exit, text };
}

// The report with its first line, the name, set to the one the page shows.
function asShown(stdout, name) {
  const text = stdout.toString('utf8');
  const first = text.indexOf('\n');
  assert.equal(text.slice(0, first), `Input file: ${path.join(filesDir, name)}`);
  return `Input file: /${name}` + text.slice(first);
}

// What a terminal shows of a report, worked out from the forms the program
// writes: an answered prompt is blanked, and the line after it overwrites
// the blanks; no other carriage return occurs.
function terminalText(report) {
  const drawn = report.split(PROMPT + BLANKING).map((part, i) => {
    if (i === 0) return part;
    const end = part.indexOf('\n');
    const line = end < 0 ? part : part.slice(0, end);
    const pad = ' '.repeat(Math.max(0, 39 - [...line].length));
    return line + pad + (end < 0 ? '' : part.slice(end));
  }).join('');
  assert.ok(!drawn.includes('\r'), 'a carriage return outside the blanking of a prompt');
  return drawn;
}

// Every request of the pages the tests open and of their workers.
const requested = [];
async function newPage() {
  const page = await browser.newPage();
  page.on('request', (request) => requested.push(request.url()));
  page.on('pageerror', (error) => { page.errors.push(String(error)); });
  page.errors = [];
  return page;
}

// wasm: the module's build the page is to use, 'jspi' (where the browser
// can suspend wasm itself, as this Chromium can: the page's choice) or
// 'asyncify' (the one for other browsers).
async function pageRun(page, name, script, wasm = 'jspi') {
  const query = new URLSearchParams({ file: `/files/${name}` });
  if (script !== null) query.set('answers', script);
  if (wasm !== 'jspi') query.set('wasm', wasm);
  await page.goto(`${origin}/index.html?${query}`);
  await page.waitForSelector('#report[data-exit]', { timeout: 120000 });
  assert.equal(await page.evaluate(() => document.body.dataset.wasm), wasm, `${name}: the page's build`);
  return page.evaluate(() => ({
    exit: Number(document.getElementById('report').dataset.exit),
    text: document.getElementById('report').textContent,
    raw: window.varnlexReportBase64(),
    status: document.getElementById('status').textContent,
  }));
}

// Compares the page with the native program for every (script, file), on a
// few pages side by side; returns the differences.
async function compareAll(jobs, pageCount = 4, wasm = 'jspi') {
  const expected = nativeRuns(jobs);
  const differences = [];
  let next = 0;
  const workers = [];
  for (let p = 0; p < pageCount; p++) {
    workers.push((async () => {
      const page = await newPage();
      while (next < jobs.length) {
        const i = next++;
        const [script, name] = jobs[i];
        const got = await pageRun(page, name, script, wasm);
        const report = asShown(expected[i].stdout, name);
        const raw = Buffer.from(got.raw, 'base64').toString('utf8');
        const where = `${name} with ${script}`;
        if (raw !== report) differences.push(`${where}: report bytes differ\n--- native\n${JSON.stringify(report)}\n--- page\n${JSON.stringify(raw)}`);
        else if (got.text !== terminalText(report)) differences.push(`${where}: the pane differs\n${JSON.stringify(got.text)}`);
        if (got.exit !== expected[i].exit) differences.push(`${where}: exit ${got.exit}, native ${expected[i].exit}`);
      }
      await page.close();
    })());
  }
  await Promise.all(workers);
  // Files whose runs answered prompts and halted, or the scripts prove little.
  const reports = expected.map((run) => run.stdout.toString());
  const answered = reports.filter((r) => r.includes(PROMPT + BLANKING)).length;
  const halted = reports.filter((r) => r.includes(PROMPT + '*** Halted.')).length;
  assert.ok(answered >= jobs.length / 20, `only ${answered} runs answered a prompt`);
  assert.ok(halted >= jobs.length / 20, `only ${halted} runs halted at a prompt`);
  return differences;
}

const SCRIPTS = ['a', 'y*', 'n1'];
const everyScript = (names) => names.flatMap((name) => SCRIPTS.map((script) => [script, name]));

// The module's own vector path (the Adler-32's), which only this build
// has: its test program, built beside the site, run in Node.
test('the WebAssembly Adler-32 path gives the checksum\'s definition', () => {
  const program = path.join(site, '..', 'web-tests', 'paths-test.js');
  const run = spawnSync(process.execPath, [program], { encoding: 'utf8' });
  assert.equal(run.status, 0, `${run.stdout}${run.stderr}`);
  assert.match(run.stdout, /checksum paths: ok/);
});

test('suite, shipped and modern-chunk files: the page reports what the program writes', async () => {
  const jobs = everyScript([...suite, ...shipped, ...modern, ...otherSeeds]);
  const differences = await compareAll(jobs);
  assert.deepEqual(differences.slice(0, 5), [], `${differences.length} of ${jobs.length} runs differ`);
});

test('damaged files: the page reports what the program writes', async () => {
  const jobs = everyScript(damaged);
  const differences = await compareAll(jobs);
  assert.deepEqual(differences.slice(0, 5), [], `${differences.length} of ${jobs.length} runs differ`);
  // The damage made warnings, halts and fatal errors, or the test proves little.
  const exits = nativeRuns(damaged.map((n) => ['y*', n])).map((r) => r.exit);
  assert.ok(exits.filter((e) => e === 20).length > damaged.length / 10, 'few damaged files failed');
  assert.ok(exits.filter((e) => e === 0).length > 0, 'no damaged file passed');
});

// The other build of the module, for browsers that cannot suspend wasm
// themselves (its waits by Asyncify): the same reports, on the damaged
// files (prompts, halts and failed reads among them) and the suite.
test('the Asyncify build: the page reports what the program writes', async () => {
  const jobs = everyScript([...suite, ...damaged.slice(0, 100)]);
  const differences = await compareAll(jobs, 4, 'asyncify');
  assert.deepEqual(differences.slice(0, 5), [], `${differences.length} of ${jobs.length} runs differ`);
});

// Each check runs in an instance of its own, made while the page waits:
// a check after many others in one page, after warnings, halts and fatal
// errors, still reports what the program writes for that file alone.
test('many checks in one page, one pick after another: each report is the program\'s', async () => {
  const names = [...shipped, ...damaged.slice(0, 9), ...shipped];
  const expected = nativeRuns(names.map((name) => ['y*', name]));
  const page = await newPage();
  await page.goto(`${origin}/index.html?answers=y*`);
  await page.waitForSelector('body[data-ready]', { timeout: 120000 });
  const differences = [];
  for (const [i, name] of names.entries()) {
    // The end of this check, watched from before the pick (the pane still
    // holds the last report's exit until the check starts).
    await page.evaluate(() => {
      window.checkEnded = new Promise((resolve) => {
        const report = document.getElementById('report');
        new MutationObserver((records, observer) => {
          if (!report.hasAttribute('data-exit')) return;
          observer.disconnect();
          resolve();
        }).observe(report, { attributes: true, attributeFilter: ['data-exit'] });
      });
    });
    await (await page.$('#files')).uploadFile(path.join(filesDir, name));
    await page.evaluate(() => window.checkEnded);
    const got = await page.evaluate(() => ({ exit: Number(document.getElementById('report').dataset.exit),
      raw: window.varnlexReportBase64() }));
    const report = asShown(expected[i].stdout, name);
    if (Buffer.from(got.raw, 'base64').toString('utf8') !== report) differences.push(`check ${i + 1}, ${name}: report bytes differ`);
    if (got.exit !== expected[i].exit) differences.push(`check ${i + 1}, ${name}: exit ${got.exit}, native ${expected[i].exit}`);
  }
  await page.close();
  assert.deepEqual(differences, []);
  // Answered warnings, clean ends and fatal ends among the checks, or the
  // test proves little.
  const exits = new Set(expected.map((run) => run.exit));
  assert.ok(exits.has(0) && exits.has(20), `exits ${[...exits]}`);
  assert.ok(expected.some((run) => run.stdout.toString().includes(PROMPT + BLANKING)), 'no check answered a prompt');
});

test('prompts: buttons and keys answer as the keys do at the terminal; focus is on Yes', async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  const cases = [
    { actions: ['click:yes', 'key:Enter'], same: 'y*' },
    { actions: ['key:y', 'key:Y'], same: 'y*' },
    // Keys the program ignores change nothing.
    { actions: ['key:x', 'key:ArrowDown', 'key:Enter', 'key:Enter'], same: 'y*' },
    { actions: ['click:always'], same: 'a' },
    { actions: ['key:A'], same: 'a' },
    { actions: ['click:no'], same: 'n1' },
    { actions: ['key:Escape'], same: 'n1' },
    { actions: ['key:y', 'key:n'], same: 'n2' },
    // A focused button is answered by Enter and Space as a click: Tab to
    // No, then Enter, is no; Space on Yes is yes.
    { actions: ['key:Space', 'tab:Tab', 'key:Enter'], same: 'n2' },
    { actions: ['tab:Tab', 'tab:Tab', 'key:Enter'], same: 'a' },
  ];
  const name = 'damaged.png';
  const expected = nativeRuns(cases.map((c) => [c.same, name]));
  const page = await newPage();
  await page.setViewport({ width: 1000, height: 900 });
  for (const [i, c] of cases.entries()) {
    await page.goto(`${origin}/index.html?file=/files/${name}`);
    let tabbed = false;
    for (const action of c.actions) {
      await page.waitForSelector('#prompt:not([hidden])', { timeout: 20000 });
      if (!tabbed) assert.equal(await page.evaluate(() => document.activeElement.id), 'yes', 'focus on Yes');
      tabbed = action.startsWith('tab:');
      assert.equal(await page.$eval('#report', (e) => e.hasAttribute('data-exit')), false);
      if (i === 0 && action === c.actions[0]) {
        await page.screenshot({ path: path.join(artifacts, 'warning.png'), fullPage: true });
      }
      const [kind, what] = action.split(':');
      if (kind === 'tab') await page.keyboard.press('Tab');
      else if (kind === 'click') await page.click(`#${what === 'always' ? 'always-answer' : what}`);
      else await page.keyboard.press(what);
    }
    await page.waitForSelector('#report[data-exit]', { timeout: 20000 });
    const got = await page.evaluate(() => ({ exit: Number(document.getElementById('report').dataset.exit),
      raw: window.varnlexReportBase64(), status: document.getElementById('status').textContent }));
    assert.equal(Buffer.from(got.raw, 'base64').toString('utf8'), asShown(expected[i].stdout, name), c.actions.join(' '));
    assert.equal(got.exit, expected[i].exit, c.actions.join(' '));
    assert.match(got.status, got.exit === 20 ? /: failed/ : /: warnings/);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('readable at 200% zoom, the pane labelled, the report copied as shown', async () => {
  const name = 'damaged.png';
  const [expected] = nativeRuns([['y*', name]]);
  await browser.defaultBrowserContext().overridePermissions(origin, ['clipboard-read', 'clipboard-write']);
  const page = await newPage();
  // 200% of a 1280-pixel-wide window.
  await page.setViewport({ width: 640, height: 480, deviceScaleFactor: 2 });
  await page.goto(`${origin}/index.html?file=/files/${name}`);
  await page.waitForSelector('#prompt:not([hidden])', { timeout: 20000 });
  const layout = await page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const report = document.getElementById('report');
    return {
      scrollWidth: document.documentElement.scrollWidth, width: window.innerWidth,
      buttons: ['yes', 'no', 'always-answer'].map((id) => [document.getElementById(id).tagName, box(id).right]),
      label: document.getElementById(report.getAttribute('aria-labelledby')).textContent,
    };
  });
  assert.ok(layout.scrollWidth <= layout.width, `the page scrolls sideways: ${layout.scrollWidth} > ${layout.width}`);
  for (const [tag, right] of layout.buttons) {
    assert.equal(tag, 'BUTTON');
    assert.ok(right <= layout.width, 'a prompt button lies outside the window');
  }
  assert.equal(layout.label, 'Report');
  await page.screenshot({ path: path.join(artifacts, 'warning-200-percent.png') });
  await page.keyboard.press('y');
  await page.waitForSelector('#prompt:not([hidden])', { timeout: 20000 });
  await page.keyboard.press('y');
  await page.waitForSelector('#report[data-exit]', { timeout: 20000 });
  await page.bringToFront();
  await page.click('#copy');
  await page.waitForFunction(() => document.getElementById('copy-note').textContent === 'Report copied.');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, terminalText(asShown(expected.stdout, name)));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a dropped file; its name shown as the program shows names (controls as ?, UTF-8 kept)', async () => {
  const [expected] = nativeRuns([['y*', 'damaged.png']]);
  const page = await newPage();
  await page.goto(`${origin}/index.html?answers=y*`);
  await page.waitForSelector('body[data-ready]');
  await page.evaluate(async () => {
    const bytes = await (await fetch('/files/damaged.png')).arrayBuffer();
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'bad\u0001n\u00e4me\u0085.png'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true }));
  });
  await page.waitForSelector('#report[data-exit]', { timeout: 20000 });
  const raw = Buffer.from(await page.evaluate(() => window.varnlexReportBase64()), 'base64').toString('utf8');
  const report = asShown(expected.stdout, 'damaged.png');
  assert.equal(raw, report.replace('Input file: /damaged.png', 'Input file: /bad?n\u00e4me?.png'));
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The program's own lines for several files (--brief, --json), with each
// file's name as the page shows it.
function nativeLines(args, names) {
  const run = spawnSync(native, [...args, '--jobs=1', '--', ...names.map((n) => path.join(filesDir, n))],
    { maxBuffer: 1 << 30 });
  assert.ok(run.status === 0 || run.status === 1 || run.status === 20, `native exit ${run.status}`);
  return run.stdout.toString('utf8').split('\n').slice(0, -1);
}

test('several files: verdicts as --brief gives them, each opening its report; the switch answers always; Save JSON is --json', async () => {
  const names = [...suite, ...shipped, ...modern, ...otherSeeds, ...damaged.slice(0, 60)].slice(0, Number(process.env.N || 1000));
  const downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  const page = await newPage();
  await page.goto(`${origin}/index.html`);
  await page.click('#always');
  await (await page.$('#files')).uploadFile(...names.map((n) => path.join(filesDir, n)));
  await page.waitForSelector('body[data-done]', { timeout: 120000 });
  const verdicts = await page.$$eval('#list button', (buttons) => buttons.map((b) => b.textContent));
  const brief = nativeLines(['--brief', '--answer=always'], names)
    .map((line, i) => line.replace(`${path.join(filesDir, names[i])}:`, `/${names[i]}:`));
  assert.equal(verdicts.length, names.length);
  const differing = verdicts.map((v, i) => [v, brief[i]]).filter(([v, b]) => v !== b);
  assert.deepEqual(differing.slice(0, 5), [], `${differing.length} verdicts differ`);
  assert.ok(names.length < 50 || new Set(brief.map((line) => line.split(': ')[1].replace(/[0-9]+ /, ''))).size >= 3,
    'the files end differently');

  // Each line opens its report: the one the program writes with
  // VARNLEX_ANSWER=always, and its exit code.
  for (const i of [0, names.indexOf('damaged.png'), names.length - 1].filter((i) => i >= 0)) {
    const run = spawnSync(native, [path.join(filesDir, names[i])], { env: { ...process.env, VARNLEX_ANSWER: 'always' } });
    await page.click(`#list li:nth-child(${i + 1}) button`);
    const got = await page.evaluate(() => ({ exit: Number(document.getElementById('report').dataset.exit),
      raw: window.varnlexReportBase64() }));
    assert.equal(Buffer.from(got.raw, 'base64').toString('utf8'), asShown(run.stdout, names[i]));
    assert.equal(got.exit, run.status, names[i]);
  }

  // Save JSON: the file saved holds what --json writes.
  await page.click('#save-json');
  await page.waitForFunction(() => typeof window.varnlexJson === 'string' || /could not/.test(document.getElementById('copy-note').textContent), { timeout: 120000 });
  assert.equal(await page.$eval('#copy-note', (e) => e.textContent), 'JSON saved.');
  const savedFile = path.join(downloads, 'varnlex.jsonl');
  for (let i = 0; i < 100 && !fs.existsSync(savedFile); i++) await new Promise((r) => setTimeout(r, 100));
  const saved = fs.readFileSync(savedFile, 'utf8').split('\n');
  assert.equal(saved.pop(), '');
  const json = nativeLines(['--json'], names);
  assert.equal(saved.length, json.length);
  const differingJson = [];
  for (const [i, line] of json.entries()) {
    const expected = JSON.parse(line);
    expected.file = `/${names[i]}`;
    const got = JSON.parse(saved[i]);
    try {
      assert.deepEqual(got, expected);
      // Byte for byte too, but for the name.
      assert.equal(saved[i], line.replace(JSON.stringify(path.join(filesDir, names[i])), JSON.stringify(`/${names[i]}`)));
    } catch (error) {
      differingJson.push(`${names[i]}: ${saved[i]}`);
    }
  }
  assert.deepEqual(differingJson.slice(0, 3), [], `${differingJson.length} JSON lines differ`);
  assert.ok(json.some((line) => JSON.parse(line).messages.some((m) => m.offset > 0)), 'no message with an offset');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('two files of one name from two folders: each checked, in order', async () => {
  const other = fs.mkdtempSync(path.join(work, 'other-'));
  fs.copyFileSync(path.join(filesDir, 'sample.png'), path.join(other, 'damaged.png'));
  const paths = [path.join(filesDir, 'damaged.png'), path.join(other, 'damaged.png')];
  const page = await newPage();
  await page.goto(`${origin}/index.html?answers=y*`);
  await (await page.$('#files')).uploadFile(...paths);
  await page.waitForSelector('body[data-done]', { timeout: 60000 });
  const verdicts = await page.$$eval('#list button', (buttons) => buttons.map((b) => b.textContent));
  await page.click('#save-json');
  await page.waitForFunction(() => typeof window.varnlexJson === 'string', { timeout: 60000 });
  const saved = await page.evaluate(() => window.varnlexJson);
  const json = spawnSync(native, ['--json', '--jobs=1', '--', ...paths]).stdout.toString()
    .split('\n').map((line, i) => line.replace(JSON.stringify(paths[i]), '"/damaged.png"')).join('\n');
  assert.equal(saved, json);
  assert.match(verdicts[1], /^\/damaged\.png: ok$/);
  await page.close();
});

test('several files at the keyboard: n halts that file only, a answers always for the rest', async () => {
  fs.copyFileSync(path.join(filesDir, 'damaged.png'), path.join(filesDir, 'damaged-again.png'));
  const names = ['damaged.png', 'fault-crc.png', 'damaged-again.png'];
  const [halted, always, again] = nativeRuns([['n2', names[0]], ['a', names[1]], ['a', names[2]]]);
  // After an a, a file's warnings ask nothing: each is its warning line alone.
  const unasked = spawnSync(native, [path.join(filesDir, names[2])], { env: { ...process.env, VARNLEX_ANSWER: 'always' } });
  const page = await newPage();
  await page.goto(`${origin}/index.html`);
  await (await page.$('#files')).uploadFile(...names.map((n) => path.join(filesDir, n)));
  // The first file's first prompt answered while another file's report is
  // looked at: the prompt brings the first file's report back.
  await page.waitForSelector('#prompt:not([hidden])', { timeout: 20000 });
  await page.click('#list li:nth-child(2) button');
  assert.equal(await page.$eval('#prompt', (p) => p.hidden), true);
  await page.keyboard.press('y');
  for (const key of ['n', 'a']) {
    await page.waitForSelector('#prompt:not([hidden])', { timeout: 20000 });
    // The pane, drawn as the report came, shows what a terminal shows.
    await page.waitForFunction(() => document.getElementById('report').textContent.endsWith('? '));
    const sofar = await page.evaluate(() => [window.varnlexReportBase64(), document.getElementById('report').textContent]);
    assert.equal(sofar[1], terminalText(Buffer.from(sofar[0], 'base64').toString('utf8')));
    await page.keyboard.press(key);
  }
  await page.waitForSelector('body[data-done]', { timeout: 60000 });
  const got = [];
  for (let i = 0; i < names.length; i++) {
    await page.click(`#list li:nth-child(${i + 1}) button`);
    got.push(await page.evaluate(() => ({ exit: Number(document.getElementById('report').dataset.exit),
      raw: window.varnlexReportBase64(), pane: document.getElementById('report').textContent })));
  }
  const text = (run) => Buffer.from(run.raw, 'base64').toString('utf8');
  for (const run of got) assert.equal(run.pane, terminalText(text(run)));
  // The program's own run of the three files, typed y n a: the same
  // reports one after another, and the highest exit code.
  const together = nativeRunOfMany('yna', names);
  assert.equal(got.map(text).join(''), together.text);
  assert.equal(Math.max(...got.map((run) => run.exit)), together.exit);
  assert.equal(text(got[0]), asShown(halted.stdout, names[0]));
  assert.equal(got[0].exit, 20);
  assert.equal(text(got[1]), asShown(always.stdout, names[1]));
  assert.equal(got[1].exit, always.exit);
  const expectedAgain = asShown(unasked.stdout, names[2]).split(PROMPT + BLANKING).join('');
  assert.notEqual(expectedAgain, asShown(unasked.stdout, names[2]), 'the file warns');
  assert.equal(text(got[2]), expectedAgain);
  assert.equal(got[2].exit, again.exit);
  const verdicts = await page.$$eval('#list button', (buttons) => buttons.map((b) => b.textContent));
  assert.equal(verdicts[0], '/damaged.png: halted: Adler32 check on uncompressed data fails.');
  assert.match(verdicts[2], /^\/damaged-again\.png: 2 warnings: Chunk CRC fails\.$/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a large file is checked in the worker while the page stays responsive', async (t) => {
  const name = 'large.png';
  await makeLarge(path.join(filesDir, name), largeMegabytes);
  const size = fs.statSync(path.join(filesDir, name)).size;
  assert.ok(size >= largeMegabytes * 1048576 * 0.99);
  const [expected] = nativeRuns([['n1', name]]);
  const page = await newPage();
  // A timer on the page from its start: the longest gap between its ticks.
  await page.evaluateOnNewDocument(() => {
    window.tickGaps = { longest: 0, ticks: 0, last: performance.now() };
    setInterval(() => {
      const now = performance.now();
      window.tickGaps.longest = Math.max(window.tickGaps.longest, now - window.tickGaps.last);
      window.tickGaps.last = now;
      window.tickGaps.ticks++;
    }, 20);
  });
  // Progress as the check goes: sampled while it runs.
  await page.goto(`${origin}/index.html?file=/files/${name}&answers=n1`);
  const seen = new Set();
  while (!(await page.$('#report[data-exit]'))) {
    const value = await page.$eval('#progress', (p) => [p.value, p.max]);
    if (value[1] === size) seen.add(value[0]);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const got = await page.evaluate(() => ({ exit: Number(document.getElementById('report').dataset.exit),
    raw: window.varnlexReportBase64(), gaps: window.tickGaps, memory: window.varnlexRuns[0].memoryBytes,
    progress: [document.getElementById('progress').value, document.getElementById('progress').max] }));
  assert.equal(Buffer.from(got.raw, 'base64').toString('utf8'), asShown(expected.stdout, name));
  assert.equal(got.exit, expected.exit);
  assert.equal(got.exit, 0);
  assert.deepEqual(got.progress, [size, size]);
  // Read in slices, never whole: the module's memory stays at its start.
  assert.ok(got.memory <= 32 * 1048576, `the module grew to ${got.memory} bytes`);
  assert.ok([...seen].some((v) => v > 0 && v < size), 'the progress bar moved between 0 and the end');
  t.diagnostic(`${size} bytes; the timer's longest gap ${Math.round(got.gaps.longest)} ms in ${got.gaps.ticks} ticks; ` +
    `the module's memory ${got.memory} bytes`);
  assert.ok(got.gaps.ticks > 20, 'the timer ran');
  assert.ok(got.gaps.longest < 1000, `the page blocked for ${Math.round(got.gaps.longest)} ms`);
  assert.deepEqual(page.errors, []);
  await page.close();
  fs.rmSync(path.join(filesDir, name));
});

// The program counts a failed read as the end of the file.
test('a file changed on disk while it is checked: the failed read ends the check as the end of the file', async () => {
  // A stored image stream of 40 MB in IDATs of 1 MiB behind an IHDR whose
  // CRC is wrong: the check stops at that warning after the worker's first
  // read (256 KiB; the reader may have read the next 512 KiB, before or
  // after the change), so the change is met by a read within the first
  // IDAT's data, far before the file's end; with each build of the module
  // (their waits for a slice differ).
  for (const wasm of ['jspi', 'asyncify']) {
    const name = 'changed.png';
    const file = path.join(filesDir, name);
    await makeLarge(file, 40);
    const bytes = fs.readFileSync(file);
    bytes[8 + 8 + 13] ^= 1;
    fs.writeFileSync(file, bytes);
    const page = await newPage();
    await page.goto(`${origin}/index.html${wasm === 'jspi' ? '' : '?wasm=asyncify'}`);
    await (await page.$('#files')).uploadFile(file);
    await page.waitForSelector('#prompt:not([hidden])', { timeout: 20000 });
    fs.appendFileSync(file, Buffer.alloc(16));
    await page.keyboard.press('y');
    await page.waitForSelector('#report[data-exit]', { timeout: 60000 });
    const got = await page.evaluate(() => ({ exit: Number(document.getElementById('report').dataset.exit),
      text: document.getElementById('report').textContent, status: document.getElementById('status').textContent,
      wasm: document.body.dataset.wasm }));
    assert.equal(got.wasm, wasm);
    assert.equal(got.exit, 20, wasm);
    assert.match(got.text, /!!! Chunk CRC fails\.\n/);
    // The read that fails is in the middle of the first IDAT chunk's data
    // (its line written over the blanked prompt, as a terminal shows it).
    assert.match(got.text, /\n"IDAT"1048576 bytes {20}\n   CMF\/FLG: 0x7801\n   fastest compression\n\*\*\* Premature end of file\.\n$/);
    assert.match(got.status, /: failed/);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('served by python3 -m http.server, the page works as it is', async () => {
  const dir = path.join(work, 'static');
  fs.cpSync(site, dir, { recursive: true });
  fs.mkdirSync(path.join(dir, 'files'));
  fs.copyFileSync(path.join(filesDir, 'damaged.png'), path.join(dir, 'files', 'damaged.png'));
  const python = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', '--directory', dir, '0'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    // It prints its port once it listens.
    const staticOrigin = await new Promise((resolve, reject) => {
      let said = '';
      const hear = (data) => {
        said += data;
        const found = /port ([0-9]+)/.exec(said);
        if (found) resolve(`http://127.0.0.1:${found[1]}`);
      };
      python.stdout.on('data', hear);
      python.stderr.on('data', hear);
      python.on('exit', () => reject(new Error(`http.server ended: ${said}`)));
    });
    localOrigins.add(staticOrigin);
    const [expected] = nativeRuns([['y*', 'damaged.png']]);
    const page = await newPage();
    await page.goto(`${staticOrigin}/index.html?file=files/damaged.png&answers=y*`);
    await page.waitForSelector('#report[data-exit]', { timeout: 30000 });
    const got = await page.evaluate(() => ({ exit: Number(document.getElementById('report').dataset.exit),
      raw: window.varnlexReportBase64() }));
    assert.equal(Buffer.from(got.raw, 'base64').toString('utf8'), asShown(expected.stdout, 'damaged.png'));
    assert.equal(got.exit, expected.exit);
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    python.kill();
  }
});

test('the page and its worker made no request to any other host', () => {
  // The worker's own loads are among those recorded, so a request from it
  // would be too.
  assert.ok(requested.some((url) => url.endsWith("/varnlex.wasm")));
  const own = new Set([origin, ...localOrigins]);
  assert.deepEqual(requested.filter((url) => !own.has(new URL(url).origin)), []);
});
