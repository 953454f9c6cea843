// The check runs here, off the page's thread, one file at a time. The wasm
// module is compiled once and instantiated afresh for every run, so each
// check starts from the program's start state.
'use strict';

// Two builds of the module (web/CMakeLists.txt): where the browser can
// suspend wasm itself (JSPI), the one without Asyncify, whose check is
// faster; else the Asyncify one. The worker's address can ask for the
// Asyncify one (worker.js?wasm=asyncify, from the page's own address), so
// the tests check both in one browser.
const useJspi = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function'
  && new URLSearchParams(self.location.search).get('wasm') !== 'asyncify';
const build = useJspi ? 'varnlex-jspi' : 'varnlex';
importScripts(`${build}.js`);
const makeModule = useJspi ? VarnlexModuleJspi : VarnlexModule;

// Compiled as it arrives when the server names its type application/wasm;
// a server that names another type gets the plain way.
const compiled = (WebAssembly.compileStreaming
  ? WebAssembly.compileStreaming(fetch(`${build}.wasm`)).catch(() => null)
  : Promise.resolve(null)).then((module) => module
  || fetch(`${build}.wasm`).then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));

// setjmp's call helper for the JSPI build, in wasm: emscripten's own
// (invoke_vi) is a JavaScript function that calls the program in a try,
// and JSPI cannot suspend a stack with a JavaScript frame on it, while the
// whole check runs inside that call (the program's trap for its end). This
// one does the same in wasm, with the exception handling every current
// browser has:
//   (module
//     (import "e" "funcs" (table $funcs 0 funcref))    ;; the program's table, copied
//     (import "e" "helpers" (table $helpers 3 funcref)) ;; stackSave, stackRestore, setThrew
//     (import "e" "isJump" (func $isJump (result i32)))  ;; was the exception a longjmp?
//     (func (export "invoke_vi") (param $index i32) (param $a1 i32) (local $sp i32)
//       (local.set $sp (call_indirect $helpers (result i32) (i32.const 0)))
//       (try $l
//         (do (call_indirect $funcs (param i32) (local.get $a1) (local.get $index)))
//         (catch_all
//           (if (i32.eqz (call $isJump)) (then (rethrow $l)))
//           (call_indirect $helpers (param i32) (local.get $sp) (i32.const 1))
//           (call_indirect $helpers (param i32 i32) (i32.const 1) (i32.const 0) (i32.const 2))))))
// assembled by binaryen's wasm-as --enable-exception-handling --enable-reference-types.
// A longjmp is emscripten's throw of a number (its _emscripten_throw_longjmp),
// which the worker marks; any other exception (the program's exit, an
// abort) goes on as it came.
const invokeModule = useJspi ? new WebAssembly.Module(Uint8Array.from(atob(
  'AGFzbQEAAAABDgNgAAF/YAJ/fwBgAX8AAiYDAWUGaXNKdW1wAAABZQVmdW5jcwFwAAABZQdoZWxwZXJzAXAAAwMCAQEHDQEJaW52b2tl' +
  'X3ZpAAEKMAEuAQF/QQARAAEhAgZAIAEgABECABkQAEUEQAkBCyACQQERAgFBAUEAQQIRAQELCw=='), (c) => c.charCodeAt(0)))
  : null;

// The imports and exports of one JSPI instance: its waits suspend it (a
// Promise returned suspends the check until it settles; a number returns
// at once), its two entries return Promises, and setjmp's helper is the
// wasm one, its tables filled once the program's instance exists.
function jspiInstance(module, imports) {
  const env = imports.env;
  for (const name of ['web_file_read', 'web_read_key']) env[name] = new WebAssembly.Suspending(env[name]);
  let jumping = false;
  env._emscripten_throw_longjmp = () => {
    jumping = true;
    throw Infinity;
  };
  const funcs = new WebAssembly.Table({ element: 'anyfunc', initial: 0 });
  const helpers = new WebAssembly.Table({ element: 'anyfunc', initial: 3 });
  const invoke = new WebAssembly.Instance(invokeModule, { e: { funcs, helpers, isJump() {
    const was = jumping;
    jumping = false;
    return was ? 1 : 0;
  } } });
  env.invoke_vi = invoke.exports.invoke_vi;
  return WebAssembly.instantiate(module, imports).then((made) => {
    const exports = made.exports;
    const table = exports.__indirect_function_table;
    funcs.grow(table.length);
    for (let i = 0; i < table.length; i++) funcs.set(i, table.get(i));
    helpers.set(0, exports.stackSave);
    helpers.set(1, exports.stackRestore);
    helpers.set(2, exports.setThrew);
    return { exports: Object.assign({}, exports, {
      varnlex_check: WebAssembly.promising(exports.varnlex_check),
      varnlex_json: WebAssembly.promising(exports.varnlex_json) }) };
  });
}

