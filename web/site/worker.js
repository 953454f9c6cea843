// The check runs here, off the page's thread, one file at a time. The wasm
// module is compiled once and instantiated afresh for every file, so each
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
  } else if (message.type === 'check' && !running) {
    check(message).catch((error) => {
      // No instance is used twice: the next check gets a fresh one.
      nextInstance = compiled.then((module) => makeInstance(module));
      running = false;
      self.postMessage({ type: 'crash', id: message.id, text: String(error && error.stack || error) });
    });
  }
};

// The check in progress: its file, reader state and message id. The
// module's callbacks reach it through here, so an instance can be made
// before its file is known.
let current = null;

function makeInstance(module, context = () => current) {
  return VarnlexModule({
    instantiateWasm(imports, success) {
      WebAssembly.instantiate(module, imports).then((made) => success(made));
      return {};
    },
    print() {},
    printErr() {},
    varnlexFileSize() { return context().file.size; },
    varnlexRead(position, count) {
      const c = context();
      const end = Math.min(position + count, c.file.size);
      if (position >= end) return new Uint8Array(0);
      if (position < c.cacheStart || end > c.cacheStart + c.cache.length) {
        c.cacheStart = position;
        try {
          c.cache = new Uint8Array(c.reader.readAsArrayBuffer(
            c.file.slice(position, Math.min(c.file.size, position + Math.max(count, CacheBlock)))));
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
      const now = Date.now();
      if (now - c.lastProgress < 50 && position < c.file.size) return;
      c.lastProgress = now;
      c.post({ type: 'progress', position, size: c.file.size });
    },
    varnlexPrompt() { context().post({ type: 'prompt' }); },
    varnlexReadKey() {
      context().post({ type: 'wait-key' });
      if (keys.length > 0) return Promise.resolve(keys.shift());
      return new Promise((resolve) => { keyWaiter = resolve; });
    },
  });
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
  const context = { file, reader: new FileReaderSync(), cacheStart: 0, cache: new Uint8Array(0), lastProgress: 0,
    post: () => {} };
  for (let i = 0; i < 3; i++) {
    context.cacheStart = 0;
    context.cache = new Uint8Array(0);
    const instance = await makeInstance(module, () => context);
    await instance.ccall('varnlex_check', 'number', ['string', 'number', 'number'], ['/warm-up.png', 1, 0],
      { async: true });
  }
}

// The instance the next check gets, made while the page is idle; the page
// hears when the first is ready.
let nextInstance = compiled.then(async (module) => {
  await warmUp(module).catch(() => {});
  return makeInstance(module);
});
nextInstance.then(() => self.postMessage({ type: 'ready' }));

async function check({ id, file, name, answerAlways, alwaysFromStart }) {
  running = true;
  keys = [];
  keyWaiter = null;
  current = {
    file, reader: new FileReaderSync(), cacheStart: 0, cache: new Uint8Array(0), lastProgress: 0,
    post: (m, transfer) => self.postMessage(Object.assign({ id }, m), transfer || []),
  };
  const instance = await nextInstance;
  const exit = await instance.ccall('varnlex_check', 'number', ['string', 'number', 'number'],
    [name, answerAlways ? 1 : 0, alwaysFromStart ? 1 : 0], { async: true });
  current.post({ type: 'progress', position: file.size, size: file.size });
  // The module's memory at the end: the program's fixed buffers, whatever
  // the file's size.
  current.post({ type: 'done', exit, memoryBytes: instance.HEAPU8.length });
  running = false;
  // Each check gets a fresh instance: the program's state starts at zero.
  nextInstance = compiled.then((module) => makeInstance(module));
}
