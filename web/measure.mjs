// The page's time against the native program's on the whole-program
// benchmark's photo-like and screenshot images (bench/program's
// MakeBenchPngs). Prints, per file, the minimum of REPS interleaved runs of
// each: the native program with one thread (the sequential path, the one
// the page has), and the page's check in headless Chromium (from the
// page's taking of the picked file to the report and exit status in the
// page, the page already open), the page's own clock. Run it pinned, so
// both sides share one core:
//
//   taskset -c 2 node web/measure.mjs [BUILD_DIR [WEB_DIR]]
// Settings: REPS (5), CHROMIUM (chromium on PATH), FILES (some of photo.png,screen.png,sample.png),
// CHROMIUM_CPUS (the browser on other cores than the driver's), SAME_PAGE=N or SAME_PICK=N
// (N checks in one page, picked one after another or in one pick; PAUSE ms between picks, MIX
// the files in turn), WASM=asyncify (the module's Asyncify build, which browsers without JSPI get).
// Needs make web and the native build with the benchmark's tools.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const require = createRequire(path.join(here, 'tests', 'package.json'));
const puppeteer = require('puppeteer-core');

const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const site = path.resolve(process.argv[3] || path.join(root, 'build-web'), 'site');
const reps = Number(process.env.REPS || 5);
const native = path.join(build, 'varnlex');
const maker = path.join(build, 'bench', 'program', 'MakeBenchPngs');
for (const tool of [native, maker, path.join(site, 'varnlex.wasm')]) {
  if (!fs.existsSync(tool)) {
    console.error(`measure.mjs: ${tool} not found (make web; cmake --build ${build})`);
    process.exit(2);
  }
}
let chromium = process.env.CHROMIUM
  || spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout.trim();

const data = fs.mkdtempSync(path.join(os.tmpdir(), 'varnlex-web-measure-'));
execFileSync(maker, [data], { stdio: ['ignore', 'ignore', 'inherit'] });
fs.copyFileSync(path.join(root, 'examples', 'sample.png'), path.join(data, 'sample.png'));
// The shipped sample last: the fixed cost of one check.
const files = [['photo.png', 'photo-like RGB, level 6'], ['screen.png', 'screenshot-like RGBA, level 9'],
  ['sample.png', 'the shipped sample (start cost)']]
  .filter(([name]) => !process.env.FILES || process.env.FILES.split(',').includes(name));