// The file is read in slices, never whole, so memory stays at a few slices
// (outside the module's memory) whatever the file's size. The program
// reads 64 KiB at a time; a read of the browser's per program read would
// cost more than the check itself, so the reads go through the slices.
//
// Where the browser allows a worker of its own (every current browser),
// the slices are read there (reader.js) ahead of the check, so reading
// overlaps checking: the check waits (Asyncify unwinds it to this worker's
// event loop) only at the start of a slice, and only for as long as that
// slice has not yet arrived. The first slice is small, so the check starts
// within a few milliseconds; later ones are larger (each read has a fixed
// cost), each twice the one before: the reader reads about 0.5 GB/s, the
// check takes 0.2 GB/s of a photo-like image, so a slice twice the one in
// use is read before that one is checked (four times was not: waits of 3
// to 5 ms at each slice). SlicesAhead are asked for beyond the one in use,
// so memory stays within two slices of LargestSlice.
// Without such a worker (Node, for profile.mjs) each slice is read here,
// synchronously, when the check needs it.
const FirstSlice = 256 << 10;
const SliceGrowth = 2;
const LargestSlice = 16 << 20;
const SlicesAhead = 1;
const SyncSlice = 16 << 20;
const sliceReader = typeof Worker === 'function' ? new Worker('reader.js') : null;
// The slices asked for of the reader and not yet back, by request number.
const sliceRequests = new Map();
let lastRequest = 0;
if (sliceReader) {
  sliceReader.onmessage = (event) => {
    const { id, buffer } = event.data;
    const slice = sliceRequests.get(id);
    if (!slice) return;  // of a run that has ended, or of slices dropped by a seek
    sliceRequests.delete(id);
    // A slice shorter than asked for: the file is shorter than it was.
    slice.bytes = buffer && buffer.byteLength === slice.end - slice.start ? new Uint8Array(buffer) : null;
    slice.arrived = true;
    const waiter = slice.waiter;
    slice.waiter = null;
    if (waiter) waiter();
  };
}

// The progress goes to the page every ProgressEvery ms from ProgressFrom
// ms into a check on, so the bar moves well before half a second; a check
// that ends sooner has its bar filled at its end only. Each drawing of the
// bar takes time from the check on a busy machine.
const ProgressEvery = 50;
const ProgressFrom = 250;

let keys = [];  // keys the page sent before the program asked
let keyWaiter = null;
let running = false;

// A run in progress: its files, its reader state and where its messages
// go. The module's callbacks reach it through a getter, so an instance can
// be made before its files are known.
// Its stamps time the parts of a check (the page hands them on with the
// check's time: web/measure.mjs prints them).
function RunContext(files, post) {
  return { files, reader: new FileReaderSync(), file: -1, cacheStart: 0, cache: new Uint8Array(0),
    queue: [], aheadEnd: 0, aheadSize: 0,
    lastProgress: Date.now() - ProgressEvery + ProgressFrom, post, printed: [],
    stamps: {}, readMs: 0, reads: 0, writeMs: 0, writes: 0 };
}
let current = null;

// The slices asked for and not yet used are not wanted any more: their
// answers, when they come, are dropped.
function dropSlices(c) {
  for (const slice of c.queue) sliceRequests.delete(slice.id);
  c.queue = [];
}

