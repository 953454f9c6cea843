// The page's worker (web/site/worker.js, unchanged, with the module
// beside it) run in Node on files from disk, for a profile of the checks:
// what a browser gives the worker (importScripts, fetch, FileReaderSync,
// Blob, its messages) is given here by Node. Checks each file REPS times in
// one worker, after the worker's own warm-up, and prints the minimum time
// of a check, from the message to the worker to its end, with the worker's
// stamps of it. Under `node --cpu-prof` the profile shows where a check's
// time goes by function (build the site with -DCMAKE_EXE_LINKER_FLAGS=--profiling-funcs
// for the program's own function names). Node gives the worker neither
// a Worker nor JSPI, so the worker takes the module's Asyncify build and
// reads each slice in place: the figures are the Asyncify build's check.
//
//   taskset -c 7 node [--cpu-prof] web/profile.mjs SITE_DIR FILE...
// Settings: REPS (10).
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const [site, ...files] = process.argv.slice(2);
if (!site || files.length === 0) {
  console.error('usage: node web/profile.mjs SITE_DIR FILE...');
  process.exit(2);
}
const reps = Number(process.env.REPS || 10);

// A Blob whose bytes can be read at once, as FileReaderSync reads in a
// worker: the worker's own warm-up images are Blobs it makes.
const NodeBlob = globalThis.Blob;
class SyncBlob extends NodeBlob {
  constructor(parts = [], options = undefined) {
    super(parts, options);
    const pieces = parts.map((part) => (part instanceof SyncBlob ? part.bytes
      : part instanceof Uint8Array ? part : new Uint8Array(part.buffer || part)));
    this.bytes = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of pieces) {
      this.bytes.set(p, at);
      at += p.length;
    }
  }
  slice(start, end) { return new SyncBlob([this.bytes.subarray(start, end)]); }
}
// A file on disk, as the file chooser gives it: read where it is asked.
class DiskFile {
  constructor(name) {
    this.name = path.basename(name);
    this.fd = fs.openSync(name, 'r');
    this.size = fs.fstatSync(this.fd).size;
    this.start = 0;
    this.end = this.size;
  }
  slice(start, end) {
    const part = Object.create(DiskFile.prototype);
    Object.assign(part, this, { start: this.start + start, end: this.start + Math.min(end, this.size) });
    return part;
  }
}
globalThis.Blob = SyncBlob;
globalThis.FileReaderSync = class {
  readAsArrayBuffer(blob) {
    if (blob instanceof SyncBlob) return blob.bytes.slice().buffer;
    const bytes = new Uint8Array(blob.end - blob.start);
    let done = 0;
    while (done < bytes.length) {
      const got = fs.readSync(blob.fd, bytes, done, bytes.length - done, blob.start + done);
      if (got === 0) break;
      done += got;
    }
    return bytes.buffer;
  }
};
globalThis.self = globalThis;
globalThis.location = { href: `file://${path.resolve(site)}/worker.js` };
globalThis.importScripts = (name) => vm.runInThisContext(fs.readFileSync(path.join(site, name), 'utf8'),
  { filename: path.join(site, name) });
globalThis.fetch = async (name) => new Response(fs.readFileSync(path.join(site, name)),
  { headers: { 'Content-Type': 'application/wasm' } });
let listener = null;
globalThis.postMessage = (message) => { if (listener) listener(message); };

const ready = new Promise((resolve) => { listener = (m) => { if (m.type === 'ready') resolve(); }; });
importScripts('worker.js');
await ready;

function check(file) {
  return new Promise((resolve, reject) => {
    const handed = performance.now();
    listener = (m) => {
      if (m.type === 'done') resolve({ ms: performance.now() - handed, exit: m.exit, timings: m.timings });
      else if (m.type === 'crash') reject(new Error(m.text));
    };
    // A message is a task of its own, as in a browser: the worker's end
    // of the last run has been handled before it.
    setTimeout(() => self.onmessage({ data: { type: 'check', id: 0, file, name: `/${file.name}`,
      answerAlways: true, alwaysFromStart: false } }), 0);
  });
}

for (const name of files) {
  const file = new DiskFile(name);
  let best = null;
  for (let i = 0; i < reps; i++) {
    const run = await check(file);
    if (best === null || run.ms < best.ms) best = run;
  }
  const t = best.timings;
  const checkMs = t.end - t.start;
  console.log(`${file.name.padEnd(14)} ${best.ms.toFixed(2).padStart(8)} ms (exit ${best.exit}): check ${checkMs.toFixed(2)}` +
    `, reads ${t.readMs.toFixed(2)} (${t.reads}), report posts ${t.writeMs.toFixed(2)} (${t.writes})`);
}