const server = http.createServer((request, response) => {
  const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  const file = name.startsWith('/files/') ? path.join(data, path.basename(name)) : path.join(site, path.normalize(name));
  fs.readFile(file, (error, bytes) => {
    if (error) {
      response.writeHead(404);
      response.end();
      return;
    }
    const type = file.endsWith('.wasm') ? 'application/wasm' : file.endsWith('.js') ? 'text/javascript'
      : file.endsWith('.html') ? 'text/html' : 'application/octet-stream';
    response.writeHead(200, { 'Content-Type': type });
    response.end(bytes);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varnlex-chromium-'));
// CHROMIUM_CPUS: the browser started on these cores (taskset -c), the
// driver and the native program staying where the driver was pinned: the
// check is one thread, and the browser's other threads (its main thread,
// compositor, IO) then need not take turns with it on one core.
if (process.env.CHROMIUM_CPUS) {
  const wrapper = path.join(data, 'chromium-pinned');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${process.env.CHROMIUM_CPUS} ${chromium} "$@"\n`, { mode: 0o755 });
  chromium = wrapper;
}
const browser = await puppeteer.launch({
  executablePath: chromium, userDataDir: profile, headless: true,
  args: [...(process.env.CHROMIUM_FLAGS ? process.env.CHROMIUM_FLAGS.split(' ') : []), '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
});
const page = await browser.newPage();

function nativeSeconds(file) {
  const start = process.hrtime.bigint();
  const run = spawnSync(native, [file], { env: { ...process.env, VARNLEX_ANSWER: 'always', VARNLEX_THREADS: '1' },
    stdio: ['ignore', 'ignore', 'ignore'] });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (run.status !== 0) throw new Error(`${file}: native exit ${run.status}`);
  return seconds;
}

// The time from the page's load to its worker's being ready (the warm-up
// included), per page opened, in ms.
const readyTimes = [];
async function openPage() {
  const start = process.hrtime.bigint();
  await page.goto(`${origin}/index.html?answers=a${process.env.WASM === 'asyncify' ? '&wasm=asyncify' : ''}`);
  await page.waitForSelector('body[data-ready]', { timeout: 60000 });
  readyTimes.push(Number(process.hrtime.bigint() - start) / 1e6);
}

// As a user does it: the page open and its worker ready, then the file
// picked (a file on disk, as the file chooser gives it). With fresh false,
// the page already open has checked files before.
async function pageSeconds(name, fresh = true) {
  if (fresh) await openPage();
  // The end is watched from before the file is picked, by an observer of
  // the report's attributes: the harness then adds nothing to the core
  // while the check runs (puppeteer's waitForSelector, set up after the
  // pick, runs its own code then and polls at every frame, which keeps
  // the browser drawing frames all through the check: no user's page has
  // that load).
  await page.evaluate(() => {
    const report = document.getElementById('report');
    window.measuredEnd = new Promise((resolve) => {
      new MutationObserver((records, observer) => {
        if (!report.hasAttribute('data-exit')) return;
        observer.disconnect();
        resolve();
      }).observe(report, { attributes: true, attributeFilter: ['data-exit'] });
    });
  });
  await (await page.$('#files')).uploadFile(path.join(data, name));
  await page.evaluate(() => window.measuredEnd);
  const [exit, ms, t, wasm] = await page.evaluate(() => [Number(document.getElementById('report').dataset.exit),
    window.varnlexRuns[0].milliseconds, window.varnlexRuns[0].timings, document.body.dataset.wasm]);
  if (exit !== 0) throw new Error(`${name}: page exit ${exit}`);
  return { seconds: ms / 1000, timings: { ...t, wasm } };
}

// A user who checks several files one after another in one page: each
// check's time, in ms, for SAME_PAGE checks of the same file, in ROUNDS
// pages (the minimum per position over the pages).
const pause = Number(process.env.PAUSE || 0);
async function samePage(name, count, rounds) {
  const all = Array.from({ length: count }, () => []);
  for (let round = 0; round < rounds; round++) {
    await openPage();
    for (let i = 0; i < count; i++) {
      // A user's pause between two picks (PAUSE ms, none by default).
      if (i > 0 && pause > 0) await new Promise((resolve) => setTimeout(resolve, pause));
      all[i].push(await pageSeconds(Array.isArray(name) ? name[i % name.length] : name, false));
    }
  }
  return all.map((runs) => runs.sort((a, b) => a.seconds - b.seconds));
}

// Where the fastest page run's time went, in ms, from the page's and the
// worker's stamps (on one clock: each side's time origin added): the
// page's taking of the file up to its message to the worker, the message,
// the wait for the worker's instance, the check up to its first read, the
// reads (FileReaderSync) and the report's messages within the check, the
// rest of the check, the end's messages back to the page, and the page's
// showing of the report and its exit status.
function breakdown(t) {
  const d = (from, to) => (t[to] - t[from]).toFixed(1);
  const check = t.end - t.start;
  return `(${t.wasm} build)  pick ${d('handed', 'sent')}  handover ${d('sent', 'received')}  instance ${d('received', 'start')}` +
    `  to-first-read ${d('start', 'firstRead')}  reads ${t.readMs.toFixed(1)} (${t.reads})` +
    `  report-posts ${t.writeMs.toFixed(1)} (${t.writes})  other-check ${(check - t.readMs - t.writeMs).toFixed(1)}` +
    `  end ${d('end', 'posted')}  back ${d('posted', 'seen')}  shown ${d('seen', 'shown')}`;
}

// Several files in one pick: each file's check time, in ms, as the page
// stamps it (the first from the pick, each other from the end of the one
// before), for SAME_PICK copies of the file, in REPS pages.
async function samePick(name, count, rounds) {
  const copies = [];
  for (let i = 0; i < count; i++) {
    const copy = path.join(data, `${i + 1}-${name}`);
    fs.copyFileSync(path.join(data, name), copy);
    copies.push(copy);
  }
  const all = Array.from({ length: count }, () => []);
  for (let round = 0; round < rounds; round++) {
    await openPage();
    await page.evaluate(() => {
      window.measuredEnd = new Promise((resolve) => {
        new MutationObserver((records, observer) => {
          if (!document.body.hasAttribute('data-done')) return;
          observer.disconnect();
          resolve();
        }).observe(document.body, { attributes: true, attributeFilter: ['data-done'] });
      });
    });
    await (await page.$('#files')).uploadFile(...copies);
    await page.evaluate(() => window.measuredEnd);
    const runs = await page.evaluate(() => window.varnlexRuns.map((e) => ({ exit: e.exit, seconds: e.milliseconds / 1000,
      timings: e.timings })));
    runs.forEach((run, i) => {
      if (run.exit !== 0) throw new Error(`${name}: page exit ${run.exit}`);
      all[i].push(run);
    });
  }
  return all.map((runs) => runs.sort((a, b) => a.seconds - b.seconds));
}

try {
  if (process.env.SAME_PAGE || process.env.SAME_PICK) {
    const pick = Boolean(process.env.SAME_PICK);
    const count = Number(process.env.SAME_PICK || process.env.SAME_PAGE);
    console.log(`${count} checks of each file in one page (${pick ? 'in one pick' : 'picked one after another'}), ` +
      `over ${reps} pages, ms:`);
    // MIX: the files taken in turn in one page (picked one after another).
    const names = process.env.MIX && !pick ? [files.map(([name]) => name)] : files.map(([name]) => name);
    for (const name of names) {
      const runs = await (pick ? samePick : samePage)(name, count, reps);
      const ms = (r) => (r.seconds * 1000).toFixed(1);
      console.log(`${String(name).padEnd(11)} minimum ${runs.map((r) => ms(r[0])).join('  ')}` +
        `   median ${runs.map((r) => ms(r[r.length >> 1])).join('  ')}`);
      for (let i = 0; i < count; i++) console.log(`  check ${i + 1}, fastest: ${breakdown(runs[i][0].timings)}`);
    }
    readyTimes.sort((a, b) => a - b);
    console.log(`page load to ready: minimum ${readyTimes[0].toFixed(0)} ms, median ${readyTimes[readyTimes.length >> 1].toFixed(0)} ms`);
  } else {
    console.log(`native: ${native} (VARNLEX_THREADS=1); page: ${site} in ${chromium}; ${reps} interleaved runs, minimum`);
    const breakdowns = [];
    console.log('file        kind                           native s   page s   page/native');
    for (const [name, kind] of files) {
      let bestNative = Infinity;
      let bestPage = { seconds: Infinity };
      for (let i = 0; i < reps; i++) {
        bestNative = Math.min(bestNative, nativeSeconds(path.join(data, name)));
        const run = await pageSeconds(name);
        if (run.seconds < bestPage.seconds) bestPage = run;
      }
      console.log(`${name.padEnd(11)} ${kind.padEnd(30)} ${bestNative.toFixed(3).padStart(8)} ${bestPage.seconds.toFixed(3).padStart(8)}` +
        `   ${(bestPage.seconds / bestNative).toFixed(2)}x`);
      breakdowns.push(`${name.padEnd(11)} ${breakdown(bestPage.timings)}`);
    }
    console.log('the fastest page run of each, ms:');
    for (const line of breakdowns) console.log(line);
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(data, { recursive: true, force: true });
  fs.rmSync(profile, { recursive: true, force: true });
}