// The slices of file from position on, the ones asked for before dropped:
// the first is read here at once (through the reader it would cost two
// messages more before the check could start), then the reader is asked
// for the next (asked for first, its read held this one up: 1 MiB read in
// 8.9 ms against 4.5 ms). False when the browser refuses the read.
function startSlices(c, file, position) {
  dropSlices(c);
  const blob = c.files[file];
  const end = Math.min(blob.size, position + FirstSlice);
  c.file = file;
  c.cacheStart = position;
  c.cache = new Uint8Array(0);
  const t = performance.now();
  if (c.stamps.firstRead === undefined) c.stamps.firstRead = t;
  let bytes = null;
  try {
    bytes = new Uint8Array(c.reader.readAsArrayBuffer(blob.slice(position, end)));
  } catch (error) {
    bytes = null;
  }
  c.readMs += performance.now() - t;
  c.reads++;
  if (bytes === null || bytes.length !== end - position) return false;
  c.cache = bytes;
  c.aheadEnd = end;
  c.aheadSize = FirstSlice;
  askAhead(c);
  return true;
}

// Asks for slices until SlicesAhead are on their way or at hand beyond the
// one in use, each SliceGrowth times the one before up to LargestSlice, to
// the file's end.
function askAhead(c) {
  const blob = c.files[c.file];
  while (c.queue.length < SlicesAhead && c.aheadEnd < blob.size) {
    c.aheadSize = Math.min(LargestSlice, c.aheadSize * SliceGrowth);
    const slice = { id: ++lastRequest, start: c.aheadEnd, end: Math.min(blob.size, c.aheadEnd + c.aheadSize),
      arrived: false, bytes: null, waiter: null };
    c.aheadEnd = slice.end;
    sliceRequests.set(slice.id, slice);
    c.queue.push(slice);
    sliceReader.postMessage({ id: slice.id, blob, start: slice.start, end: slice.end });
  }
}

// The bytes from position to end read here, through a block of SyncSlice;
// null when the browser refuses the read.
function readSync(c, file, position, end) {
  const blob = c.files[file];
  c.file = file;
  c.cacheStart = position;
  const t = performance.now();
  if (c.stamps.firstRead === undefined) c.stamps.firstRead = t;
  try {
    c.cache = new Uint8Array(c.reader.readAsArrayBuffer(
      blob.slice(position, Math.min(blob.size, position + Math.max(end - position, SyncSlice)))));
    c.readMs += performance.now() - t;
    c.reads++;
  } catch (error) {
    c.cache = new Uint8Array(0);
    return null;
  }
  if (c.cache.length < end - position) return null;
  return c.cache.subarray(0, end - position);
}

