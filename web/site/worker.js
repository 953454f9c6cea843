// The check runs here, off the page's thread, one file at a time. The wasm
// module is compiled once and instantiated afresh for every run, so each
// check starts from the program's start state.
'use strict';
importScripts('varnlex.js');

// Compiled as it arrives when the server names its type application/wasm;
// a server that names another type gets the plain way.
const compiled = (WebAssembly.compileStreaming
  ? WebAssembly.compileStreaming(fetch('varnlex.wasm')).catch(() => null)
  : Promise.resolve(null)).then((module) => module
  || fetch('varnlex.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));

// Reads go through one cached block: the program reads 64 KiB at a time,
// a FileReaderSync call per read would cost more than the check itself.
// Memory stays at this block whatever the file's size.
const CacheBlock = 1 << 20;

let keys = [];  // keys the page sent before the program asked
let keyWaiter = null;
let running = false;

// A run in progress: its files, its reader state and where its messages
// go. The module's callbacks reach it through a getter, so an instance can
// be made before its files are known.
function RunContext(files, post) {
  return { files, reader: new FileReaderSync(), file: -1, cacheStart: 0, cache: new Uint8Array(0),
    lastProgress: 0, post, printed: [] };
}
let current = null;

function makeInstance(module, context = () => current) {
  return VarnlexModule({
    instantiateWasm(imports, success) {
      WebAssembly.instantiate(module, imports).then((made) => success(made));
      return {};
    },
    // The program's own lines on standard output (a run of several files
    // writes its JSON Lines there), each without its line end.
    print(line) { context().printed.push(line); },
    printErr() {},
    varnlexFileSize(file) { return context().files[file].size; },
    varnlexRead(file, position, count) {
      const c = context();
      const blob = c.files[file];
      const end = Math.min(position + count, blob.size);
      if (position >= end) return new Uint8Array(0);
      if (file !== c.file || position < c.cacheStart || end > c.cacheStart + c.cache.length) {
        c.file = file;
        c.cacheStart = position;
        try {
          c.cache = new Uint8Array(c.reader.readAsArrayBuffer(
            blob.slice(position, Math.min(blob.size, position + Math.max(count, CacheBlock)))));
        } catch (error) {
          c.cache = new Uint8Array(0);
          return null;
        }
        if (c.cache.length < end - position) return null;
      }
      return c.cache.subarray(position - c.cacheStart, end - c.cacheStart);
    },
    varnlexWrite(bytes) { context().post({ type: 'output', bytes }, [bytes.buffer]); },
    varnlexError(bytes) { context().post({ type: 'stderr', text: new TextDecoder().decode(bytes) }); },
    varnlexProgress(position) {
      const c = context();
      const size = c.files[Math.max(0, c.file)].size;
      const now = Date.now();
      if (now - c.lastProgress < 50 && position < size) return;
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
  const width = 512;
  const height = 256;
  const rows = new Uint8Array((width * 3 + 1) * height);
  let seed = 1;
  for (let y = 0, at = 0; y < height; y++) {
    rows[at++] = y % 5;
    for (let x = 0; x < width * 3; x++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      rows[at++] = ((x >> 2) + y + ((seed >>> 24) & 7)) & 0xff;
    }
  }
  const zlibStream = new Uint8Array(await new Response(
    new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
  const chunk = (type, data) => {
    const header = new Uint8Array(8);
    new DataView(header.buffer).setUint32(0, data.length);
    for (let i = 0; i < 4; i++) header[4 + i] = type.charCodeAt(i);
    return [header, data, new Uint8Array(4)];
  };
  const ihdr = new Uint8Array(13);
  new DataView(ihdr.buffer).setUint32(0, width);
  new DataView(ihdr.buffer).setUint32(4, height);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const file = new Blob([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), ...chunk('IHDR', ihdr),
    ...chunk('IDAT', zlibStream), ...chunk('IEND', new Uint8Array(0))]);
  for (let i = 0; i < 3; i++) {
    const context = RunContext([file], () => {});
    const instance = await makeInstance(module, () => context);
    addFiles(instance, ['/warm-up.png']);
    await instance.ccall('varnlex_check', 'number', ['number', 'number'], [1, 0], { async: true });
  }
}

// The instance the next run gets, made while the page is idle; the page
// hears when the first is ready.
let nextInstance = compiled.then(async (module) => {
  await warmUp(module).catch(() => {});
  return makeInstance(module);
});
nextInstance.then(() => self.postMessage({ type: 'ready' }));

// One run in the next instance; a fresh one is made for the run after it,
// also when this one fails.
async function run(files, names, post, body) {
  running = true;
  keys = [];
  keyWaiter = null;
  current = RunContext(files, post);
  try {
    const instance = await nextInstance;
    addFiles(instance, names);
    await body(instance);
  } finally {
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
      post({ type: 'progress', position: file.size, size: file.size });
      // The module's memory at the end: the program's fixed buffers,
      // whatever the file's size.
      post({ type: 'done', exit, memoryBytes: instance.HEAPU8.length });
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