function makeInstance(module, context = () => current) {
  return makeModule({
    instantiateWasm(imports, success) {
      (useJspi ? jspiInstance(module, imports) : WebAssembly.instantiate(module, imports))
        .then((made) => success(made));
      return {};
    },
    // The program's own lines on standard output (a run of several files
    // writes its JSON Lines there), each without its line end.
    print(line) { context().printed.push(line); },
    printErr() {},
    varnlexFileSize(file) { return context().files[file].size; },
    // Gives deliver the count bytes at position (fewer at the file's end),
    // or null when the browser cannot read them; at once when they are at
    // hand, else once their slice has arrived.
    varnlexRead(file, position, count, deliver) {
      const c = context();
      const end = Math.min(position + count, c.files[file].size);
      if (position >= end) return deliver(new Uint8Array(0));
      if (file === c.file && position >= c.cacheStart && end <= c.cacheStart + c.cache.length) {
        return deliver(c.cache.subarray(position - c.cacheStart, end - c.cacheStart));
      }
      if (!sliceReader) return deliver(readSync(c, file, position, end));
      const out = new Uint8Array(end - position);
      let at = position;
      let waitedFrom = 0;
      const go = () => {
        while (at < end) {
          const cacheEnd = c.cacheStart + c.cache.length;
          if (file === c.file && at >= c.cacheStart && at < cacheEnd) {
            const to = Math.min(end, cacheEnd);
            out.set(c.cache.subarray(at - c.cacheStart, to - c.cacheStart), at - position);
            at = to;
            continue;
          }
          while (c.queue.length > 0 && c.queue[0].end <= at) sliceRequests.delete(c.queue.shift().id);
          const next = c.queue[0];
          // Not where the slices asked for go (another file, a seek back or
          // past them): the slices start again here.
          if (file !== c.file || !next || next.start > at) {
            if (!startSlices(c, file, at)) return deliver(null);
            continue;
          }
          if (!next.arrived) {
            if (waitedFrom === 0) {
              waitedFrom = performance.now();
              if (c.stamps.firstRead === undefined) c.stamps.firstRead = waitedFrom;
            }
            next.waiter = go;
            return undefined;
          }
          c.queue.shift();
          if (next.bytes === null) {
            c.cache = new Uint8Array(0);
            c.queue = [];
            return deliver(null);
          }
          c.cacheStart = next.start;
          c.cache = next.bytes;
          askAhead(c);
        }
        if (waitedFrom !== 0) {
          c.readMs += performance.now() - waitedFrom;
          c.reads++;
        }
        return deliver(out);
      };
      return go();
    },
    varnlexWrite(bytes) {
      const c = context();
      const t = performance.now();
      c.post({ type: 'output', bytes }, [bytes.buffer]);
      c.writeMs += performance.now() - t;
      c.writes++;
    },
    varnlexError(bytes) { context().post({ type: 'stderr', text: new TextDecoder().decode(bytes) }); },
    varnlexProgress(position) {
      const c = context();
      const size = c.files[Math.max(0, c.file)].size;
      const now = Date.now();
      if (now - c.lastProgress < ProgressEvery) return;
      c.lastProgress = now;
      c.post({ type: 'progress', position, size });
    },
    varnlexPrompt() { context().post({ type: 'prompt' }); },
    varnlexReadKey() {
      context().post({ type: 'wait-key' });
      if (keys.length > 0) return Promise.resolve(keys.shift());
      return new Promise((resolve) => { keyWaiter = resolve; });
    },
  });
}

function addFiles(instance, names) {
  for (const name of names) instance.ccall('varnlex_add_file', null, ['string'], [name]);
}

// A first check of an image made here, before any file comes, so that the
// browser compiles the decoder's hot functions fully: a check's decoding
// loop is one long call, which would otherwise run in the browser's quick
// first compilation to its end. Its report goes nowhere; it answers every
// warning itself (its chunks carry no CRCs).
async function warmUp(module) {
  // Large enough (1.5 and 2 MB of rows) that every hot function of a real
  // check has run its budget and been compiled fully: with images a
  // quarter this size, the first check of a page was still slower than
  // the next ones.
  const width = 1024;
  const height = 512;
  // A photo-like RGB image (short matches, many literals) and a
  // screenshot-like RGBA one (flat areas and repeated glyphs: long matches
  // and long runs of the checksums), so that both kinds of decoding loop
  // have been compiled fully before a file comes.
  const image = (channels, sample) => {
    const rows = new Uint8Array((width * channels + 1) * height);
    for (let y = 0, at = 0; y < height; y++) {
      rows[at++] = y % 5;
      for (let x = 0; x < width * channels; x++) rows[at++] = sample(x, y);
    }
    return rows;
  };
  let seed = 1;
  const photo = image(3, (x, y) => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return ((x >> 2) + y + ((seed >>> 24) & 7)) & 0xff;
  });
  const screen = image(4, (x, y) => ((x >> 6) * 37 + (y >> 5) * 11
    + ((((x >> 2) ^ y) & 7) === 0 && (y & 31) > 8 ? 90 : 0)) & 0xff);
  const chunk = (type, data) => {
    const header = new Uint8Array(8);
    new DataView(header.buffer).setUint32(0, data.length);
    for (let i = 0; i < 4; i++) header[4 + i] = type.charCodeAt(i);
    return [header, data, new Uint8Array(4)];
  };
  const png = async (rows, colorType) => {
    const zlibStream = new Uint8Array(await new Response(
      new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
    const ihdr = new Uint8Array(13);
    new DataView(ihdr.buffer).setUint32(0, width);
    new DataView(ihdr.buffer).setUint32(4, height);
    ihdr.set([8, colorType, 0, 0, 0], 8);
    return new Blob([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), ...chunk('IHDR', ihdr),
      ...chunk('IDAT', zlibStream), ...chunk('IEND', new Uint8Array(0))]);
  };
  const files = [await png(photo, 2), await png(screen, 6)];
  // The optimised code is compiled in the background after a function has
  // run a while, and a call already running keeps its first code: the
  // rounds go on until one is no faster than the round before (the
  // background compiling done), at least three and at most ten.
  let last = Infinity;
  for (let round = 0; round < 10; round++) {
    const start = performance.now();
    for (const file of files) {
      const context = RunContext([file], () => {});
      const instance = await makeInstance(module, () => context);
      addFiles(instance, ['/warm-up.png']);
      await instance.ccall('varnlex_check', 'number', ['number', 'number'], [1, 0], { async: true });
      dropSlices(context);
    }
    const took = performance.now() - start;
    if (round >= 2 && took > 0.9 * last) break;
    last = Math.min(last, took);
  }
}

// The instance the next run gets, made while the page is idle; the page
// hears when the first is ready.
let nextInstance = compiled.then(async (module) => {
  await warmUp(module).catch(() => {});
  return makeInstance(module);
});
nextInstance.then(() => self.postMessage({ type: 'ready', build: useJspi ? 'jspi' : 'asyncify' }));

// One run in the next instance; a fresh one is made for the run after it,
// also when this one fails.
async function run(files, names, post, body) {
  running = true;
  keys = [];
  keyWaiter = null;
  current = RunContext(files, post);
  current.stamps.received = performance.now();
  try {
    const instance = await nextInstance;
    addFiles(instance, names);
    current.stamps.start = performance.now();
    await body(instance);
  } finally {
    dropSlices(current);
    running = false;
    nextInstance = compiled.then((module) => makeInstance(module));
  }
}

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'key') {
    if (keyWaiter) {
      const resolve = keyWaiter;
      keyWaiter = null;
      resolve(message.code);
    } else {
      keys.push(message.code);
    }
    return;
  }
  if (running) return;
  const post = (m, transfer) => self.postMessage(Object.assign({ id: message.id }, m), transfer || []);
  const failed = (error) => post({ type: 'crash',
    text: String((error && (error.stack || error.message)) || JSON.stringify(error)) });
  if (message.type === 'check') {
    // The report of one file, as the program writes it.
    const { file, name, answerAlways, alwaysFromStart } = message;
    run([file], [name], post, async (instance) => {
      const exit = await instance.ccall('varnlex_check', 'number', ['number', 'number'],
        [answerAlways ? 1 : 0, alwaysFromStart ? 1 : 0], { async: true });
      const c = current;
      c.stamps.end = performance.now();
      post({ type: 'progress', position: file.size, size: file.size });
      // The module's memory at the end: the program's fixed buffers,
      // whatever the file's size.
      c.stamps.posted = performance.now();
      const at = (t) => performance.timeOrigin + t;
      const timings = { readMs: c.readMs, reads: c.reads, writeMs: c.writeMs, writes: c.writes };
      for (const [key, t] of Object.entries(c.stamps)) timings[key] = at(t);
      post({ type: 'done', exit, memoryBytes: instance.HEAPU8.length, timings });
    }).catch(failed);
  } else if (message.type === 'json') {
    // The JSON Lines of all the files, as `varnlex --json` writes them.
    // A run of several files ends the program as the native one does, by
    // exit, which the module throws as its ExitStatus.
    run(message.files, message.names, post, async (instance) => {
      let exit;
      try {
        exit = await instance.ccall('varnlex_json', 'number', ['number'], [message.answerNo ? 1 : 0],
          { async: true });
      } catch (end) {
        if (!end || end.name !== 'ExitStatus') throw end;
        exit = end.status;
      }
      post({ type: 'json', exit, text: current.printed.map((line) => line + '\n').join('') });
    }).catch(failed);
  }
};
